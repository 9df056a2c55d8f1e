// The last detection step: camera RAW containers known by their signatures. It runs only
// for content nothing else recognised, so the signatures need not exclude other formats.

#include <algorithm>
#include <string_view>
#include <vector>

#include "codecs/io/detect.h"
#include "codecs/io/errors.h"
#include "codecs/plugins/plugin_host.h"

namespace px {

namespace {

struct Signature {
  size_t offset;
  std::string_view bytes;
};

using namespace std::string_view_literals;

constexpr Signature kSignatures[] = {
    {8, "CR\x02\0"sv},          // TIFF-based, Canon
    {6, "HEAPCCDR"sv},           // CIFF heap, Canon
    {4, "ftypcrx "sv},           // ISO media, Canon
    {0, "FUJIFILM"sv},           // Fujifilm
    {0, "\0MRM"sv},              // Minolta
    {0, "FOVb"sv},               // Sigma / Foveon
    {0, "IIRO"sv},               // Olympus
    {0, "IIRS"sv},
    {0, "MMOR"sv},
    {0, "IIU\0"sv},              // Panasonic
    {0x19, "ARECOYK"sv},         // Kyocera / Contax
    {8, "IIII"sv},               // Phase One
    {8, "MMMM"sv},
    {0, "IIII"sv},
    {0, "MMMM"sv},
    {0, "NOKIARAW"sv},           // Nokia
    {0, "ARRI\x12\x34\x56\x78"sv},  // ARRI
};

}  // namespace

bool IsCameraRawStream(TPxStream& stream) {
  const int64_t origin = stream.Position();
  bool found = false;
  try {
    std::vector<uint8_t> head(64);
    head.resize(stream.Read(head.data(), head.size()));
    found = std::any_of(std::begin(kSignatures), std::end(kSignatures), [&](const Signature& s) {
      return s.offset + s.bytes.size() <= head.size() &&
             std::equal(s.bytes.begin(), s.bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(s.offset),
                        [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    });
    if (!found) {
      // DNG and the TIFF-based raw files of most makers carry the raw-camera tags. The
      // structural tests read from position 0, so they get a window starting here.
      struct Window final : TPxStream {
        TPxStream& base;
        int64_t origin;
        Window(TPxStream& b, int64_t o) : base(b), origin(o) {}
        size_t Read(void* dst, size_t n) override { return base.Read(dst, n); }
        void Write(const void*, size_t) override { throw TPxWriteError("read-only"); }
        void Seek(int64_t pos) override { base.Seek(origin + pos); }
        int64_t Position() const override { return base.Position() - origin; }
        int64_t Size() const override { return base.Size() - origin; }
      } window(stream, origin);
      found = IsCameraRawTiff(window);
    }
  } catch (...) {
    found = false;
  }
  stream.Seek(origin);
  return found;
}

}  // namespace px
