// Undo memory and time: ten edits of a 24-megapixel image, then undo and redo them all.
// Prints resident memory in decoded-image units and the undo/redo times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "editing/edit_command.h"

namespace {

// Finds the /proc/self/status line that starts with key and parses the number after it; std::stol
// skips the spaces and stops at " kB". Returns 0 if no line matches.
long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main() {
  using namespace px;
  using namespace px::editing;
  TPxBitmap image;
  // 6000 * 4000 * 3 is 72,000,000 bytes, about 68.7 MiB.
  if (!image.Allocate(6000, 4000, px24RGB)) return 1;
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* p = image.Scanline(y);
    // Every byte is written, so the image's pages are resident before the baseline is read.
    for (size_t i = 0; i < image.RowLen(); ++i) p[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(y) * 13) ^ (i >> 5));
  }
  const double imageMb = image.SizeBytes() / 1048576.0;
  // The baseline already holds the image, so "before the edits" is about 1 decoded image, not 0.
  const long baseKb = StatusKb("VmRSS:");
  TUndoHistory history;
  std::vector<double> editMs;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    RunEditCommand(history, image, {"Gamma", TRedoRule::Keep, [](TPxBitmap& b, const TEditContext& c) { return Gamma(b, 1.1, c); }});
    editMs.push_back(Ms(t0, std::chrono::steady_clock::now()));
  }
  const long afterKb = StatusKb("VmRSS:");
  std::vector<double> undoMs, redoMs;
  // Undoes all ten edits, then redoes them all, timing each step.
  while (history.CanUndo()) {
    const auto t0 = std::chrono::steady_clock::now();
    history.Undo(image);
    undoMs.push_back(Ms(t0, std::chrono::steady_clock::now()));
  }
  while (history.CanRedo()) {
    const auto t0 = std::chrono::steady_clock::now();
    history.Redo(image);
    redoMs.push_back(Ms(t0, std::chrono::steady_clock::now()));
  }
  // VmHWM is the process's peak since it started, not just over the undo and redo steps.
  const long peakKb = StatusKb("VmHWM:");
  // Takes a copy so sorting leaves the timings in place; with 10 values it returns index 5, the
  // sixth smallest.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("image: 6000x4000 RGB, %.0f MB decoded\n", imageMb);
  std::printf("resident after 10 edits: %.0f MB = %.2f decoded images (before the edits: %.2f; target < 3)\n",
              afterKb / 1024.0, afterKb / 1024.0 / imageMb, baseKb / 1024.0 / imageMb);
  std::printf("peak resident over edits, undos and redos: %.2f decoded images\n", peakKb / 1024.0 / imageMb);
  std::printf("edit with snapshot: median %.0f ms, worst %.0f ms\n", median(editMs), worst(editMs));
  std::printf("undo: median %.0f ms, worst %.0f ms; redo: median %.0f ms, worst %.0f ms (target well under 1000 ms)\n",
              median(undoMs), worst(undoMs), median(redoMs), worst(redoMs));
  return 0;
}
