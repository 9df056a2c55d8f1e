// Stand-alone driver for bench/dicom_pspdf.sh, linked against the DICOM and PS/PDF
// modules only:
//   dicom_pspdf_bench dicom IN.dcm OUT.pnm        decode (frame 0), write 8-bit PGM/PPM
//   dicom_pspdf_bench pdf|ps IN.pnm OUT [CODING]  read P4/P6, write with PDF_/PS_Compression
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "codecs/dicom/dicom.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/lzw/lzw.h"
#include "codecs/pspdf/pspdf.h"

using namespace px;

// Reads a binary PBM (P4) or a PPM (P6) with a maximum of 255 into the bitmap. The header's
// numbers are read with >>. Only P6 carries a maximum, so for P4 maxv keeps its initial 1. The
// single in.get() drops the one whitespace byte between the header and the pixel data. Any other
// magic, or a 16-bit P6, gives false.
static bool ReadPnm(const std::string& path, TPxBitmap& b) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 1;
  in >> magic >> w >> h;
  if (magic == "P6") in >> maxv;
  in.get();
  if (magic == "P4") {
    if (!b.Allocate(w, h, px1g)) return false;
    for (int y = 0; y < h; ++y) {
      // Each packed PBM row is read straight into the scanline, RowLen bytes at a time.
      in.read(reinterpret_cast<char*>(b.Scanline(y)), static_cast<std::streamsize>(b.RowLen()));
      for (uint8_t& v : b.Row(y)) v = static_cast<uint8_t>(~v);  // PBM: 1 = black
    }
    // False if the file ran short of pixel data.
    return bool(in);
  }
  if (magic != "P6" || maxv != 255 || !b.Allocate(w, h, px24RGB)) return false;
  // The whole P6 raster is read in one go, w*3 bytes per row, then copied row by row into the
  // bitmap.
  std::vector<uint8_t> all(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
  in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size()));
  for (int y = 0; y < h; ++y) {
    const uint8_t* rgb = all.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    uint8_t* p = b.Scanline(y);
    // PPM stores R,G,B; the bitmap's pixel takes them in reverse order, B,G,R.
    for (int x = 0; x < w; ++x) p[3 * x] = rgb[3 * x + 2], p[3 * x + 1] = rgb[3 * x + 1], p[3 * x + 2] = rgb[3 * x];
  }
  return bool(in);
}

// Exit codes: 2 for bad usage, 1 for any failure caught below, 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: dicom_pspdf_bench dicom|pdf|ps IN OUT [CODING]\n";
    return 2;
  }
  const std::string mode = argv[1];
  std::atomic<bool> aborting{false};
  std::string error;
  // The readers and writers report through aborting and error; both are checked after the call,
  // and error's text goes into the thrown message.
  TPxProgress progress(nullptr, &aborting, &error);
  TPxBitmap bitmap;
  TIOParamsVals params;
  try {
    if (mode == "dicom") {
      TPxFileStream in(argv[2], TPxFileStream::Mode::Read);
      ReadDicomStream(in, bitmap, params, false, progress);
      if (aborting || bitmap.IsEmpty()) throw std::runtime_error("decode failed: " + error);
      // Any format other than 24-bit RGB is written as grey P5, taking the first byte of each BGR
      // triple.
      const bool color = bitmap.PixelFormat() == px24RGB;
      // For a 512 x 512 grey image the header is "P5\n512 512\n255\n".
      std::string out = (color ? "P6\n" : "P5\n") + std::to_string(bitmap.Width()) + " " +
                        std::to_string(bitmap.Height()) + "\n255\n";
      std::vector<uint8_t> bgr(static_cast<size_t>(bitmap.Width()) * 3);
      for (int y = 0; y < bitmap.Height(); ++y) {
        RowToBgr(bitmap, y, bgr.data());
        for (int x = 0; x < bitmap.Width(); ++x) {
          // Back from BGR to the RGB order PPM wants.
          if (color) out.append({static_cast<char>(bgr[3 * x + 2]), static_cast<char>(bgr[3 * x + 1]), static_cast<char>(bgr[3 * x])});
          else out.push_back(static_cast<char>(bgr[3 * x]));
        }
      }
      // The whole PNM is built in memory, then written with one call.
      TPxFileStream o(argv[3], TPxFileStream::Mode::Create);
      o.Write(out.data(), out.size());
      o.Close();
    } else {
      InstallLzwHooks();
      // The writers get the LZW hooks through params, so they are installed first.
      params.LzwHooks = DefaultLzwHooks();
      if (!ReadPnm(argv[2], bitmap)) throw std::runtime_error("cannot read " + std::string(argv[2]));
      // The optional CODING sets both compressions; a non-numeric value makes std::stoi throw,
      // which ends with exit code 1.
      if (argc > 4) params.PDF_Compression = params.PS_Compression = std::stoi(argv[4]);
      TPxFileStream o(argv[3], TPxFileStream::Mode::Create);
      if (mode == "pdf") WritePdfStream(o, bitmap, params, progress);
      else WritePsStream(o, bitmap, params, progress);
      o.Close();
      // A failed write is only seen after the stream is closed.
      if (aborting) throw std::runtime_error("write failed: " + error);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
