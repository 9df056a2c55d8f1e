/*
 * Supports TIFF block decoding with three pieces. A reusable zero-filled byte buffer only ever
 * grows. A decompressor keeps its libdeflate and zlib states from one block to the next.
 * RunInOrder spreads per-block work over helper threads while the caller fills and consumes blocks
 * strictly in item order. HelpersFor picks the helper count, and zero makes RunInOrder do
 * everything on the calling thread.
 */
#include "codecs/tiff/tiff_blocks.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "codecs/ccitt/ccitt.h"
#include "codecs/io/large_block.h"
#include "codecs/packbits/packbits.h"

namespace px::tiff {

uint8_t* ByteBuffer::Reserve(size_t n) {
  // Reserve only grows. A request that fits returns the current block with its old contents, while
  // a larger one discards them.
  if (n > capacity_) {
    // Freeing first means the old and new blocks never exist together. capacity_ is zeroed before
    // allocating, so a throw leaves an empty buffer.
    data_.reset();
    capacity_ = 0;
    const TPxZeroedBlock block = AllocateZeroedBlock(n, size_t{256} << 10);
    if (!block.data) throw std::bad_alloc();
    data_ = std::unique_ptr<uint8_t[], Free>(block.data, Free{block.mapped});
    capacity_ = n;
  }
  return data_.get();
}

void ByteBuffer::Free::operator()(uint8_t* p) const { FreeZeroedBlock(p, mapped); }

void Decompressor::InflateEnd::operator()(z_stream* z) const {
  inflateEnd(z);
  delete z;
}

void Decompressor::FreeDeflate::operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }

Decompressor::Decompressor() = default;
Decompressor::~Decompressor() = default;

// Returns the bytes written to out and leaves error empty unless decoding failed; a missing LZW
// decoder yields 0 without an error.
size_t Decompressor::Run(int compression, int fillOrder, TPxTiffLzwDecoder lzw, std::span<const uint8_t> in,
                         std::span<uint8_t> out, std::string& error) {
  switch (compression) {
    case kLzw:
      return lzw ? lzw(in, out) : 0;
    case kDeflate:
    case kAdobeDeflate: {
      // A whole block inflates in one call, about twice as fast as zlib's streaming.
      if (!deflater_) deflater_.reset(libdeflate_alloc_decompressor());
      size_t inflated = 0;
      // Given a non-null size pointer, libdeflate accepts output shorter than out. Only damaged
      // data, or output larger than out, falls through to zlib.
      if (deflater_ && libdeflate_zlib_decompress(deflater_.get(), in.data(), in.size(), out.data(), out.size(), &inflated) ==
                           LIBDEFLATE_SUCCESS)
        return inflated;
      // Damaged data, or more than the block holds: zlib keeps what decodes before the
      // damage.
      if (!inflater_) {
        auto z = std::make_unique<z_stream>();
        *z = z_stream{};
        if (inflateInit(z.get()) != Z_OK) {
          error = "cannot start inflating";
          return 0;
        }
        inflater_.reset(z.release());
      } else {
        inflateReset(inflater_.get());
      }
      z_stream& z = *inflater_;
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT32_MAX));
      int rc = Z_OK;
      while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_NO_FLUSH);
      const size_t written = out.size() - z.avail_out;
      if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) error = std::string("deflate data: ") + (z.msg ? z.msg : "damaged");
      return written;
    }
    case kPackBits: {
      if (fillOrder == 2) {
        // Fill order 2 stores bits least significant first. They are reversed on a copy because
        // the input span is read-only.
        reversed_.assign(in.begin(), in.end());
        ReverseBitsInPlace(reversed_);
        return packbits::Decode(reversed_, out).written;
      }
      return packbits::Decode(in, out).written;
    }
    case kNone: {
      const size_t n = std::min(in.size(), out.size());
      if (n) std::memcpy(out.data(), in.data(), n);  // an empty strip has no buffer at all
      return n;
    }
    default:
      error = "unsupported compression " + std::to_string(compression);
      return 0;
  }
}

size_t HelpersFor(size_t blocks, uint64_t blockBytes) {
  // Below about a megabyte in all, starting threads costs more than they save.
  constexpr uint64_t kWorthThreads = uint64_t{1} << 20;
  // Example: 10 blocks of 200 KiB make about 2 MB, and on 4 cores that gives min(4, 10, 8) = 4
  // helpers. 3 blocks of 100 KiB get none.
  if (blocks < 2 || blocks * blockBytes < kWorthThreads) return 0;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return cores < 2 ? 0 : std::min<size_t>({cores, blocks, 8});
}

// fill(item, slot) prepares a slot and says whether it needs work. work(slot, worker) runs on
// worker 0, the caller, or on a helper numbered from 1. consume takes items strictly in order, and
// returning false stops everything.
void RunInOrder(size_t items, size_t slots, size_t helpers, const std::function<bool(size_t, size_t)>& fill,
                const std::function<void(size_t, size_t)>& work, const std::function<bool(size_t, size_t)>& consume) {
  slots = std::max<size_t>(1, std::min(slots, items));
  if (helpers == 0 || slots == 1) {
    for (size_t i = 0; i < items; ++i) {
      if (fill(i, 0)) work(0, 0);
      if (!consume(i, 0)) return;
    }
    return;
  }

  std::mutex mutex;
  std::condition_variable wake, done;
  std::deque<size_t> queue;          // filled slots waiting for a helper
  std::vector<char> ready(slots, 0);  // per slot: its item is worked on
  std::exception_ptr failure;         // the first exception a helper met
  bool stop = false;

  std::vector<std::thread> threads;
  // Whatever happens on this thread, the helpers are stopped and joined before the
  // slots they work on go away.
  struct Joiner {
    std::mutex& m;
    std::condition_variable& wake;
    bool& stop;
    std::deque<size_t>& queue;
    std::vector<std::thread>& threads;
    ~Joiner() {
      {
        std::lock_guard lock(m);
        stop = true;
        queue.clear();
      }
      wake.notify_all();
      for (auto& t : threads) t.join();
    }
  } joiner{mutex, wake, stop, queue, threads};

  threads.reserve(helpers);
  for (size_t w = 1; w <= helpers; ++w) {
    threads.emplace_back([&, w] {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) return;
        const size_t slot = queue.front();
        queue.pop_front();
        lock.unlock();
        try {
          work(slot, w);
        } catch (...) {
          lock.lock();
          if (!failure) failure = std::current_exception();
          lock.unlock();
        }
        lock.lock();
        ready[slot] = 1;
        done.notify_all();
      }
    });
  }

  size_t filled = 0;
  for (size_t i = 0; i < items; ++i) {
    // At most slots items are in flight. Item i + slots reuses slot i % slots, so it is filled
    // only after item i was consumed: with 3 slots, item 3 takes slot 0 once item 0 is done.
    while (filled < items && filled < i + slots) {
      const size_t slot = filled % slots;
      const bool needsWork = fill(filled, slot);
      {
        std::lock_guard lock(mutex);
        ready[slot] = needsWork ? 0 : 1;
        if (needsWork) queue.push_back(slot);
      }
      if (needsWork) wake.notify_one();
      ++filled;
    }
    const size_t slot = i % slots;
    {
      std::unique_lock lock(mutex);
      // The wait also ends on any helper failure, even one for a later slot, and that failure is
      // rethrown here on the caller's thread.
      done.wait(lock, [&] { return ready[slot] != 0 || failure; });
      if (failure) std::rethrow_exception(failure);
    }
    if (!consume(i, slot)) return;
  }
}

}  // namespace px::tiff
