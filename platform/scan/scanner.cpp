/*
 * Drives scanners through the SANE library. One TSaneLibrary owns the library's init state, and
 * its mutex serialises use of it. ListScanDevices restarts the library before it lists devices.
 * TScanJob::Run holds the same mutex for a whole scan, so listings and scans never overlap. Run
 * opens the device, applies the queued options, reads every frame of a page into memory and hands
 * the frames to Assemble, which builds the TPxBitmap. Cancel does not take the library mutex. It
 * reaches the open handle through handle_, which Run sets and clears under handleMutex_.
 */
#include "platform/scan/scanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstring>
#include <optional>

namespace px::platform {

namespace {

// The library state: started on first use, restarted by a device listing, ended at exit.
struct TSaneLibrary {
  std::mutex mutex;
  bool started = false;

  void Start() {
    if (started) return;
    SANE_Int version = 0;
    // A failed init leaves started false, so the next Start tries again.
    started = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  }
  void Stop() {
    if (started) sane_exit();
    started = false;
  }
  ~TSaneLibrary() { Stop(); }
};

// A function-local static, so its destructor calls sane_exit at program exit if the library is
// still started.
TSaneLibrary& Sane() {
  static TSaneLibrary library;
  return library;
}

// The library owns the array only until its next listing or exit, so every entry is copied, and
// null fields become empty strings.
std::vector<TScanDevice> CopyDevices() {
  std::vector<TScanDevice> out;
  const SANE_Device** list = nullptr;
  if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  for (int i = 0; list[i]; ++i)
    out.push_back({text(list[i]->name), text(list[i]->vendor), text(list[i]->model), text(list[i]->type)});
  return out;
}

TScanStatus StatusOf(SANE_Status s) {
  switch (s) {
    case SANE_STATUS_GOOD: return TScanStatus::Ok;
    case SANE_STATUS_CANCELLED: return TScanStatus::Cancelled;
    case SANE_STATUS_DEVICE_BUSY: return TScanStatus::DeviceBusy;
    case SANE_STATUS_INVAL: return TScanStatus::NoDevice;  // sane_open: no such device
    default: return TScanStatus::Failed;
  }
}

// Option 0 holds the number of options, so the search starts at 1.
std::optional<int> FindOption(SANE_Handle h, const std::string& name) {
  SANE_Int count = 0;
  if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return std::nullopt;
  for (int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
    if (d && d->name && name == d->name) return i;
  }
  return std::nullopt;
}

// Options that are unknown, inactive or read-only are skipped, and so is a failing status from the
// device. A boolean is true for true, 1 or yes. stoi and stod read a numeric prefix, so "300dpi"
// sets 300, while a non-number throws. A string must fit the option's size together with its
// terminator.
void ApplyOption(SANE_Handle h, const std::string& name, const std::string& value) {
  const std::optional<int> index = FindOption(h, name);
  if (!index) return;
  const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, *index);
  if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return;
  try {
    switch (d->type) {
      case SANE_TYPE_BOOL: {
        SANE_Bool b = (value == "true" || value == "1" || value == "yes") ? SANE_TRUE : SANE_FALSE;
        sane_control_option(h, *index, SANE_ACTION_SET_VALUE, &b, nullptr);
        break;
      }
      case SANE_TYPE_INT: {
        SANE_Int v = std::stoi(value);
        sane_control_option(h, *index, SANE_ACTION_SET_VALUE, &v, nullptr);
        break;
      }
      case SANE_TYPE_FIXED: {
        SANE_Fixed v = SANE_FIX(std::stod(value));
        sane_control_option(h, *index, SANE_ACTION_SET_VALUE, &v, nullptr);
        break;
      }
      case SANE_TYPE_STRING: {
        if (value.size() + 1 > static_cast<size_t>(d->size)) return;
        std::vector<char> text(d->size, '\0');
        std::memcpy(text.data(), value.c_str(), value.size());
        sane_control_option(h, *index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
        break;
      }
      default: break;
    }
  } catch (const std::exception&) {
    // not a number: left at the device's value
  }
}

// Yields 0 when the option is missing, is not a single word, cannot be read, or is neither
// fixed-point nor integer.
double Resolution(SANE_Handle h) {
  const std::optional<int> index = FindOption(h, SANE_NAME_SCAN_RESOLUTION);
  if (!index) return 0;
  const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, *index);
  if (d->size != sizeof(SANE_Word)) return 0;
  SANE_Word v = 0;
  if (sane_control_option(h, *index, SANE_ACTION_GET_VALUE, &v, nullptr) != SANE_STATUS_GOOD) return 0;
  return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(v) : d->type == SANE_TYPE_INT ? v : 0;
}

struct TFrame {
  SANE_Parameters params{};
  std::vector<uint8_t> data;
  // Counts the complete lines held, capped at the announced count when there is one: 250 bytes at
  // 100 bytes per line make 2 lines. Run refuses frames whose bytes_per_line is not positive.
  int Lines() const {
    const int complete = static_cast<int>(data.size() / static_cast<size_t>(params.bytes_per_line));
    return params.lines > 0 ? std::min(params.lines, complete) : complete;
  }
};

// One sample of pixel x, channel c (of `channels` per pixel) in a row, scaled to 0..65535.
unsigned Sample(const uint8_t* row, int x, int c, int channels, int depth) {
  // i counts samples. At depth 1 it selects a bit, most significant first. Depth 8 scales by 257,
  // so 255 becomes 65535. Depth 16 is copied in host byte order.
  const size_t i = static_cast<size_t>(x) * channels + c;
  switch (depth) {
    case 1: return (row[i >> 3] >> (7 - (i & 7)) & 1) ? 65535u : 0u;
    case 8: return row[i] * 257u;
    default: {
      uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);
      return v;
    }
  }
}

// The frames of one page as a bitmap; an empty string when it worked, else why not.
std::string Assemble(const std::vector<TFrame>& frames, TPxBitmap& out) {
  // Run calls this only after a frame was read to its end, so frames is never empty here.
  const SANE_Parameters& first = frames.front().params;
  const int depth = first.depth;
  if (depth != 1 && depth != 8 && depth != 16) return "the scanner delivers " + std::to_string(depth) + "-bit samples";
  const int width = first.pixels_per_line;
  const bool gray = first.format == SANE_FRAME_GRAY;
  const bool interleaved = first.format == SANE_FRAME_RGB;
  const int channels = interleaved ? 3 : 1;
  int height = 0;
  const TFrame* planes[3] = {};  // red, green, blue
  // Gray and interleaved RGB arrive as one frame, which serves as all three planes. Separate red,
  // green and blue frames each fill their own slot, frames that do not match are skipped, and the
  // height is that of the shortest plane.
  if (gray || interleaved) {
    height = frames.front().Lines();
    planes[0] = planes[1] = planes[2] = &frames.front();
  } else {
    height = -1;
    for (const TFrame& f : frames) {
      const int slot = f.params.format - SANE_FRAME_RED;
      if (slot < 0 || slot > 2 || f.params.depth != depth || f.params.pixels_per_line != width) continue;
      planes[slot] = &f;
      height = height < 0 ? f.Lines() : std::min(height, f.Lines());
    }
    if (!planes[0] || !planes[1] || !planes[2]) return "the scanner did not deliver all three colours";
  }
  // The check uses 64-bit arithmetic. Width 100 in RGB at 8 bits needs 300 bytes per line.
  for (const TFrame* p : planes)
    if (static_cast<int64_t>(p->params.bytes_per_line) * 8 < static_cast<int64_t>(width) * channels * depth)
      return "the scanner's line length does not fit its width";
  if (width <= 0 || height <= 0) return "the scanner delivered no image";

  // Colour at depth 1 or 8 becomes 24-bit RGB that keeps the top byte of each sample.
  TPxPixelFormat format = gray ? (depth == 1 ? px1g : depth == 8 ? px8g : px16g) : (depth == 16 ? pxRGB48 : px24RGB);
  if (!out.Allocate(width, height, format)) return "the scanned image is too large";
  for (int y = 0; y < height; ++y) {
    const uint8_t* rows[3];
    for (int c = 0; c < 3; ++c) rows[c] = planes[c]->data.data() + static_cast<size_t>(y) * planes[c]->params.bytes_per_line;
    uint8_t* dst = out.Scanline(y);
    if (gray) {
      // SANE's line art has 1 = black; ours has 1 = white.
      if (depth == 1)
        for (size_t i = 0; i < out.RowLen(); ++i) dst[i] = static_cast<uint8_t>(~rows[0][i]);
      else
        std::memcpy(dst, rows[0], out.RowLen());
      continue;
    }
    for (int x = 0; x < width; ++x) {
      unsigned rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = Sample(rows[c], x, interleaved ? c : 0, channels, depth);
      if (format == pxRGB48) {
        const uint16_t v[3] = {static_cast<uint16_t>(rgb[0]), static_cast<uint16_t>(rgb[1]), static_cast<uint16_t>(rgb[2])};
        std::memcpy(dst + 6 * x, v, 6);
      } else {
        // px24RGB pixels are stored blue, green, red.
        dst[3 * x] = static_cast<uint8_t>(rgb[2] >> 8);
        dst[3 * x + 1] = static_cast<uint8_t>(rgb[1] >> 8);
        dst[3 * x + 2] = static_cast<uint8_t>(rgb[0] >> 8);
      }
    }
  }
  return {};
}

}  // namespace

// Gives "Vendor Model (name)", leaves out empty parts, and falls back to the bare name when both
// vendor and model are empty.
std::string TScanDevice::Label() const {
  std::string label = vendor;
  if (!model.empty()) label += (label.empty() ? "" : " ") + model;
  return label.empty() ? name : label + " (" + name + ")";
}

TScanListResult ListScanDevices() {
  TScanListResult result;
  TSaneLibrary& sane = Sane();
  std::lock_guard lock(sane.mutex);
  // The restart happens under the mutex, so no scan is running while the library re-initialises.
  sane.Stop();
  sane.Start();
  if (!sane.started) {
    result.message = "the scanner library could not be started";
    return result;
  }
  result.devices = CopyDevices();
  result.status = result.devices.empty() ? TScanStatus::NoDevice : TScanStatus::Ok;
  if (result.devices.empty()) result.message = "no scanner was found";
  return result;
}

TScanJob::TScanJob(std::string device) : device_(std::move(device)) {}
TScanJob::~TScanJob() = default;

void TScanJob::SetOption(std::string name, std::string value) { options_.emplace_back(std::move(name), std::move(value)); }

void TScanJob::Cancel() {
  // The flag is set before handleMutex_ is taken, so a scan stops at its next frame check even
  // before a handle exists. An open handle also gets sane_cancel, which ends its pending read.
  cancelled_ = true;
  std::lock_guard lock(handleMutex_);
  if (handle_) sane_cancel(static_cast<SANE_Handle>(handle_));
}

TScanResult TScanJob::Run(const std::function<void(int)>& progress) {
  TScanResult result;
  TSaneLibrary& sane = Sane();
  std::lock_guard lock(sane.mutex);
  sane.Start();
  std::string device = device_;
  if (device.empty()) {
    const std::vector<TScanDevice> devices = sane.started ? CopyDevices() : std::vector<TScanDevice>{};
    if (devices.empty()) {
      result.status = TScanStatus::NoDevice;
      result.message = "no scanner was found";
      return result;
    }
    // The first listed device is used, and device_ is left empty.
    device = devices.front().name;
  }
  SANE_Handle h = nullptr;
  if (const SANE_Status s = sane_open(device.c_str(), &h); s != SANE_STATUS_GOOD) {
    result.status = StatusOf(s);
    // INVAL from sane_open is reported as a missing scanner. Other failures carry the library's
    // own message.
    result.message = result.status == TScanStatus::NoDevice ? "the scanner " + device + " is not there"
                                                           : sane_strstatus(s);
    return result;
  }
  {
    std::lock_guard hl(handleMutex_);
    handle_ = h;
  }
  for (const auto& [name, value] : options_) ApplyOption(h, name, value);

  std::vector<TFrame> frames;
  SANE_Status status = SANE_STATUS_GOOD;
  std::vector<uint8_t> chunk(64 * 1024);
  const size_t limit = TPxBitmap::AllocationLimit();
  // Each pass reads one frame: sane_start, its parameters, then data until a read stops returning
  // good. EOF on a frame that is not the last turns back into good, so the next frame is fetched.
  // EOF on the last frame ends the loop, and that is the only way to succeed.
  while (status == SANE_STATUS_GOOD && !cancelled_) {
    status = sane_start(h);
    if (status != SANE_STATUS_GOOD) break;
    TFrame& frame = frames.emplace_back();
    status = sane_get_parameters(h, &frame.params);
    if (status != SANE_STATUS_GOOD) break;
    if (frame.params.bytes_per_line <= 0) {
      status = SANE_STATUS_INVAL;
      break;
    }
    // Three-pass scanners send three frames; the percentage covers all of them.
    const int passes = (frame.params.format >= SANE_FRAME_RED && frame.params.format <= SANE_FRAME_BLUE) ? 3 : 1;
    // -1 marks an unknown line count. The limit applies both to the announced size and to the
    // bytes actually gathered.
    const int64_t expected = frame.params.lines > 0 ? int64_t{frame.params.bytes_per_line} * frame.params.lines : -1;
    if (expected > static_cast<int64_t>(limit)) {
      status = SANE_STATUS_NO_MEM;
      break;
    }
    if (expected > 0) frame.data.reserve(static_cast<size_t>(expected));
    for (;;) {
      SANE_Int got = 0;
      status = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
      if (status != SANE_STATUS_GOOD) break;
      if (frame.data.size() + got > limit) {
        status = SANE_STATUS_NO_MEM;
        break;
      }
      frame.data.insert(frame.data.end(), chunk.data(), chunk.data() + got);
      if (progress) {
        const int done = static_cast<int>(frames.size()) - 1;
        // done counts finished frames. A three-pass scan half way through its second frame reports
        // (1 + 0.5) * 100 / 3 = 50.
        progress(expected > 0 ? static_cast<int>((done + static_cast<double>(frame.data.size()) / expected) * 100 / passes)
                              : -1);
      }
    }
    if (status == SANE_STATUS_EOF) status = frame.params.last_frame ? SANE_STATUS_EOF : SANE_STATUS_GOOD;
  }
  // The handle stays open until sane_close, because Resolution below still reads an option from
  // it.
  sane_cancel(h);
  {
    std::lock_guard hl(handleMutex_);
    // Cleared before sane_close, so Cancel never reaches a closed handle.
    handle_ = nullptr;
  }
  // A cancel wins even over a page that is complete.
  if (cancelled_) status = SANE_STATUS_CANCELLED;
  if (status == SANE_STATUS_EOF) {
    result.dpi = Resolution(h);
    result.message = Assemble(frames, result.bitmap);
    result.status = result.message.empty() ? TScanStatus::Ok : TScanStatus::Failed;
  } else {
    result.status = StatusOf(status);
    // INVAL at this point comes from parameters or reads, not from a missing device.
    if (result.status == TScanStatus::NoDevice) result.status = TScanStatus::Failed;
    result.message = status == SANE_STATUS_NO_MEM ? "the scanned image is too large" : sane_strstatus(status);
  }
  sane_close(h);
  // 100 is sent only when a bitmap was assembled.
  if (progress && result.status == TScanStatus::Ok) progress(100);
  return result;
}

}  // namespace px::platform
