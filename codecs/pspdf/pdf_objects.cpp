/*
 * Serializes the PDF object model as text into a TPxPDFSink. Each object writes its own syntax,
 * containers recurse into their members, and a stream writes its dictionary before its data.
 */
#include "codecs/pspdf/pdf_objects.h"

#include "codecs/pspdf/pspdf.h"

namespace px::pdf {

void TPxPDFRefObject::Write(TPxPDFSink& out) const {
  // Indirect reference such as "5 0 R".
  out << std::to_string(target_) << " " << std::to_string(generation_) << " R";
}

void TPxPDFNumericObject::Write(TPxPDFSink& out) const { out << pspdf::PdfNumber(value_); }

void TPxPDFStringObject::Write(TPxPDFSink& out) const { out << pspdf::PdfTextString(text_); }

void TPxPDFNameObject::Write(TPxPDFSink& out) const { out << pspdf::PdfName(name_); }

void TPxPDFArrayObject::Write(TPxPDFSink& out) const {
  out << "[";
  // Each item is followed by a space, giving "[1 2 ]"; an empty array writes "[]".
  for (const TObjectPtr& item : items_) {
    item->Write(out);
    out << " ";
  }
  out << "]";
}

TPxPDFDictionaryObject& TPxPDFDictionaryObject::Add(std::string key, TObjectPtr value) {
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}

TPxPDFDictionaryObject& TPxPDFDictionaryObject::Insert(size_t position, std::string key, TObjectPtr value) {
  // A position past the end appends.
  if (position > entries_.size()) position = entries_.size();
  entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(key), std::move(value));
  return *this;
}

TPxPDFObject* TPxPDFDictionaryObject::Find(const std::string& key) const {
  // Linear scan in which the first match wins.
  for (const auto& [k, v] : entries_)
    if (k == key) return v.get();
  return nullptr;
}

void TPxPDFDictionaryObject::Set(const std::string& key, TObjectPtr value) {
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = std::move(value);
      return;
    }
  Add(key, std::move(value));
}

void TPxPDFDictionaryObject::WriteEntries(TPxPDFSink& out, const std::string& overrideKey,
                                          const std::string& overrideText) const {
  out << "<< ";
  for (const auto& [key, value] : entries_) {
    out << pspdf::PdfName(key) << " ";
    // An empty overrideKey disables the override.
    if (!overrideKey.empty() && key == overrideKey) out << overrideText;
    else value->Write(out);
    out << "\n";
  }
  out << ">>";
}

TPxPDFStreamObject::TPxPDFStreamObject() { Add("Length", Num(0)); }

void TPxPDFStreamObject::Write(TPxPDFSink& out) const {
  // Length comes from `size` when `produce` is set and from `data` otherwise, so the stored Length
  // value is never written.
  WriteEntries(out, "Length", std::to_string(produce ? size : data.size()));
  out << "\nstream\n";
  if (produce) produce(out);
  else out.Data(data);
  out << "\nendstream";
}

TObjectPtr Ref(int target) { return std::make_unique<TPxPDFRefObject>(target); }
TObjectPtr Num(double v) { return std::make_unique<TPxPDFNumericObject>(v); }
TObjectPtr Bool(bool v) { return std::make_unique<TPxPDFBooleanObject>(v); }
TObjectPtr Str(std::string text) { return std::make_unique<TPxPDFStringObject>(std::move(text)); }
TObjectPtr Name(std::string name) { return std::make_unique<TPxPDFNameObject>(std::move(name)); }

}  // namespace px::pdf
