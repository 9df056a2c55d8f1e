#pragma once
// The two record walkers and what they need to know before drawing.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "codecs/io/byte_reader.h"
#include "codecs/io/progress.h"
#include "codecs/metafile/gdi_player.h"

namespace px::mf {

// One record's bytes, read through the checked reader: nothing past its end.
class TRecordReader {
 public:
  explicit TRecordReader(std::span<const uint8_t> bytes)
      : bytes_(bytes), stream_(TPxMemoryStream::View(bytes)), in_(stream_) {}
  int16_t s() { return in_.i16le(); }
  uint16_t u() { return in_.u16le(); }
  int32_t i32() { return in_.i32le(); }
  uint32_t u32() { return in_.u32le(); }
  float f32() {
    const uint32_t v = in_.u32le();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  uint8_t u8() { return in_.u8(); }
  void skip(uint64_t n) { in_.skip(n); }
  void seek(uint64_t pos) { in_.seek(pos); }
  size_t pos() const { return static_cast<size_t>(in_.pos()); }
  size_t left() const { return static_cast<size_t>(in_.remaining()); }
  size_t size() const { return bytes_.size(); }
  // The next n bytes, checked.
  std::span<const uint8_t> take(uint64_t n) {
    in_.need(n);
    auto out = bytes_.subspan(pos(), static_cast<size_t>(n));
    in_.skip(n);
    return out;
  }
  std::span<const uint8_t> rest() { return take(left()); }
  // n bytes at an offset from the record's start, checked against the record.
  std::span<const uint8_t> at(uint64_t offset, uint64_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) throw TPxDataError("record field outside the record");
    return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(n));
  }

 private:
  std::span<const uint8_t> bytes_;
  TPxMemoryStream stream_;
  TPxReader in_;
};

// Where the picture lies and how large it is rendered.
struct TLayout {
  double width = 0, height = 0;  // the metafile's own size in pixels
  // How the metafile's device space (EMF, or a WMF without a window) maps onto a
  // picture of that size; a WMF with a window maps the window instead.
  TMatrix base;
  bool windowFrame = false;
  TPointD windowOrg, windowExt{1, 1};  // the initial window of a WMF
  double refPixelsPerMm = 96 / 25.4;
  uint32_t objects = 0;  // size of the object table
  size_t firstRecord = 0;
};

struct TPlayResult {
  bool truncated = false;     // a record runs past the end of the data
  bool tooManyRecords = false;
  bool overBudget = false;
  bool aborted = false;
  uint64_t records = 0, skipped = 0;  // skipped: unknown, unsupported or malformed records
};

// Most records a metafile may hold (two million is far beyond real files).
constexpr uint64_t kMaxRecords = uint64_t{1} << 22;

// Plays one record through `play` (false: not understood) and runs the checks due after
// every record. False: the walk must stop (`result` says why).
template <class Play>
bool PlayRecord(Play&& play, TGdiPlayer& player, TPxProgress* progress, size_t pos, size_t size, TPlayResult& result) {
  if (++result.records > kMaxRecords) {
    result.tooManyRecords = true;
    return false;
  }
  try {
    if (!play()) ++result.skipped;
  } catch (const TPxDataError&) {
    ++result.skipped;
  }
  if (player.OverBudget()) {
    result.overBudget = true;
    return false;
  }
  if (progress && (result.records & 255) == 0) {
    progress->ReportPart(static_cast<long long>(pos), static_cast<long long>(size));
    if (progress->Aborting()) {
      result.aborted = true;
      return false;
    }
  }
  return true;
}

// Parse the headers and size the picture; false with a reason when the data is no
// metafile of that kind.
bool LayoutWmf(std::span<const uint8_t> data, TLayout& layout, std::string& error);
bool LayoutEmf(std::span<const uint8_t> data, TLayout& layout, std::string& error);

// Play every record into the player. `progress` may be null (measuring passes).
TPlayResult PlayWmf(std::span<const uint8_t> data, const TLayout& layout, TGdiPlayer& player, TPxProgress* progress);
TPlayResult PlayEmf(std::span<const uint8_t> data, const TLayout& layout, TGdiPlayer& player, TPxProgress* progress);

}  // namespace px::mf
