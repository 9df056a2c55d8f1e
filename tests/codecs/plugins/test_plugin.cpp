// A format plug-in library built only for the tests. It offers two made-up formats:
//   0 "Test Pixels" (TPX;TPXL): read, write and test; not thread-safe; asks the host for
//     metadata extraction.
//   1 "Test Shared" (TPS): read and test; thread-safe.
// File layout (little-endian): magic "TPX1" / "TPS1", u32 width, u32 height, u8 pixel
// format (plug-in numbering), 3 bytes zero, u32 payload length, payload (the rows as the
// interface carries them, or a whole image file for format 0), then optionally u32
// preview length and a preview image file, handed out for the "-e" request.
// RAW_ExtraParams words steer it: "-slow" sleeps in every call, "-orig" reports an
// original size twice the image size.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codecs/plugins/plugin_abi.h"

// Gives each entry point C linkage and default visibility, so the host can look the symbols up by
// their plain names in the shared library.
#define PLX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One per format index, created by PLX_Initialize and freed by PLX_Finalize. It holds the
// callbacks from PLX_SetCallBacks, the image fields that PLX_GetInfo hands out as pointers, and,
// for writing, the row pointer given through PLX_SetInfo.
struct Context {
  int32_t index = 0;
  PlxProgressFn progress = nullptr;
  PlxReadFn read = nullptr;
  PlxWriteFn write = nullptr;
  PlxSetPositionFn setPosition = nullptr;
  PlxGetPositionFn getPosition = nullptr;
  PlxGetSizeFn getSize = nullptr;
  PlxGetParameterFn getParameter = nullptr;
  PlxSetParameterFn setParameter = nullptr;
  void* user = nullptr;

  int32_t width = 0, height = 0, pixelFormat = 0, originalWidth = 0, originalHeight = 0;
  bool hasOriginal = false;
  std::vector<uint8_t> data;
  bool hasData = false;
  int64_t dataSize = 0;
  // count = 2 is reported as the format count, matching the two indices PLX_Initialize accepts.
  int32_t capabilities = 0, metadata = 0, count = 2;
  const void* writeRows = nullptr;
};

// Shared by every context and thread, so the tests can see whether the host ever ran two calls
// into this library at once.
std::atomic<int> g_active{0};
std::atomic<int> g_maxActive{0};

// Counts the calls running at once.
struct Busy {
  Busy() {
    const int now = ++g_active;
    int seen = g_maxActive.load();
    // On failure compare_exchange_weak reloads `seen`, so the loop ends once the stored maximum is
    // at least `now`; with now 3 and seen 2, it stores 3.
    while (now > seen && !g_maxActive.compare_exchange_weak(seen, now)) {
    }
  }
  ~Busy() { --g_active; }
};

const char* Magic(int index) { return index == 0 ? "TPX1" : "TPS1"; }

// The callback returns the full length. A result of 8 or more means the value was cut, so it asks
// again with n + 1 bytes; a 303-character title gives n = 303 and a 304-byte buffer. A negative
// result gives an empty string.
std::string Parameter(Context& c, const char* key) {
  if (!c.getParameter) return "";
  char small[8];
  const int32_t n = c.getParameter(key, small, sizeof small, c.user);
  if (n < 0) return "";
  if (n < static_cast<int32_t>(sizeof small)) return small;
  std::vector<char> big(static_cast<size_t>(n) + 1);
  c.getParameter(key, big.data(), static_cast<int32_t>(big.size()), c.user);
  return std::string(big.data());
}

// Pads both sides with spaces so only whole words match; "-mine" does not count as "-e".
bool Has(const std::string& words, const char* word) {
  const std::string w = std::string(" ") + word + " ";
  return (" " + words + " ").find(w) != std::string::npos;
}

// A short read counts as failure; the callers then return without setting hasData.
bool ReadExactly(Context& c, void* dst, int64_t n) {
  return c.read(dst, n, c.user) == n;
}

// Little-endian; the top byte is cast to unsigned before the shift into bit 31.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Bits per pixel by the plug-in's format number; 0, the whole-file format, and unknown numbers
// give 0.
int BitsPerPixel(int format) {
  static const int bits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48};
  return format >= 0 && format <= 8 ? bits[format] : 0;
}

void Read(Context& c, bool paramsOnly) {
  const std::string extra = Parameter(c, "RAW_ExtraParams");
  if (Has(extra, "-slow")) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The parameter callbacks: a value read (long ones in two steps) and values set.
  const std::string title = Parameter(c, "PDF_Title");
  // Read once into 8 bytes with no retry, so TIFF_PageName receives the cut value, seven
  // characters and the terminator.
  char cut[8] = {};
  if (c.getParameter) c.getParameter("PDF_Title", cut, sizeof cut, c.user);
  if (c.setParameter) {
    c.setParameter("TIFF_DocumentName", title.c_str(), c.user);
    c.setParameter("TIFF_PageName", cut, c.user);
    c.setParameter("RAW_Camera", ("Test camera " + Parameter(c, "RAW_Gamma")).c_str(), c.user);
  }
  // Rewinds first, because the stream may stand anywhere when the host calls in.
  c.setPosition(0, c.user);
  uint8_t header[20];
  if (!ReadExactly(c, header, sizeof header) || std::memcmp(header, Magic(c.index), 4) != 0) return;
  c.width = static_cast<int32_t>(U32(header + 4));
  c.height = static_cast<int32_t>(U32(header + 8));
  c.pixelFormat = header[12];
  const uint32_t payload = U32(header + 16);
  if (Has(extra, "-orig")) {
    c.hasOriginal = true;
    c.originalWidth = c.width * 2;
    c.originalHeight = c.height * 2;
  }
  // The preview length sits at 20 + payload. pixelFormat 0 makes the data a whole image file. If
  // the length cannot be read, the function returns before any data is set, and the read yields
  // nothing.
  if (Has(extra, "-e")) {
    // The preview after the payload, as a complete image file.
    c.setPosition(20 + payload, c.user);
    uint8_t len[4];
    if (!ReadExactly(c, len, 4)) return;
    c.pixelFormat = 0;
    if (paramsOnly) return;
    c.data.resize(U32(len));
    if (!ReadExactly(c, c.data.data(), static_cast<int64_t>(c.data.size()))) return;
    c.dataSize = static_cast<int64_t>(c.data.size());
    c.hasData = true;
    return;
  }
  if (paramsOnly) return;
  // A nonzero progress result means stop. It is checked at 0 and 50, before the data is marked
  // present.
  if (c.progress && c.progress(0, c.user)) return;
  c.data.resize(payload);
  if (!ReadExactly(c, c.data.data(), payload)) return;
  if (c.progress && c.progress(50, c.user)) return;
  // Rejects a payload shorter than the rows need. For 100 x 100 in format 5, each row is
  // (100·24+7)/8 = 300 bytes, so 30000 bytes are needed and 10 fail. Format 0 skips the check.
  if (c.pixelFormat != 0 && payload < static_cast<uint64_t>((int64_t{c.width} * BitsPerPixel(c.pixelFormat) + 7) / 8) * c.height)
    return;
  c.dataSize = payload;
  c.hasData = true;
  if (c.progress) c.progress(100, c.user);
}

void Write(Context& c) {
  // Rows are rounded up to whole bytes. At 16 pixels wide in format 1, each row is (16+7)/8 = 2
  // bytes, so two rows make a 4-byte payload.
  const int64_t rowBytes = (int64_t{c.width} * BitsPerPixel(c.pixelFormat) + 7) / 8;
  const uint32_t payload = static_cast<uint32_t>(rowBytes * c.height);
  // The magic is always "TPX1", since only format 0 is given the write capability.
  uint8_t header[20] = {'T', 'P', 'X', '1'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(4, static_cast<uint32_t>(c.width));
  put32(8, static_cast<uint32_t>(c.height));
  header[12] = static_cast<uint8_t>(c.pixelFormat);
  put32(16, payload);
  c.write(header, sizeof header, c.user);
  // Rows go out only if the host has passed a pointer through PLX_SetInfo; they are read as
  // payload contiguous bytes.
  if (c.writeRows && payload) c.write(c.writeRows, payload, c.user);
  if (c.progress) c.progress(100, c.user);
}

}  // namespace

#ifndef PX_TEST_PLUGIN_NO_CDECL
// Left out under PX_TEST_PLUGIN_NO_CDECL to build the variant without the calling-convention
// marker.
PLX_EXPORT int32_t PLX_UseCDECL(void) { return 1; }
#endif

// Indices other than 0 and 1 give null. Format 0 can read and write and asks for metadata
// extraction; format 1 can read and is marked thread-safe.
PLX_EXPORT void* PLX_Initialize(int32_t index) {
  if (index < 0 || index > 1) return nullptr;
  auto* c = new Context;
  c->index = index;
  c->capabilities = index == 0 ? (PLX_CAN_READ | PLX_CAN_WRITE) : (PLX_CAN_READ | PLX_THREAD_SAFE);
  c->metadata = index == 0 ? 1 : 0;
  return c;
}

PLX_EXPORT void PLX_Finalize(void* ctx) { delete static_cast<Context*>(ctx); }

PLX_EXPORT void PLX_SetCallBacks(void* ctx, PlxProgressFn progress, PlxReadFn read, PlxWriteFn write,
                                 PlxSetPositionFn setPosition, PlxGetPositionFn getPosition, PlxGetSizeFn getSize,
                                 PlxGetParameterFn getParameter, PlxSetParameterFn setParameter, void* user) {
  auto* c = static_cast<Context*>(ctx);
  c->progress = progress;
  c->read = read;
  c->write = write;
  c->setPosition = setPosition;
  c->getPosition = getPosition;
  c->getSize = getSize;
  c->getParameter = getParameter;
  c->setParameter = setParameter;
  c->user = user;
}

// Busy spans each execute call, so the concurrency count covers reads, writes and tests.
PLX_EXPORT void PLX_ExecuteRead(void* ctx, int32_t paramsOnly) {
  Busy busy;
  Read(*static_cast<Context*>(ctx), paramsOnly != 0);
}

PLX_EXPORT void PLX_ExecuteWrite(void* ctx) {
  Busy busy;
  Write(*static_cast<Context*>(ctx));
}

// Reads the magic from wherever the host positioned the stream and does not seek back.
PLX_EXPORT int32_t PLX_ExecuteTry(void* ctx) {
  Busy busy;
  auto* c = static_cast<Context*>(ctx);
  char magic[4];
  return c->read(magic, 4, c->user) == 4 && std::memcmp(magic, Magic(c->index), 4) == 0 ? 1 : 0;
}

// Returns pointers into the context, or string literals. Data items stay null until a read has set
// hasData; original sizes stay null unless "-orig" was seen.
PLX_EXPORT const void* PLX_GetInfo(void* ctx, int32_t item) {
  auto* c = static_cast<Context*>(ctx);
  switch (item) {
    case PLX_INFO_WIDTH: return &c->width;
    case PLX_INFO_HEIGHT: return &c->height;
    case PLX_INFO_PIXEL_FORMAT: return &c->pixelFormat;
    case PLX_INFO_DATA: return c->hasData ? c->data.data() : nullptr;
    case PLX_INFO_DATA_SIZE: return c->hasData ? &c->dataSize : nullptr;
    case PLX_INFO_ORIGINAL_WIDTH: return c->hasOriginal ? &c->originalWidth : nullptr;
    case PLX_INFO_ORIGINAL_HEIGHT: return c->hasOriginal ? &c->originalHeight : nullptr;
    case PLX_INFO_CAPABILITIES: return &c->capabilities;
    case PLX_INFO_NAME: return c->index == 0 ? "Test Pixels" : "Test Shared";
    case PLX_INFO_EXTENSIONS: return c->index == 0 ? "tpx;TPXL" : "TPS";
    case PLX_INFO_METADATA: return &c->metadata;
    case PLX_INFO_FORMAT_COUNT: return &c->count;
    default: return nullptr;
  }
}

// Width, height and format must point at an int32. The data pointer is stored as given, not
// copied, and is used by the next PLX_ExecuteWrite.
PLX_EXPORT void PLX_SetInfo(void* ctx, int32_t item, const void* value) {
  auto* c = static_cast<Context*>(ctx);
  switch (item) {
    case PLX_INFO_WIDTH: c->width = *static_cast<const int32_t*>(value); break;
    case PLX_INFO_HEIGHT: c->height = *static_cast<const int32_t*>(value); break;
    case PLX_INFO_PIXEL_FORMAT: c->pixelFormat = *static_cast<const int32_t*>(value); break;
    case PLX_INFO_DATA: c->writeRows = value; break;
    default: break;
  }
}

#ifndef PX_TEST_PLUGIN_INCOMPLETE
// Left out under PX_TEST_PLUGIN_INCOMPLETE, giving the variant that the host tests expect to be
// refused.
PLX_EXPORT void PLX_AddParameter(void*, const char*) {}
#endif

// For the tests: the most calls seen running at once, and a reset.
PLX_EXPORT int32_t TestPlugin_MaxActive(void) { return g_maxActive.load(); }
// Resets only the maximum; g_active keeps counting calls still running.
PLX_EXPORT void TestPlugin_Reset(void) { g_maxActive = 0; }
