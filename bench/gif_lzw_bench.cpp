// LZW decode throughput over real code streams: every frame of the GIF files given is
// captured through the decoder hook, then decoded repeatedly (GIF flavour); the decoded
// pixels, re-encoded as TIFF LZW, are decoded the same way (TIFF flavour).
// Usage: gif_lzw_bench FILE.gif...   Prints MB/s of decoded output per second of
// processor time.

#include <time.h>

#include <cstdio>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/io/image_io.h"
#include "codecs/lzw/lzw.h"

namespace {

struct Stream {
  std::vector<uint8_t> codes;
  int minCodeSize;
  size_t pixels;
};
std::vector<Stream>* gCaptured = nullptr;

size_t CapturingDecoder(std::span<const uint8_t> codes, int minCodeSize, std::span<uint8_t> out) {
  gCaptured->push_back({{codes.begin(), codes.end()}, minCodeSize, out.size()});
  return px::GifLzwDecode(codes, minCodeSize, out);
}

// Processor time of this thread, so that other load on the machine does not count.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <class Fn>
double MegabytesPerSecond(size_t bytesPerRound, Fn&& round) {
  int rounds = 0;
  const double start = CpuSeconds();
  double seconds = 0;
  do {
    round();
    ++rounds;
    seconds = CpuSeconds() - start;
  } while (seconds < 2.0);
  return static_cast<double>(bytesPerRound) * rounds / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  px::RegisterGifCodec();
  std::vector<Stream> streams;
  gCaptured = &streams;
  for (int i = 1; i < argc; ++i) {
    const int frames = px::GifFrameCount(argv[i]);
    for (int k = 0; k < frames; ++k) {
      px::TPxBitmap bitmap;
      px::TImageIO io(&bitmap);
      io.Params.GIF_ImageIndex = k;
      io.Params.LzwHooks.gifDecoder = CapturingDecoder;
      io.LoadFromFile(argv[i]);
    }
  }
  size_t codeBytes = 0, pixelBytes = 0;
  for (const Stream& s : streams) {
    codeBytes += s.codes.size();
    pixelBytes += s.pixels;
  }
  if (streams.empty()) {
    std::fprintf(stderr, "no GIF frames found\n");
    return 1;
  }
  std::vector<std::vector<uint8_t>> pixels(streams.size()), tiffCodes(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    pixels[i].resize(streams[i].pixels);
    px::GifLzwDecode(streams[i].codes, streams[i].minCodeSize, pixels[i]);
    px::TiffLzwEncode(pixels[i], tiffCodes[i]);
  }
  std::vector<uint8_t> out;
  const double gif = MegabytesPerSecond(pixelBytes, [&] {
    for (const Stream& s : streams) {
      out.resize(s.pixels);
      px::GifLzwDecode(s.codes, s.minCodeSize, out);
    }
  });
  const double tiff = MegabytesPerSecond(pixelBytes, [&] {
    for (size_t i = 0; i < streams.size(); ++i) {
      out.resize(pixels[i].size());
      px::TiffLzwDecode(tiffCodes[i], out);
    }
  });
  const double encode = MegabytesPerSecond(pixelBytes, [&] {
    std::vector<uint8_t> codes;
    for (const auto& p : pixels) {
      codes.clear();
      px::TiffLzwEncode(p, codes);
    }
  });
  std::printf("LZW: %zu code streams, %.1f MB of codes, %.1f MB decoded\n", streams.size(), codeBytes / 1e6,
              pixelBytes / 1e6);
  std::printf("LZW decode, GIF flavour:  %.0f MB/s of output\n", gif);
  std::printf("LZW decode, TIFF flavour: %.0f MB/s of output\n", tiff);
  std::printf("LZW encode, TIFF flavour: %.0f MB/s of input\n", encode);
  return 0;
}
