// How long the viewer's own decode takes for each file: the very call its loader makes
// (same reader settings, display conversion included), timed in-process (median of 5), so
// that the program's "open to shown" figure can be set against the decode alone.
// `--colour=on|off` first sets the display colour switch (default: the program's, on).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QString>

#include "codecs/register_codecs.h"
#include "platform/colour/display_colour.h"
#include "viewer/image_loader.h"

int main(int argc, char** argv) {
  px::RegisterBuiltinCodecs();
  const int runs = 5;
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--colour=", 9) == 0) {
    px::platform::SetDisplayColourManaged(std::strcmp(argv[1] + 9, "off") != 0);
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      std::atomic<bool> cancel{false};
      const auto t0 = std::chrono::steady_clock::now();
      const px::viewer::TLoadedImage image = px::viewer::DecodeForView(QString::fromLocal8Bit(argv[i]), cancel, {});
      const auto t1 = std::chrono::steady_clock::now();
      if (!image.result.HasImage()) {
        std::fprintf(stderr, "%s: not decoded\n", argv[i]);
        return 1;
      }
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.1f %s\n", times[times.size() / 2], argv[i]);
  }
  return 0;
}
