// One-page PostScript Level 2 document: DSC header, one page whose image data is
// ASCII85 text (run-length, fax or JPEG coded underneath), trailer. The header is
// finished in memory (its page count and the data's character count are known only
// once the page is coded) and the whole is written in order.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>

#include "codecs/ascii85/ascii85.h"
#include "codecs/pspdf/pspdf.h"
#include "codecs/pspdf/pspdf_internal.h"

namespace px {

using namespace pspdf;

namespace {

constexpr const char* kCreator = "Pictoralynx";

void Line(std::string& doc, std::string_view text) {
  doc += text;
  doc += "\r\n";
}

std::string PadRight(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string PagesLine(int count) { return "%%Pages: " + PadRight(std::to_string(count), 6); }

// Raises the page count of the "%%Pages: " line at `pos` in place; returns the new count.
int BumpPageCount(std::string& doc, size_t pos) {
  const std::string_view line = std::string_view(doc).substr(pos, 15);
  std::string_view digits = line.substr(9, 5);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  int n = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) n = 1;
  const std::string updated = PagesLine(n + 1);
  doc.replace(pos, std::min<size_t>(15, updated.size()), updated.substr(0, 15));
  return n + 1;
}

struct TPageData {
  std::vector<uint8_t> text;  // ASCII85 blocks
  std::function<void(TPxStream&)> rows;  // or blocks written as they are made
  size_t groupChars = 0;      // C of the %%BeginData line
};

void AddBlock(TPageData& page, std::span<const uint8_t> bytes) {
  page.groupChars += ascii85::EncodeBlock(bytes, page.text);
}

int RowPercent(int y, int height) { return static_cast<int>(std::lround(y * 100.0 / height)); }

}  // namespace

void WritePsStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress) {
  if (!PrepareBitmap(bitmap, params, progress)) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  const int paperW = params.PS_PaperWidth, paperH = params.PS_PaperHeight;
  const bool bilevel = bitmap.PixelFormat() == px1g;
  const int compression = params.PS_Compression;

  // Begin document.
  std::string doc;
  Line(doc, "%!PS-Adobe-3.0");
  Line(doc, std::string("%%Creator: ") + kCreator);
  Line(doc, "%%Title: " + PsTitleText(params.PS_Title));
  Line(doc, "%%CreationDate: " + LocalTimeText());
  Line(doc, "%%DocumentData: Clean7Bit");
  Line(doc, "%%LanguageLevel: 2");
  const size_t pagesPos = doc.size();
  Line(doc, PagesLine(0));
  Line(doc, "%%BoundingBox: 0 0 " + std::to_string(paperW - 1) + " " + std::to_string(paperH - 1));
  Line(doc, "%%EndComments");
  Line(doc, "%%BeginProlog");
  Line(doc, "10 dict begin");
  Line(doc, "%%EndProlog");

  // Add page.
  const int p = BumpPageCount(doc, pagesPos);
  const TFit fit = FitToPaper(w, h, paperW, paperH);
  const std::string ws = std::to_string(w), hs = std::to_string(h);
  Line(doc, "%%Page: " + std::to_string(p) + " " + std::to_string(p));
  Line(doc, "0 " + std::to_string(paperH) + " translate");
  Line(doc, std::to_string(fit.width) + " -" + std::to_string(fit.height) + " scale");
  Line(doc, ws + " " + hs + " " + std::to_string(params.BitsPerSample));
  Line(doc, "[ " + ws + " 0 0 " + hs + " 0 0 ]");

  TPageData page;
  std::vector<uint8_t> plane, coded;  // outlive the branches: RGB rows are coded while written
  std::vector<std::string> lines;
  std::string op;
  if (!bilevel && compression == 3) {
    int components = 3;
    const std::vector<uint8_t> jpeg = JpegCode(bitmap, params, progress, components);
    if (progress.Aborting()) return;
    AddBlock(page, jpeg);
    lines = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter", "false " + std::to_string(components)};
    op = "colorimage";
  } else if (!bilevel) {
    // Each row plane is its own block. The blocks are coded twice, once to count their
    // characters for the %%BeginData line and once while they are written, so the page
    // never has to be held in memory as a whole.
    plane.resize(static_cast<size_t>(w));
    coded.resize(RunLengthWorstCase(static_cast<size_t>(w)));
    auto codeRow = [&](int y, auto&& use) {
      const uint8_t* bgr = bitmap.Scanline(y);
      for (const int channel : {2, 1, 0}) {  // red, green, blue planes
        for (int x = 0; x < w; ++x) plane[static_cast<size_t>(x)] = bgr[x * 3 + channel];
        use(std::span<const uint8_t>(coded.data(), RunLengthEncode(plane, coded.data())));
      }
    };
    for (int y = 0; y < h; ++y) codeRow(y, [&](std::span<const uint8_t> c) { page.groupChars += ascii85::GroupChars(c); });
    page.rows = [&, codeRow](TPxStream& out) mutable {
      const size_t rowMost = 3 * ascii85::WorstCase(coded.size());
      std::vector<uint8_t> text(std::max<size_t>(size_t{1} << 20, 2 * rowMost));
      size_t used = 0, groups = 0;
      for (int y = 0; y < h; ++y) {
        if (text.size() - used < rowMost) {
          out.Write(text.data(), used);
          used = 0;
        }
        codeRow(y, [&](std::span<const uint8_t> c) { used += ascii85::EncodeBlock(c, text.data() + used, groups); });
        progress.Report(RowPercent(y, h));
      }
      if (used) out.Write(text.data(), used);
    };
    for (const char* c : {"r", "g", "b"}) lines.push_back(std::string("/") + c + "str " + ws + " string def");
    for (const char* c : {"r", "g", "b"})
      lines.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + c +
                      "str readstring pop}");
    lines.push_back("true 3");
    op = "colorimage";
  } else if (compression == 0 || compression < 0 || compression > 3) {
    const std::span<const uint8_t> rows = BilevelRows(bitmap);
    for (int y = 0; y < h; ++y) progress.Report(RowPercent(y, h));
    std::vector<uint8_t> coded;
    RunLengthEncode(rows, coded);
    AddBlock(page, coded);
    lines = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
    op = "image";
  } else {
    const bool group4 = compression == 1;
    const std::vector<uint8_t> coded = CcittCode(bitmap, group4, progress);
    if (progress.Aborting()) return;
    AddBlock(page, coded);
    lines = {std::string("currentfile /ASCII85Decode filter << /K ") + (group4 ? "-1" : "1") +
             " /BlackIs1 true /Columns " + ws + " /Rows " + hs +
             " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter"};
    op = "image";
  }
  for (const std::string& l : lines) Line(doc, l);
  Line(doc, "%%BeginData:      " + std::to_string(page.groupChars) + " ASCII Bytes");
  Line(doc, op);

  std::string tail;
  Line(tail, "%%EndData");
  Line(tail, "showpage");
  // End document.
  Line(tail, "%%Trailer");
  Line(tail, "end");
  Line(tail, "%%EOF");

  stream.Write(doc.data(), doc.size());
  if (page.rows) page.rows(stream);
  if (!page.text.empty()) stream.Write(page.text.data(), page.text.size());
  stream.Write(tail.data(), tail.size());
}

}  // namespace px
