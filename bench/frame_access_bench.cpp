// Frame and page access through the per-file decoder.
//   frame_access_bench play FILE      every frame in order, as the viewer plays an
//                                     animation: mean time of the first and the last 10
//   frame_access_bench page FILE N    open the file and read page N alone (run it for
//                                     page 0 and page N and compare the two)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/io/image_decoder.h"
#include "codecs/register_codecs.h"

using namespace px;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s play FILE | page FILE N\n", argv[0]);
    return 2;
  }
  RegisterBuiltinCodecs();
  const std::string mode = argv[1];
  TLoadResult failure;
  auto decoder = TImageDecoder::Open(argv[2], failure);
  if (!decoder) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[2], LoadResultText(failure).c_str());
    return 1;
  }
  TIOParamsVals options, params;
  TPxBitmap bitmap;
  if (mode == "page") {
    const int page = argc > 3 ? std::atoi(argv[3]) : 0;
    const TLoadResult r = decoder->ReadFrame(page, options, bitmap, params);
    if (!r.Ok()) return std::fprintf(stderr, "page %d: %s\n", page, LoadResultText(r).c_str()), 1;
    std::printf("page %d of %d: %dx%d\n", page, decoder->FrameCount(), bitmap.Width(), bitmap.Height());
    return 0;
  }
  const int frames = decoder->FrameCount();
  if (frames < 20) return std::fprintf(stderr, "%s holds %d frames; 20 or more are needed\n", argv[2], frames), 1;
  std::vector<double> ms(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto start = Clock::now();
    const TLoadResult r = decoder->ReadFrame(i, options, bitmap, params);
    ms[static_cast<size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r.Ok()) return std::fprintf(stderr, "frame %d: %s\n", i, LoadResultText(r).c_str()), 1;
  }
  double first = 0, last = 0;
  for (int i = 0; i < 10; ++i) {
    first += ms[static_cast<size_t>(i)] / 10;
    last += ms[static_cast<size_t>(frames - 10 + i)] / 10;
  }
  std::printf("%d frames: first 10 %.3f ms/frame, last 10 %.3f ms/frame, ratio %.2f\n", frames, first, last,
              last / first);
  return 0;
}
