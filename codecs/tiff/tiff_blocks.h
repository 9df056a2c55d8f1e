#pragma once
// Compressed strips and tiles (internal to the codec): the per-thread decompression
// state, and the ordered pipeline that inflates blocks on helper threads while the
// calling thread reads the file and stores rows in order.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/io/lzw_hooks.h"

struct libdeflate_decompressor;

namespace px::tiff {

enum Compression : int {
  kNone = 1, kCcittRle = 2, kCcittT4 = 3, kCcittT6 = 4, kLzw = 5, kOldJpeg = 6, kJpeg = 7, kDeflate = 8,
  kPackBits = 32773, kAdobeDeflate = 32946,
};

// A byte buffer that grows but is never cleared: every block overwrites what it uses,
// so zero-filling it for each block would be wasted work. Large ones take huge pages,
// as pictures do: the pipeline's buffers otherwise cost more page faults than inflating.
class ByteBuffer {
 public:
  uint8_t* Reserve(size_t n);
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }

 private:
  struct Free {
    Free() noexcept : mapped(0) {}
    explicit Free(size_t length) noexcept : mapped(length) {}
    void operator()(uint8_t* p) const;
    size_t mapped;
  };
  std::unique_ptr<uint8_t[], Free> data_;
  size_t capacity_ = 0;
};

// What one thread needs to decompress blocks: each thread owns one.
class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Decodes one block's coded bytes into `out`; returns the bytes written. Damage is
  // described in `error`, with what decoded before it kept.
  size_t Run(int compression, int fillOrder, TPxTiffLzwDecoder lzw, std::span<const uint8_t> in, std::span<uint8_t> out,
             std::string& error);

  std::vector<uint8_t> scratch;  // the floating-point predictor's row

 private:
  struct InflateEnd {
    void operator()(z_stream* z) const;
  };
  struct FreeDeflate {
    void operator()(libdeflate_decompressor* d) const;
  };
  std::unique_ptr<libdeflate_decompressor, FreeDeflate> deflater_;
  std::unique_ptr<z_stream, InflateEnd> inflater_;
  std::vector<uint8_t> reversed_;
};

// Runs `items` items through `slots` buffers: fill(item, slot) on the calling thread in
// item order (false: the item needs no work), work(slot, worker) on helper threads
// (worker 1..helpers) or, with no helpers, on the calling thread (worker 0), and
// consume(item, slot) on the calling thread in item order. A slot is filled again only
// after its item was consumed. Stops at the first consume that returns false; work
// already started finishes before Run returns.
void RunInOrder(size_t items, size_t slots, size_t helpers, const std::function<bool(size_t, size_t)>& fill,
                const std::function<void(size_t, size_t)>& work, const std::function<bool(size_t, size_t)>& consume);

// Helper threads worth starting for `blocks` blocks of `blockBytes` decoded bytes each.
size_t HelpersFor(size_t blocks, uint64_t blockBytes);

}  // namespace px::tiff
