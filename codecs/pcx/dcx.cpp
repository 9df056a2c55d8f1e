// DCX: a magic number, a table of up to 1024 page offsets ended by 0, and PCX pages.

#include <algorithm>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/pcx/pcx.h"

namespace px {

namespace {

constexpr uint32_t kDcxMagic = 987654321;
constexpr size_t kMaxTableEntries = 1024;

struct Page {
  int64_t offset = 0, length = 0;
};

// The page table of the DCX that starts at the stream position; false when the stream is
// not a DCX (no magic, a table running off the data, or a page outside the stream).
bool ReadPageTable(TPxStream& stream, std::vector<Page>& pages) {
  TPxReader in(stream);
  const int64_t start = in.pos();
  const int64_t size = in.size() - start;
  pages.clear();
  if (size < 8 || in.u32le() != kDcxMagic) return false;
  for (size_t i = 0; i < kMaxTableEntries; ++i) {
    if (in.remaining() < 4) return false;
    const uint32_t offset = in.u32le();
    if (offset == 0) break;
    if (offset >= static_cast<uint64_t>(size)) return false;
    pages.push_back({offset, 0});
  }
  // A page runs to the next larger offset, or to the end.
  for (Page& p : pages) {
    int64_t next = size;
    for (const Page& q : pages)
      if (q.offset > p.offset) next = std::min(next, q.offset);
    p.length = next - p.offset;
  }
  return true;
}

}  // namespace

int CountDcxPages(TPxStream& stream) {
  const int64_t pos = stream.Position();
  std::vector<Page> pages;
  const bool ok = ReadPageTable(stream, pages);
  stream.Seek(pos);
  return ok ? static_cast<int>(pages.size()) : 0;
}

void ReadDcxStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  const int64_t start = stream.Position();
  std::vector<Page> pages;
  if (!ReadPageTable(stream, pages)) {
    progress.Fail("not a DCX file, or a page lies outside the file");
    return;
  }
  if (pages.empty()) {
    progress.Fail("the DCX file has no pages");
    return;
  }
  params.DCX_ImageIndex = std::clamp(params.DCX_ImageIndex, 0, static_cast<int>(pages.size()) - 1);
  const Page& page = pages[static_cast<size_t>(params.DCX_ImageIndex)];
  stream.Seek(start + page.offset);
  ReadPcxStream(stream, bitmap, params, paramsOnly, progress, page.length);
}

void WriteDcxStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress) {
  // The pages already there, when the stream holds a DCX.
  std::vector<uint8_t> old;
  std::vector<Page> pages;
  if (stream.Size() > 0) {
    stream.Seek(0);
    TPxReader in(stream);
    old = in.bytes(static_cast<uint64_t>(in.size()));
    TPxMemoryStream view = TPxMemoryStream::View(old);
    if (!ReadPageTable(view, pages)) {
      progress.Fail("the stream to add a DCX page to is not a DCX file");
      return;
    }
  }
  if (pages.size() + 1 >= kMaxTableEntries) {
    progress.Fail("a DCX file holds at most " + std::to_string(kMaxTableEntries - 1) + " pages");
    return;
  }

  // An index past the last page appends, so the new image is never dropped.
  const size_t insertAt = static_cast<size_t>(std::clamp(params.DCX_ImageIndex, 0, static_cast<int>(pages.size())));
  TPxMemoryStream result;
  TPxWriter out(result);
  out.u32le(kDcxMagic);
  out.zeros((pages.size() + 2) * 4);
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i <= pages.size(); ++i) {
    if (i == insertAt) {
      offsets.push_back(static_cast<uint32_t>(out.pos()));
      WritePcxStream(result, bitmap, params, progress);
      if (progress.Aborting()) return;
    }
    if (i < pages.size()) {
      offsets.push_back(static_cast<uint32_t>(out.pos()));
      out.bytes(std::span<const uint8_t>(old).subspan(static_cast<size_t>(pages[i].offset), static_cast<size_t>(pages[i].length)));
    }
  }
  if (out.pos() > UINT32_MAX) throw TPxWriteError("DCX file too large");
  out.seek(4);
  for (uint32_t o : offsets) out.u32le(o);
  stream.Seek(0);
  TPxWriter(stream).bytes(result.Bytes());
}

void RegisterPcxCodec() {
  TPxCodec pcx;
  pcx.fileType = ioPCX;
  pcx.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadPcxStream(s, b, p, paramsOnly, pr);
  };
  pcx.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WritePcxStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(pcx);

  TPxCodec dcx;
  dcx.fileType = ioDCX;
  dcx.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadDcxStream(s, b, p, paramsOnly, pr);
  };
  dcx.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteDcxStream(s, b, p, pr); };
  dcx.count = [](TPxStream& s) { return CountDcxPages(s); };
  dcx.decoder = IndexedDecoderFactory(dcx.read, dcx.count, &TIOParamsVals::DCX_ImageIndex);
  FormatRegistry().InstallCodec(dcx);
}

}  // namespace px
