// One-page PDF 1.4 document, assembled in memory and written at the end: catalog, resources,
// image XObject, content stream, page, page tree, information dictionary, xref, trailer.

#include <cstdio>
#include <string>

#include "codecs/io/format_registry.h"
#include "codecs/pspdf/pdf_objects.h"
#include "codecs/pspdf/pspdf.h"
#include "codecs/pspdf/pspdf_internal.h"

namespace px {

using namespace pdf;
using namespace pspdf;

namespace {

// Owns every indirect object in number order. Begin runs first (catalog is 1, resources 2), then
// AddPage, then End, which adds the page tree and info dictionary and writes everything with its
// xref.
class TPdfDocument {
 public:
  // Adds an indirect object; its number is its 1-based position.
  template <class T>
  T& Add(std::unique_ptr<T> object) {
    T& ref = *object;
    // The number is the 1-based position, so the xref entries written by End line up with
    // objects_.
    object->number = static_cast<int>(objects_.size()) + 1;
    objects_.push_back(std::move(object));
    return ref;
  }

  void Begin() {
    auto catalog = std::make_unique<TPxPDFDictionaryObject>();
    catalog->Add("Type", Name("Catalog"));
    catalog_ = &Add(std::move(catalog));
    auto resources = std::make_unique<TPxPDFDictionaryObject>();
    auto procSet = std::make_unique<TPxPDFArrayObject>();
    procSet->Add(Name("PDF")).Add(Name("ImageB"));
    resources->Add("ProcSet", std::move(procSet));
    auto xobjects = std::make_unique<TPxPDFDictionaryObject>();
    // The raw pointer lets AddPage add image names after the dictionary has been moved into
    // resources.
    xobjects_ = xobjects.get();
    resources->Add("XObject", std::move(xobjects));
    resources_ = &Add(std::move(resources));
  }

  // `image` holds Length and the filter entries; the rest is added here.
  bool AddPage(std::unique_ptr<TPxPDFStreamObject> image, int width, int height, int paperW, int paperH) {
    // Type and Subtype go ahead of Length and the filter entries already in `image`.
    image->Insert(0, "Type", Name("XObject"));
    image->Insert(1, "Subtype", Name("Image"));
    image->Add("Width", Num(width));
    image->Add("Height", Num(height));
    TPxPDFStreamObject& imageObj = Add(std::move(image));
    images_.push_back(&imageObj);
    // `n` counts images from 1; the name lm<n> in the content stream matches the entry added to
    // xobjects_.
    const std::string n = std::to_string(images_.size());

    const TFit fit = FitToPaper(width, height, paperW, paperH);
    // Scales the unit image square to fit.width by fit.height and moves it to the top of the page;
    // with paperH 842 and fit.height 600 its bottom edge lands at y=242.
    const std::string text = "q\n" + PdfNumber(fit.width) + " 0 0 " + PdfNumber(fit.height) + " 0 " +
                             PdfNumber(static_cast<double>(paperH) - fit.height) + " cm\n/lm" + n + " Do\nQ";
    auto content = std::make_unique<TPxPDFStreamObject>();
    content->data.assign(text.begin(), text.end());
    TPxPDFStreamObject& contentObj = Add(std::move(content));

    xobjects_->Add("lm" + n, Ref(imageObj.number));

    auto page = std::make_unique<TPxPDFDictionaryObject>();
    page->Add("Type", Name("Page"));
    page->Add("Resources", Ref(resources_->number));
    auto box = std::make_unique<TPxPDFArrayObject>();
    box->Add(Num(0)).Add(Num(0)).Add(Num(paperW)).Add(Num(paperH));
    page->Add("MediaBox", std::move(box));
    page->Add("Contents", Ref(contentObj.number));
    // Each page gets its Parent in End, once the page tree has a number.
    pages_.push_back(&Add(std::move(page)));
    return true;
  }

  void End(const TIOParamsVals& params, TPxStream& stream) {
    auto pages = std::make_unique<TPxPDFDictionaryObject>();
    // The page tree is added after every page and content stream, so its number is known only now.
    TPxPDFDictionaryObject& pagesObj = Add(std::move(pages));
    pagesObj.Add("Type", Name("Pages"));
    auto kids = std::make_unique<TPxPDFArrayObject>();
    for (TPxPDFDictionaryObject* page : pages_) {
      kids->Add(Ref(page->number));
      page->Add("Parent", Ref(pagesObj.number));
    }
    pagesObj.Add("Kids", std::move(kids));
    pagesObj.Add("Count", Num(static_cast<double>(pages_.size())));
    catalog_->Add("Pages", Ref(pagesObj.number));

    auto info = std::make_unique<TPxPDFDictionaryObject>();
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &params.PDF_Title},       {"Author", &params.PDF_Author},   {"Subject", &params.PDF_Subject},
        {"Keywords", &params.PDF_Keywords}, {"Creator", &params.PDF_Creator}, {"Producer", &params.PDF_Producer}};
    // Empty fields are left out.
    for (const auto& [key, value] : fields)
      if (!value->empty()) info->Add(key, Str(*value));
    info->Add("CreationDate", Str("D:" + LocalTimeDigits()));
    const int infoNumber = Add(std::move(info)).number;

    // Offsets count from the document's first byte, so the document stays valid
    // wherever in a stream it is written.
    TPxPDFSink out(stream);
    out << "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n";
    for (const TObjectPtr& object : objects_) {
      // The offset is taken before the "obj" line, which is where the xref entry must point.
      object->offset = out.Offset();
      out << std::to_string(object->number) << " 0 obj\n";
      object->Write(out);
      out << "\nendobj\n";
    }
    const int64_t xref = out.Offset();
    // The subsection starts at 0 and has one entry more than there are objects, for free object 0.
    out << "xref\n0 " << std::to_string(objects_.size() + 1) << "\n";
    out << "0000000000 65535 f \n";
    for (const TObjectPtr& object : objects_) {
      char entry[32];
      // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space,
      // "n", a space and a newline.
      std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(object->offset));
      out << entry;
    }
    out << "trailer\n<< /Size " << std::to_string(objects_.size() + 1) << "\n/Root "
        << std::to_string(catalog_->number) << " 0 R\n/Info " << std::to_string(infoNumber) << " 0 R\n>>\n";
    // startxref gives the offset of the "xref" keyword.
    out << "startxref\n" << std::to_string(xref) << "\n%%EOF\n";
    out.Flush();
  }

 private:
  std::vector<TObjectPtr> objects_;
  std::vector<TPxPDFDictionaryObject*> pages_;
  std::vector<TPxPDFStreamObject*> images_;
  TPxPDFDictionaryObject* catalog_ = nullptr;
  TPxPDFDictionaryObject* resources_ = nullptr;
  TPxPDFDictionaryObject* xobjects_ = nullptr;
};

bool LzwCode(std::span<const uint8_t> data, TIOParamsVals& params, TPxProgress& progress, std::vector<uint8_t>& out) {
  // A hook set in params takes precedence over the default one.
  const TPxTiffLzwEncoder encoder = params.LzwHooks.tiffEncoder ? params.LzwHooks.tiffEncoder : DefaultLzwHooks().tiffEncoder;
  if (!encoder) {
    progress.Fail("no LZW encoder is installed");
    return false;
  }
  encoder(data, out);
  return true;
}

// Builds the image stream: its data, the filter entries, ColorSpace and BitsPerComponent.
std::unique_ptr<TPxPDFStreamObject> ImageStream(TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress) {
  auto image = std::make_unique<TPxPDFStreamObject>();
  const int w = bitmap.Width(), h = bitmap.Height();
  const bool bilevel = bitmap.PixelFormat() == px1g;
  // A bilevel image asked for compression 4 is coded with 3 instead, and the change is written
  // back to params.
  if (bilevel && params.PDF_Compression == 4) params.PDF_Compression = 3;
  const int compression = params.PDF_Compression;
  const char* colorSpace = bilevel ? "DeviceGray" : "DeviceRGB";

  if (bilevel) {
    const std::span<const uint8_t> rows = BilevelRows(bitmap);
    // 1 is RunLength, 2 is CCITT Group 4, 3 is CCITT with K=1, 5 is LZW, and any other value
    // writes the rows raw.
    switch (compression) {
      case 1: {
        RunLengthEncode(rows, image->data);
        auto filter = std::make_unique<TPxPDFArrayObject>();
        filter->Add(Name("RunLengthDecode"));
        image->Add("Filter", std::move(filter));
        break;
      }
      case 2:
      case 3: {
        const bool group4 = compression == 2;
        image->data = CcittCode(bitmap, group4, progress);
        // On abort this returns null, and WritePdfStream then writes nothing.
        if (progress.Aborting()) return nullptr;
        image->Add("Filter", Name("CCITTFaxDecode"));
        auto parms = std::make_unique<TPxPDFDictionaryObject>();
        // K -1 selects Group 4 coding; a positive K selects mixed one- and two-dimensional coding.
        parms->Add("K", Num(group4 ? -1 : 1));
        parms->Add("BlackIs1", Bool(true));
        parms->Add("Columns", Num(w));
        parms->Add("Rows", Num(h));
        parms->Add("EndOfLine", Bool(false));
        parms->Add("Uncompressed", Bool(true));
        parms->Add("EncodedByteAlign", Bool(false));
        parms->Add("EndOfBlock", Bool(false));
        image->Add("DecodeParms", std::move(parms));
        break;
      }
      case 5:
        if (!LzwCode(rows, params, progress, image->data)) return nullptr;
        image->Add("Filter", Name("LZWDecode"));
        break;
      default:
        image->data.assign(rows.begin(), rows.end());
        break;
    }
  } else if (compression == 4) {
    int components = 3;
    image->data = JpegCode(bitmap, params, progress, components);
    if (progress.Aborting()) return nullptr;
    image->Add("Filter", Name("DCTDecode"));
    // The JPEG coder reports its component count, and one component switches the colour space to
    // gray.
    if (components == 1) colorSpace = "DeviceGray";
  } else if (compression == 5) {
    std::vector<uint8_t> rgb(bitmap.SizeBytes());
    // Every row is converted to RGB order into one buffer before LZW coding.
    for (int y = 0; y < h; ++y) RowToRgb(bitmap, y, rgb.data() + bitmap.RowLen() * static_cast<size_t>(y));
    if (!LzwCode(rgb, params, progress, image->data)) return nullptr;
    image->Add("Filter", Name("LZWDecode"));
  } else {
    // Rows are reordered to red, green, blue as they are written.
    image->size = bitmap.SizeBytes();
    // The lambda holds a reference to `bitmap`, which must live until End writes the document.
    // `size` becomes Length, so it must match the bytes written here.
    image->produce = [&bitmap](TPxPDFSink& out) {
      std::vector<uint8_t> row(bitmap.RowLen());
      for (int y = 0; y < bitmap.Height(); ++y) {
        RowToRgb(bitmap, y, row.data());
        out.Data(row);
      }
    };
  }
  image->Add("ColorSpace", Name(colorSpace));
  image->Add("BitsPerComponent", Num(bilevel ? 1 : 8));
  return image;
}

}  // namespace

void WritePdfStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress) {
  // PrepareBitmap may alter the bitmap; on failure nothing is written.
  if (!PrepareBitmap(bitmap, params, progress)) return;
  TPdfDocument doc;
  doc.Begin();
  std::unique_ptr<TPxPDFStreamObject> image = ImageStream(bitmap, params, progress);
  // The document is built in memory and written only by End, so a failed image leaves the stream
  // untouched.
  if (!image) return;
  doc.AddPage(std::move(image), bitmap.Width(), bitmap.Height(), params.PDF_PaperWidth, params.PDF_PaperHeight);
  doc.End(params, stream);
}

// Installs only write routines, one for PostScript and one for PDF.
void RegisterPsPdfCodec() {
  TPxCodec ps;
  ps.fileType = ioPS;
  ps.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WritePsStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(ps);
  TPxCodec pdf;
  pdf.fileType = ioPDF;
  pdf.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WritePdfStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(pdf);
}

}  // namespace px
