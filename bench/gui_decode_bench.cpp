// How long the command-line tool's loading takes for each file: the same TImageIO call
// its convert command makes, timed in-process (median of 5), so that the program's
// "open to shown" figure can be set against the decode alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"

int main(int argc, char** argv) {
  px::RegisterBuiltinCodecs();
  const int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      px::TPxBitmap bitmap;
      px::TImageIO io(&bitmap);
      const auto t0 = std::chrono::steady_clock::now();
      io.LoadFromFile(argv[i]);
      const auto t1 = std::chrono::steady_clock::now();
      if (io.Aborting) {
        std::fprintf(stderr, "%s: %s\n", argv[i], io.LastError.c_str());
        return 1;
      }
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.1f %s\n", times[times.size() / 2], argv[i]);
  }
  return 0;
}
