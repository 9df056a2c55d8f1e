// Decodes a JPEG through TImageIO, either whole or as a 160 x 120 thumbnail (automatic
// scale), so the two can be timed side by side: jpeg_thumbnail FILE full|thumb
#include <cstdio>
#include <cstring>

#include "codecs/io/image_io.h"
#include "codecs/jpeg/jpeg.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE full|thumb\n", argv[0]);
    return 2;
  }
  px::RegisterJpegCodec();
  px::TPxBitmap bitmap;
  px::TImageIO io(&bitmap);
  if (std::strcmp(argv[2], "thumb") == 0) {
    io.Params.JPEG_Scale = 0;
    io.Params.Width = 160;
    io.Params.Height = 120;
  }
  io.LoadFromFile(argv[1]);
  if (io.Aborting) {
    std::fprintf(stderr, "%s: %s\n", argv[1], io.LastError.c_str());
    return 1;
  }
  std::printf("%d x %d\n", bitmap.Width(), bitmap.Height());
  return 0;
}
