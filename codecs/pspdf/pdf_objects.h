#pragma once
// The PDF object model of the writer: direct objects are owned by their container,
// indirect ones by the document, which numbers them in the order they are added.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/io/stream.h"

namespace px::pdf {

// Where objects write themselves: text is gathered and written in large pieces, stream
// data goes to the output directly. Offsets count from the sink's first byte.
class TPxPDFSink {
 public:
  explicit TPxPDFSink(TPxStream& out) : out_(out) {}
  TPxPDFSink& operator<<(std::string_view text) {
    text_ += text;
    if (text_.size() >= (1u << 16)) Flush();
    return *this;
  }
  void Data(std::span<const uint8_t> bytes) {
    Flush();
    if (!bytes.empty()) out_.Write(bytes.data(), bytes.size());
    written_ += static_cast<int64_t>(bytes.size());
  }
  int64_t Offset() const { return written_ + static_cast<int64_t>(text_.size()); }
  void Flush() {
    if (text_.empty()) return;
    out_.Write(text_.data(), text_.size());
    written_ += static_cast<int64_t>(text_.size());
    text_.clear();
  }

 private:
  TPxStream& out_;
  std::string text_;
  int64_t written_ = 0;
};

class TPxPDFObject {
 public:
  virtual ~TPxPDFObject() = default;
  virtual void Write(TPxPDFSink& out) const = 0;
  int number = 0;       // 0 for a direct object
  int64_t offset = 0;   // where the object was last written
};
using TObjectPtr = std::unique_ptr<TPxPDFObject>;

class TPxPDFRefObject final : public TPxPDFObject {
 public:
  explicit TPxPDFRefObject(int target, int generation = 0) : target_(target), generation_(generation) {}
  void Write(TPxPDFSink& out) const override;

 private:
  int target_, generation_;
};

class TPxPDFNumericObject final : public TPxPDFObject {
 public:
  explicit TPxPDFNumericObject(double v) : value_(v) {}
  void Write(TPxPDFSink& out) const override;

 private:
  double value_;
};

class TPxPDFBooleanObject final : public TPxPDFObject {
 public:
  explicit TPxPDFBooleanObject(bool v) : value_(v) {}
  void Write(TPxPDFSink& out) const override { out << (value_ ? "true" : "false"); }

 private:
  bool value_;
};

class TPxPDFStringObject final : public TPxPDFObject {
 public:
  explicit TPxPDFStringObject(std::string text) : text_(std::move(text)) {}
  void Write(TPxPDFSink& out) const override;

 private:
  std::string text_;
};

class TPxPDFNameObject final : public TPxPDFObject {
 public:
  explicit TPxPDFNameObject(std::string name) : name_(std::move(name)) {}
  void Write(TPxPDFSink& out) const override;

 private:
  std::string name_;
};

class TPxPDFArrayObject final : public TPxPDFObject {
 public:
  TPxPDFArrayObject& Add(TObjectPtr item) {
    items_.push_back(std::move(item));
    return *this;
  }
  void Write(TPxPDFSink& out) const override;

 private:
  std::vector<TObjectPtr> items_;
};

class TPxPDFDictionaryObject : public TPxPDFObject {
 public:
  TPxPDFDictionaryObject& Add(std::string key, TObjectPtr value);
  TPxPDFDictionaryObject& Insert(size_t position, std::string key, TObjectPtr value);
  // The value of a key, or nullptr.
  TPxPDFObject* Find(const std::string& key) const;
  void Set(const std::string& key, TObjectPtr value);  // replaces, or appends when new
  size_t Count() const { return entries_.size(); }
  void Write(TPxPDFSink& out) const override { WriteEntries(out, "", ""); }

 protected:
  // Writes the dictionary with `overrideText` in place of the value of `overrideKey`.
  void WriteEntries(TPxPDFSink& out, const std::string& overrideKey, const std::string& overrideText) const;

 private:
  std::vector<std::pair<std::string, TObjectPtr>> entries_;
};

class TPxPDFStreamObject final : public TPxPDFDictionaryObject {
 public:
  TPxPDFStreamObject();  // a dictionary whose first entry is Length
  std::vector<uint8_t> data;
  // Data made while the object is written instead of held in `data`: `size` bytes from
  // `produce` (large uncompressed images need no second copy in memory).
  std::function<void(TPxPDFSink&)> produce;
  size_t size = 0;
  void Write(TPxPDFSink& out) const override;
};

// Convenience makers.
TObjectPtr Ref(int target);
TObjectPtr Num(double v);
TObjectPtr Bool(bool v);
TObjectPtr Str(std::string text);
TObjectPtr Name(std::string name);

}  // namespace px::pdf
