// The format plug-in host: registration, the read, write and test routines of plug-in
// rows, and the callbacks a library calls back through.

#include "codecs/plugins/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/text.h"
#include "codecs/metadata/exif.h"
#include "codecs/plugins/plugin_abi.h"
#include "codecs/plugins/raw_metadata.h"
#include "codecs/plugins/stream_views.h"

namespace px {

namespace fs = std::filesystem;

namespace {

// Compared with a library's file name to single out the RAW library, whose preview is asked for
// with "-e" when a thumbnail is wanted, and looked for by this name in the folders
// RegisterRawPlugin searches.
constexpr const char* kRawLibraryName = "dcrawlib.so";
// Caps the format count a library reports, so a count of 1000 registers 256 formats and a negative
// count registers none.
constexpr int kMaxFormatsPerLibrary = 256;

struct TPluginLibrary {
  void* handle = nullptr;
  fs::path path;
  std::string fileName;
  bool usesCdecl = false;  // recorded only: x86-64 Linux has one calling convention
  // Libraries that are not thread-safe are entered by one thread at a time, whichever of
  // their formats is called: their unsafe state is rarely per format. Recursive, because
  // reading a library's embedded image file runs content detection, which may ask the
  // same library's test routine on the same thread.
  std::recursive_mutex lock;
  // Entry points resolved by OpenLibrary; a library is kept only when all nine are found, so none
  // of these is null once registered.
  PlxInitializeFn Initialize = nullptr;
  PlxFinalizeFn Finalize = nullptr;
  PlxSetCallBacksFn SetCallBacks = nullptr;
  PlxExecuteReadFn ExecuteRead = nullptr;
  PlxExecuteWriteFn ExecuteWrite = nullptr;
  PlxExecuteTryFn ExecuteTry = nullptr;
  PlxGetInfoFn GetInfo = nullptr;
  PlxSetInfoFn SetInfo = nullptr;
  PlxAddParameterFn AddParameter = nullptr;
};

// One per format a library offers.
struct TPxIOPlugin {
  // Shared by every format of the same library, so the library and its lock live as long as any of
  // its formats or any registry row that captured one.
  std::shared_ptr<TPluginLibrary> library;
  int formatIndex = 0;
  int fileType = 0;
  // The PLX_CAN_* bits read at registration; they decide which routines MakeRow installs and
  // whether calls are serialised.
  int32_t capabilities = 0;
  bool ThreadSafe() const { return (capabilities & PLX_THREAD_SAFE) != 0; }
};

// Guarded by its own mutex; registration, unloading and counting lock it, while the read, write
// and test routines reach their record through the captured shared pointer instead.
struct PluginList {
  std::mutex mutex;
  std::vector<std::shared_ptr<TPxIOPlugin>> records;
};
PluginList& Plugins() {
  static PluginList list;
  return list;
}

// ---- calling a library ----

std::unique_lock<std::recursive_mutex> Enter(const TPxIOPlugin& plugin) {
  // A thread-safe format gets a lock that owns nothing; any other takes its library's recursive
  // mutex, held until the returned lock leaves the caller's scope.
  return plugin.ThreadSafe() ? std::unique_lock<std::recursive_mutex>()
                             : std::unique_lock<std::recursive_mutex>(plugin.library->lock);
}

class Context {
 public:
  // One library context per call, made for this format's index; ctx_ may be null when the library
  // refuses, which callers check through operator bool before using it.
  explicit Context(const TPxIOPlugin& plugin) : lib_(*plugin.library), ctx_(lib_.Initialize(plugin.formatIndex)) {}
  ~Context() {
    // Finalize runs only for a context that was created, also when the caller leaves early on a
    // failure.
    if (ctx_) lib_.Finalize(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  explicit operator bool() const { return ctx_ != nullptr; }
  void* get() const { return ctx_; }
  // Null when the library lacks the item, so each caller tests the pointer before reading the
  // value.
  const int32_t* Int(int item) const { return static_cast<const int32_t*>(lib_.GetInfo(ctx_, item)); }
  const void* Pointer(int item) const { return lib_.GetInfo(ctx_, item); }

 private:
  const TPluginLibrary& lib_;
  void* ctx_;
};

// Absent items read as empty text; a text with no terminating zero within 4096 bytes is cut there.
std::string InfoText(const void* value) {
  if (!value) return "";
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, 4096));
}

// What the callbacks reach through their user data.
struct CallbackData {
  // The test routine leaves progress and params null, so the callbacks that need them answer 0 or
  // -1 there.
  TPxStream* stream = nullptr;
  TPxProgress* progress = nullptr;
  TIOParamsVals* params = nullptr;
  // Set by OnWrite on any failed write; PluginWrite reads it after ExecuteWrite to report the
  // failure.
  bool writeFailed = false;
};

CallbackData& Data(void* user) { return *static_cast<CallbackData*>(user); }

// No exception may cross into the library: every callback catches its own.
int32_t OnProgress(int32_t percent, void* user) {
  CallbackData& d = Data(user);
  // Without a progress object the library is never asked to stop.
  if (!d.progress) return 0;
  try {
    // A percentage outside the range is clamped, so 150 reports as 100 and -5 as 0.
    d.progress->Report(std::clamp(percent, 0, 100));
  } catch (...) {
  }
  // The abort flag is read even when Report threw, so an abort still reaches the library.
  return d.progress->Aborting() ? 1 : 0;
}

int64_t OnRead(void* buffer, int64_t count, void* user) {
  CallbackData& d = Data(user);
  // Zero is the end-of-data answer in the ABI, so a missing stream or a bad request looks like an
  // empty stream to the library.
  if (!d.stream || !buffer || count <= 0) return 0;
  try {
    return static_cast<int64_t>(d.stream->Read(buffer, static_cast<size_t>(count)));
  } catch (...) {
    return 0;
  }
}

int64_t OnWrite(const void* buffer, int64_t count, void* user) {
  CallbackData& d = Data(user);
  // An empty write is not a failure; a missing stream or buffer with bytes to write is.
  if (count <= 0) return 0;
  if (!d.stream || !buffer) {
    d.writeFailed = true;
    return 0;
  }
  try {
    d.stream->Write(buffer, static_cast<size_t>(count));
    // Success reports the whole count; the thrown case reports 0 and marks the write failed.
    return count;
  } catch (...) {
    d.writeFailed = true;
    return 0;
  }
}

void OnSetPosition(int64_t position, void* user) {
  CallbackData& d = Data(user);
  if (!d.stream) return;
  try {
    // A negative position is clamped to the start; a failed seek is not reported, as the callback
    // returns nothing.
    d.stream->Seek(std::max<int64_t>(position, 0));
  } catch (...) {
  }
}

int64_t OnGetPosition(void* user) {
  CallbackData& d = Data(user);
  return d.stream ? d.stream->Position() : 0;
}

int64_t OnGetSize(void* user) {
  CallbackData& d = Data(user);
  try {
    return d.stream ? d.stream->Size() : 0;
  } catch (...) {
    return 0;
  }
}

// Without parameters (the test routine) the answer is -1, meaning no parameter set.
int32_t OnGetParameter(const char* key, char* value, int32_t valueSize, void* user) {
  CallbackData& d = Data(user);
  if (!d.params || !key) return -1;
  try {
    const std::string text = d.params->GetFieldText(key);
    if (value && valueSize > 0) {
      // Room is kept for the terminating zero: text "abc" with valueSize 2 copies "a" and a zero
      // and returns 3, so the library can ask again with 4 bytes.
      const size_t n = std::min(text.size(), static_cast<size_t>(valueSize) - 1);
      std::memcpy(value, text.data(), n);
      value[n] = 0;
    }
    return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  } catch (...) {
    return -1;
  }
}

void OnSetParameter(const char* key, const char* value, void* user) {
  CallbackData& d = Data(user);
  if (!d.params || !key) return;
  try {
    // A null value is stored as empty text.
    d.params->SetFieldText(key, value ? value : "");
  } catch (...) {
  }
}

void InstallCallbacks(const TPluginLibrary& lib, const Context& ctx, CallbackData& data) {
  // The address of the caller's CallbackData becomes the user data of every callback, so it must
  // stay in place while the library runs.
  lib.SetCallBacks(ctx.get(), OnProgress, OnRead, OnWrite, OnSetPosition, OnGetPosition, OnGetSize, OnGetParameter,
                   OnSetParameter, &data);
}

// ---- pixels ----

// 16-bit samples travel most significant byte first; bitmaps hold them in machine order.
void SamplesToMachineOrder(TPxBitmap& bitmap) {
  // On a big-endian machine the most significant byte already comes first, so nothing changes.
  if constexpr (std::endian::native == std::endian::big) return;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.Scanline(y);
    // Swaps each byte pair of every row: bytes 12 34 (value 0x1234 sent most significant first)
    // become 34 12, the little-endian order.
    for (size_t i = 0; i + 1 < bitmap.RowLen(); i += 2) std::swap(p[i], p[i + 1]);
  }
}

void SwapRedBlue(TPxBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.Scanline(y);
    // Exchanges the first and third byte of each 3-byte pixel, turning the library's red, green,
    // blue into the bitmap's order; the same swap undoes itself when writing.
    for (int x = 0; x < bitmap.Width(); ++x, p += 3) std::swap(p[0], p[2]);
  }
}

bool Is16Bit(TPxPixelFormat f) { return f == px16g || f == pxRGB48; }

void CopyRows(const uint8_t* data, TPxBitmap& dst) {
  // The source stride is taken as the bitmap's row length, which must match the ABI's unpadded
  // rows: 10 pixels at 1 bit give 2 bytes per row.
  for (int y = 0; y < dst.Height(); ++y) std::memcpy(dst.Scanline(y), data + dst.RowLen() * static_cast<size_t>(y), dst.RowLen());
}

// Step 6 of the read: the library's rows into the bitmap, in its own pixel format when the
// caller keeps native formats, else px1g or px24RGB.
void TakePixels(const void* data, int width, int height, TPxPixelFormat format, bool native, TPxBitmap& bitmap,
                TPxProgress& progress) {
  const auto* rows = static_cast<const uint8_t*>(data);
  // Kept formats, and formats the program uses directly, are copied straight into the caller's
  // bitmap; every other format goes through a scratch bitmap below.
  if (native || format == px1g || format == px24RGB) {
    if (!bitmap.Allocate(width, height, format)) {
      progress.Fail("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
      return;
    }
    CopyRows(rows, bitmap);
    if (format == px24RGB) SwapRedBlue(bitmap);
    if (Is16Bit(format)) SamplesToMachineOrder(bitmap);
    return;
  }
  // The rows keep the library's format in scratch, with 16-bit byte order fixed first, and are
  // then converted into the caller's bitmap as px24RGB.
  TPxBitmap scratch;
  if (!scratch.Allocate(width, height, format)) {
    progress.Fail("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    return;
  }
  CopyRows(rows, scratch);
  if (Is16Bit(format)) SamplesToMachineOrder(scratch);
  if (!ConvertPixelFormat(scratch, bitmap, px24RGB)) progress.Fail("not enough memory to convert the image");
}

struct SampleLayout {
  int bits, samples;
};
// Indexed by the PLX pixel format number; entry 0 is the embedded-file case, and entry 8 gives 16
// bits times 3 samples for 48-bit RGB.
constexpr SampleLayout kLayouts[] = {
    {0, 0}, {1, 1}, {8, 1}, {8, 1}, {16, 1}, {8, 3}, {32, 1}, {8, 4}, {16, 3},
};

// Step 8: the library handed over a complete image file; it is read as any file would be.
void TakeEmbeddedFile(const void* data, int64_t size, TPxBitmap& bitmap, TIOParamsVals& params,
                      TPxProgress& progress) {
  if (size <= 0) {
    progress.Fail("the plug-in library returned an empty image file");
    return;
  }
  // A view over the bytes the context owns; it is read while the context is still alive in
  // ReadWithPlugin.
  TPxMemoryStream file = TPxMemoryStream::View({static_cast<const uint8_t*>(data), static_cast<size_t>(size)});
  // Checking the content first gives a clear error instead of a failed load of unknown data.
  if (DetectStreamFormat(file) == ioUnknown) {
    progress.Fail("the plug-in library returned an image file of unknown format");
    return;
  }
  TPxBitmap loaded;
  // Loading into a local bitmap leaves the caller's bitmap untouched if the embedded file fails.
  TImageIO scratch(&loaded);
  scratch.Params = params;  // the caller's options (scale, orientation) apply to the embedded file
  scratch.NativePixelFormat = params.IsNativePixelFormat;
  scratch.LoadFromStream(file);
  if (scratch.Aborting) {
    progress.Fail(scratch.LastError.empty() ? "the embedded image could not be read" : scratch.LastError);
    return;
  }
  bitmap = std::move(loaded);
  // The embedded file's fields replace ours, except what says which file this is, and the
  // camera's metadata when the embedded image has none of its own.
  TIOParamsVals own = std::move(params);
  params = std::move(scratch.Params);
  params.FileType = own.FileType;
  params.FileName = own.FileName;
  if (!params.EXIF_HasExif && own.EXIF_HasExif) {
    for (const std::string& key : TIOParamsVals::Keys())
      if (key.size() > 5 && EqualsNoCase(key.substr(0, 5), "EXIF_")) params.SetFieldText(key, own.GetFieldText(key));
    params.EXIF_Tags = std::move(own.EXIF_Tags);
  }
}

// Steps 3 to 10 of the read routine.
void ReadWithPlugin(const TPxIOPlugin& plugin, TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
                    bool paramsOnly, TPxProgress& progress) {
  const TPluginLibrary& lib = *plugin.library;
  // Held for the whole read, including the embedded file's load, whose content detection may call
  // this library's test routine again on the same thread.
  const auto entered = Enter(plugin);
  // The library reads through this buffered wrapper, not the caller's stream directly.
  TPxBufferedReadStream buffered(stream);
  // Clears an abort left by an earlier operation, which OnProgress would otherwise pass to the
  // library as a stop request.
  progress.SetAborting(false);
  Context ctx(plugin);
  if (!ctx) {
    progress.Fail("the plug-in library could not start");
    return;
  }
  CallbackData data{&buffered, &progress, &params};
  InstallCallbacks(lib, ctx, data);

  // A file without a resolution of its own must not keep the previous image's.
  params.DpiX = params.DpiY = DefaultDPI;
  // The metadata step reads the stream before the library does; the seek then puts the library at
  // the start.
  if (const int32_t* metadata = ctx.Int(PLX_INFO_METADATA); metadata && *metadata) ReadRawMetadata(buffered, params);
  buffered.Seek(0);

  // -1 fills the information items only; 0 decodes pixels too.
  lib.ExecuteRead(ctx.get(), paramsOnly ? -1 : 0);
  const int32_t* widthItem = ctx.Int(PLX_INFO_WIDTH);
  const int32_t* heightItem = ctx.Int(PLX_INFO_HEIGHT);
  const int32_t* formatItem = ctx.Int(PLX_INFO_PIXEL_FORMAT);
  const void* pixels = ctx.Pointer(PLX_INFO_DATA);
  // Missing width, height or format read as 0, which the checks below treat as an empty image or
  // an embedded file.
  const int width = widthItem ? *widthItem : 0, height = heightItem ? *heightItem : 0;
  const int format = formatItem ? *formatItem : 0;
  params.Width = width;
  params.Height = height;
  // Without an original width, the original size is the reported size; an original width with no
  // original height takes the reported height.
  if (const int32_t* originalWidth = ctx.Int(PLX_INFO_ORIGINAL_WIDTH)) {
    const int32_t* originalHeight = ctx.Int(PLX_INFO_ORIGINAL_HEIGHT);
    params.OriginalWidth = *originalWidth;
    params.OriginalHeight = originalHeight ? *originalHeight : height;
  } else {
    params.OriginalWidth = width;
    params.OriginalHeight = height;
  }
  // Sample layout is set only for the eight bitmap formats; an embedded file (0) leaves the fields
  // as they were.
  if (format >= px1g && format <= pxRGB48) {
    params.BitsPerSample = kLayouts[format].bits;
    params.SamplesPerPixel = kLayouts[format].samples;
  }
  params.SetColorMap({});
  // An information-only read ends here, before any pixel data is needed.
  if (paramsOnly) return;

  if (!pixels) {
    progress.Fail("the plug-in library returned no image");
    return;
  }
  if (format == PLX_PIXELS_FILE) {
    const auto* size = static_cast<const int64_t*>(ctx.Pointer(PLX_INFO_DATA_SIZE));
    TakeEmbeddedFile(pixels, size ? *size : 0, bitmap, params, progress);
    return;
  }
  if (width <= 0 || height <= 0 || format < px1g || format > pxRGB48) {
    progress.Fail("the plug-in library returned an empty image");
    return;
  }
  TakePixels(pixels, width, height, static_cast<TPxPixelFormat>(format), params.IsNativePixelFormat, bitmap, progress);
  // Orientation is applied only to pixels taken from the library; an embedded file was loaded with
  // the caller's options already.
  if (params.EXIF_HasExif && params.EnableAdjustOrientation && !bitmap.IsEmpty())
    ApplyExifOrientation(bitmap, params.EXIF_Orientation);
}

// Restores a field when it leaves scope, also on an exception.
template <class T>
class Restore {
 public:
  // std::exchange stores the new value and keeps the old one, which the destructor puts back.
  Restore(T& field, T value) : field_(field), saved_(std::exchange(field, std::move(value))) {}
  ~Restore() { field_ = std::move(saved_); }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& field_;
  T saved_;
};

void PluginRead(const TPxIOPlugin& plugin, TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
                bool paramsOnly, TPxProgress& progress) {
  // A thumbnail is tried in up to three passes: the EXIF thumbnail from an information-only read,
  // then the RAW library's preview, then the full image.
  if (params.GetThumbnail && !paramsOnly) {
    // The EXIF thumbnail the metadata step finds, without decoding the image.
    params.EXIF_Bitmap.reset();
    {
      // Turned off so the nested read is an ordinary one; restored when the block ends.
      Restore<bool> off(params.GetThumbnail, false);
      TPxBitmap unused;
      ReadWithPlugin(plugin, stream, unused, params, true, progress);
    }
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
      bitmap = *params.EXIF_Bitmap;
      return;
    }
    // The RAW library hands out the camera's embedded preview when asked with "-e".
    if (plugin.library->fileName == kRawLibraryName) {
      {
        Restore<std::string> preview(params.RAW_ExtraParams, "-e");
        Restore<bool> off(params.GetThumbnail, false);
        ReadWithPlugin(plugin, stream, bitmap, params, false, progress);
      }
      // A preview that did not end in an abort is the result; an aborted one falls through to the
      // full read, whose ReadWithPlugin clears the abort flag again.
      if (!progress.Aborting()) return;
    }
    // The earlier passes have moved the caller's stream, so the full read starts from the
    // beginning.
    stream.Seek(0);
  }
  ReadWithPlugin(plugin, stream, bitmap, params, paramsOnly, progress);
}

void PluginWrite(const TPxIOPlugin& plugin, TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
                 TPxProgress& progress) {
  const TPluginLibrary& lib = *plugin.library;
  // The lock is taken before the context is created, so the whole write runs under it.
  const auto entered = Enter(plugin);
  Context ctx(plugin);
  if (!ctx) {
    progress.Fail("the plug-in library could not start");
    return;
  }
  CallbackData data{&stream, &progress, &params};
  InstallCallbacks(lib, ctx, data);
  progress.SetAborting(false);
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  const int32_t format = bitmap.PixelFormat() & 0x7F;
  lib.SetInfo(ctx.get(), PLX_INFO_WIDTH, &width);
  lib.SetInfo(ctx.get(), PLX_INFO_HEIGHT, &height);
  lib.SetInfo(ctx.get(), PLX_INFO_PIXEL_FORMAT, &format);
  // A copy, so the caller's bitmap keeps its own byte order while the library receives red first
  // and most significant bytes first.
  TPxBitmap packed(bitmap);  // rows already without padding; only the byte order changes
  if (packed.PixelFormat() == px24RGB) SwapRedBlue(packed);
  if (Is16Bit(packed.PixelFormat())) SamplesToMachineOrder(packed);  // the swap goes both ways
  // An empty bitmap hands the library a null data pointer.
  const void* rows = packed.IsEmpty() ? nullptr : packed.Scanline(0);
  lib.SetInfo(ctx.get(), PLX_INFO_DATA, rows);
  lib.ExecuteWrite(ctx.get());
  if (data.writeFailed) progress.Fail("the image could not be written");
}

bool PluginTest(const TPxIOPlugin& plugin, TPxStream& stream) {
  const TPluginLibrary& lib = *plugin.library;
  const auto entered = Enter(plugin);
  Context ctx(plugin);
  if (!ctx) return false;
  // No progress or parameters here: OnProgress never asks to stop and OnGetParameter answers -1.
  CallbackData data{&stream, nullptr, nullptr};
  InstallCallbacks(lib, ctx, data);
  return lib.ExecuteTry(ctx.get()) != 0;
}

// ---- registration ----

template <class Fn>
bool Lookup(void* handle, const char* name, Fn& out) {
  // The output is set even when the symbol is missing, leaving it null.
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

std::shared_ptr<TPluginLibrary> OpenLibrary(const fs::path& path) {
  // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
  // rather than during a call; RTLD_LOCAL keeps its symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto lib = std::make_shared<TPluginLibrary>();
  lib->handle = handle;
  lib->path = path;
  lib->fileName = path.filename().string();
  // Lookups stop at the first missing entry point; PLX_AddParameter is required though never
  // called.
  const bool complete = Lookup(handle, "PLX_ExecuteRead", lib->ExecuteRead) &&
                        Lookup(handle, "PLX_ExecuteWrite", lib->ExecuteWrite) &&
                        Lookup(handle, "PLX_ExecuteTry", lib->ExecuteTry) &&
                        Lookup(handle, "PLX_AddParameter", lib->AddParameter) &&
                        Lookup(handle, "PLX_SetCallBacks", lib->SetCallBacks) &&
                        Lookup(handle, "PLX_Initialize", lib->Initialize) &&
                        Lookup(handle, "PLX_Finalize", lib->Finalize) && Lookup(handle, "PLX_GetInfo", lib->GetInfo) &&
                        Lookup(handle, "PLX_SetInfo", lib->SetInfo);
  if (!complete) {
    dlclose(handle);
    return nullptr;
  }
  lib->usesCdecl = dlsym(handle, PLX_USE_CDECL_SYMBOL) != nullptr;
  return lib;
}

int FreePluginId() {
  // Starts past the ids already used by plug-ins and steps up while an id is still in the
  // registry, so each format gets an unused file type.
  int id = ioPluginFirst + FormatRegistry().PluginCount();
  while (FormatRegistry().Find(id)) ++id;
  return id;
}

TPxFileFormatInfo MakeRow(const std::shared_ptr<TPxIOPlugin>& plugin, std::string name, std::string extensions) {
  TPxFileFormatInfo row;
  row.FileType = plugin->fileType;
  row.FullName = std::move(name);
  row.Extensions = UpperAscii(extensions);
  row.Internal = false;
  row.OptionPages = 0;
  if (plugin->capabilities & PLX_CAN_READ) {
    // The lambdas hold the shared record, so a copied registry row keeps the plug-in and its
    // library alive.
    row.ReadRoutine = [plugin](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
      PluginRead(*plugin, s, b, p, paramsOnly, pr);
    };
    row.TestRoutine = [plugin](TPxStream& s) { return PluginTest(*plugin, s); };
  }
  // A format with neither capability bit still gets a row, with no routines.
  if (plugin->capabilities & PLX_CAN_WRITE) {
    row.WriteRoutine = [plugin](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) {
      PluginWrite(*plugin, s, b, p, pr);
    };
  }
  return row;
}

}  // namespace

fs::path ExecutableDirectory() {
  std::error_code ec;
  // Linux-specific: the link names the running executable; any error yields an empty path, which
  // callers treat as failure.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Returns the file type of the last format registered, or 0 when nothing was.
int RegisterFormatPlugin(const fs::path& library) {
  fs::path path = library;
  if (path.empty()) return 0;
  if (path.is_relative()) {
    // Never the working directory: a library planted where the user stands is not ours.
    const fs::path dir = ExecutableDirectory();
    if (dir.empty()) return 0;
    path = dir / path;
  }
  PluginList& list = Plugins();
  std::lock_guard<std::mutex> guard(list.mutex);
  const std::string fileName = path.filename().string();
  // Duplicates are judged by file name alone, so a library of the same name in another folder is
  // refused.
  for (const auto& record : list.records)
    if (record->library->fileName == fileName) return 0;

  std::shared_ptr<TPluginLibrary> lib = OpenLibrary(path);
  if (!lib) return 0;
  int formats = 0;
  // A context for format 0 is used only to ask how many formats the library offers.
  if (void* ctx = lib->Initialize(0)) {
    const auto* count = static_cast<const int32_t*>(lib->GetInfo(ctx, PLX_INFO_FORMAT_COUNT));
    formats = count ? std::clamp<int32_t>(*count, 0, kMaxFormatsPerLibrary) : 0;
    lib->Finalize(ctx);
  }
  int last = 0;
  for (int i = 0; i < formats; ++i) {
    auto record = std::make_shared<TPxIOPlugin>();
    record->library = lib;
    record->formatIndex = i;
    void* ctx = lib->Initialize(i);
    // A format whose context cannot be created is skipped and gets no row.
    if (!ctx) continue;
    const auto* caps = static_cast<const int32_t*>(lib->GetInfo(ctx, PLX_INFO_CAPABILITIES));
    record->capabilities = caps ? *caps : 0;
    std::string name = InfoText(lib->GetInfo(ctx, PLX_INFO_NAME));
    std::string extensions = InfoText(lib->GetInfo(ctx, PLX_INFO_EXTENSIONS));
    lib->Finalize(ctx);
    record->fileType = FreePluginId();
    FormatRegistry().Add(MakeRow(record, std::move(name), std::move(extensions)));
    list.records.push_back(record);
    last = record->fileType;
  }
  // With no format registered nothing refers to the handle, so the library is closed at once.
  if (last == 0) dlclose(lib->handle);
  return last;
}

void UnloadFormatPlugins() {
  PluginList& list = Plugins();
  std::lock_guard<std::mutex> guard(list.mutex);
  // Each library once, however many of its formats were registered.
  std::vector<std::shared_ptr<TPluginLibrary>> libraries;
  for (const auto& record : list.records) {
    FormatRegistry().Remove(record->fileType);
    if (std::find(libraries.begin(), libraries.end(), record->library) == libraries.end())
      libraries.push_back(record->library);
  }
  // Clearing the records drops the list's shares, so a use count of 1 below means only this vector
  // still holds the library.
  list.records.clear();
  // A library stays loaded while anything still holds one of its routines (a copied
  // registry row, say): unloading it then would leave that code dangling.
  for (auto& lib : libraries)
    if (lib.use_count() == 1) dlclose(lib->handle);
}

int RegisteredPluginFormats() {
  PluginList& list = Plugins();
  std::lock_guard<std::mutex> guard(list.mutex);
  // Counts formats, not libraries: one library may register many.
  return static_cast<int>(list.records.size());
}

int RegisterRawPlugin(const fs::path& executableDir) {
  // The built-in RAW row is removed first, so a plug-in row may take its place.
  FormatRegistry().Remove(ioRAW);
  SetCameraRawRecognizer(IsCameraRawStream);
  if (executableDir.empty()) return 0;
  // bin/ beside the executable in a build tree; the private library folder once installed.
  for (const fs::path& dir : {executableDir / "bin", (executableDir / PX_PLUGIN_DIR_FROM_BIN).lexically_normal()}) {
    std::error_code ec;
    if (fs::is_regular_file(dir / kRawLibraryName, ec)) return RegisterFormatPlugin(dir / kRawLibraryName);
  }
  return 0;
}

}  // namespace px
