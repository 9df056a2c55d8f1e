// AVI frames through the helper program: the video goes in as a descriptor, the frame
// comes back over a pipe. The helper gets a fixed argument list and an empty
// environment; it is stopped when the load is aborted or takes too long.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/avi/avi.h"
#include "codecs/io/format_registry.h"

namespace px {

namespace fs = std::filesystem;

namespace {

// Sent to the helper as its last argument.
constexpr long long kMaxFrames = 1 << 24;
// Used both as the width and height limit passed to the helper and to recheck the size the helper
// reports back.
constexpr int kMaxSide = 32767;
// One budget for the whole helper run, counted from THelperRun's construction and shared by all of
// its reads rather than applied per read.
constexpr auto kTimeLimit = std::chrono::seconds(60);
constexpr uint32_t kMagic = 0x56415850;  // "PXAV"

// A function-local static holding the path set by SetAviHelper; while it is empty, HelperPath
// searches the default places.
fs::path& HelperOverride() {
  static fs::path path;
  return path;
}

// Returns an empty path when the executable's own path cannot be read; Start then reports the
// helper as missing.
fs::path HelperPath() {
  if (!HelperOverride().empty()) return HelperOverride();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path();
  // bin/ beside the executable in a build tree; the private library folder once installed.
  const fs::path dir = exe.parent_path();
  const fs::path built = dir / "bin" / "pictoralynx-avi";
  if (fs::is_regular_file(built, ec)) return built;
  // This path is returned without checking that anything exists there; Start performs that check.
  return (dir / PX_PLUGIN_DIR_FROM_BIN / "pictoralynx-avi").lexically_normal();
}

// Owns one descriptor and closes it on destruction or on Reset. Release hands the descriptor over
// without closing it. Copying is deleted so the descriptor is closed only once.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A descriptor of the video, at its start, that the helper can seek in.
int VideoDescriptor(TPxStream& stream) {
  // Only a file stream at position 0 with a valid handle is reopened. Any other stream has its
  // bytes copied from its current position.
  if (auto* file = dynamic_cast<TPxFileStream*>(&stream); file && stream.Position() == 0 && file->Handle() >= 0) {
    // Reopened: the helper's reads and seeks must not move this stream's descriptor.
    const int fd = ::open(("/proc/self/fd/" + std::to_string(file->Handle())).c_str(), O_RDONLY | O_CLOEXEC);
    // If the reopen fails, control falls through to the copy.
    if (fd >= 0) return fd;
  }
  // Anything else is copied into an anonymous memory file.
  TFd fd(::memfd_create("pictoralynx-avi", MFD_CLOEXEC));
  if (fd.get() < 0) return -1;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const size_t n = stream.Read(chunk.data(), chunk.size());
    if (n == 0) break;
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd.get(), chunk.data() + done, n - done);
      // A write interrupted by a signal is retried. Any other error, or a write of zero bytes,
      // gives up, and fd's destructor closes the memory file.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return -1;
      done += static_cast<size_t>(w);
    }
  }
  // Rewinds so the helper starts reading at the first copied byte.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return -1;
  return fd.Release();
}

// Filled from the helper's header. error holds the text of a failure.
struct THelperReply {
  uint32_t width = 0, height = 0, frames = 0, delayMs = 0;
  std::string error;
};

// Manages one helper process. Start spawns it with its stdout piped back. Read pulls its output
// under the abort and deadline checks. Stop, which the destructor also runs, closes the pipe and
// ends the process.
class THelperRun {
 public:
  explicit THelperRun(TPxProgress* progress) : progress_(progress), deadline_(std::chrono::steady_clock::now() + kTimeLimit) {}
  ~THelperRun() { Stop(); }

  bool Start(int video, bool frame, int index, std::string& error) {
    const fs::path program = HelperPath();
    std::error_code ec;
    if (program.empty() || !fs::is_regular_file(program, ec)) {
      error = "video support is not installed (" + program.string() + " is missing)";
      return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = std::string("cannot start the video helper: ") + std::strerror(errno);
      return false;
    }
    out_.Reset(fds[0]);
    // The parent's write end closes when Start returns, leaving only the child's copy, so the read
    // end sees end of file once the helper exits.
    TFd write(fds[1]);
    // Frames may use most of what one bitmap may hold.
    const long long maxPixels = static_cast<long long>(std::min<size_t>(TPxBitmap::AllocationLimit() / 3, size_t{1} << 40));
    const long long side = std::min<long long>(kMaxSide, maxPixels);
    // The arguments are: program, mode, frame index, largest width, largest height, most frames.
    const std::string args[] = {program.string(), frame ? "frame" : "info", std::to_string(index), std::to_string(side),
                                std::to_string(side), std::to_string(kMaxFrames)};
    char* argv[7];
    for (int i = 0; i < 6; ++i) argv[i] = const_cast<char*>(args[i].c_str());
    argv[6] = nullptr;
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the video becomes stdin and the pipe becomes stdout, stderr goes to /dev/null,
    // and every descriptor from 3 upward is closed.
    posix_spawn_file_actions_adddup2(&actions, video, 0);
    posix_spawn_file_actions_adddup2(&actions, write.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // posix_spawn returns an error number instead of setting errno, which is why strerror(rc) is
    // used below.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      error = std::string("cannot start the video helper: ") + std::strerror(rc);
      return false;
    }
    return true;
  }

  // Reads exactly n bytes; false at the end of the output, on abort or past the time limit.
  bool Read(void* dst, size_t n, std::string& error) {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
      if (progress_ && progress_->Aborting()) {
        error = "aborted";
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = "the video helper took too long";
        return false;
      }
      pollfd pfd{out_.get(), POLLIN, 0};
      // poll waits at most 100 ms at a time, so an abort or the deadline is noticed within about
      // that interval.
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready < 0 && errno != EINTR) {
        error = std::strerror(errno);
        return false;
      }
      // A timeout or an interrupted poll loops back to the abort and deadline checks.
      if (ready <= 0) continue;
      const ssize_t r = ::read(out_.get(), p, n);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // r == 0 means end of file before n bytes arrived, i.e. the helper closed its output early.
      if (r <= 0) {
        error = "the video helper ended unexpectedly";
        return false;
      }
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  // A helper that has already exited is only reaped. One still running is killed with SIGKILL and
  // waited for, with retries on EINTR.
  void Stop() {
    out_.Reset();
    if (pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  TPxProgress* progress_;
  std::chrono::steady_clock::time_point deadline_;
  TFd out_;
  pid_t pid_ = -1;
};

// Runs the helper; with `bitmap` it fetches frame `index` into it.
bool AskHelper(TPxStream& stream, int index, TPxBitmap* bitmap, TPxProgress* progress, THelperReply& reply) {
  // What is no AVI file at all needs no helper to say so.
  const int64_t start = stream.Position();
  // The RIFF/AVI signature is checked before any process is spawned.
  uint8_t signature[12] = {};
  const size_t got = stream.Read(signature, sizeof signature);
  // Restores the position so that VideoDescriptor's position test and its copy see the stream as
  // the caller left it.
  stream.Seek(start);
  if (got < sizeof signature || std::memcmp(signature, "RIFF", 4) != 0 || std::memcmp(signature + 8, "AVI ", 4) != 0) {
    reply.error = "not an AVI file";
    return false;
  }
  TFd video(VideoDescriptor(stream));
  if (video.get() < 0) {
    reply.error = "cannot pass the video to its helper";
    return false;
  }
  THelperRun run(progress);
  if (!run.Start(video.get(), bitmap != nullptr, index, reply.error)) return false;
  // Closes the parent's copy once the child has its own through dup2.
  video.Reset();
  // The header is eight 32-bit words in host byte order: magic, version (1), status, width,
  // height, frames, delay in ms, and a frame-present flag.
  uint32_t head[8];
  if (!run.Read(head, sizeof head, reply.error)) return false;
  if (head[0] != kMagic || head[1] != 1) {
    reply.error = "the video helper answered in an unknown form";
    return false;
  }
  reply.width = head[3], reply.height = head[4], reply.frames = head[5], reply.delayMs = head[6];
  // A nonzero status is followed by a 32-bit length and a message of at most 512 bytes; if those
  // cannot be read, a generic message is used. The size fields were already copied, so
  // ReadAviStream can still fill params.
  if (head[2] != 0) {
    uint32_t len = 0;
    std::string message(512, '\0');
    if (run.Read(&len, 4, reply.error) && len <= message.size() && run.Read(message.data(), len, reply.error))
      reply.error = message.substr(0, len);
    else
      reply.error = "the video could not be read";
    return false;
  }
  // An info-only call ends after the header.
  if (!bitmap) return true;
  // The size is checked again here before allocating, and a missing frame flag is a failure.
  if (head[7] != 1 || reply.width == 0 || reply.height == 0 || reply.width > kMaxSide || reply.height > kMaxSide) {
    reply.error = "the video helper sent no frame";
    return false;
  }
  if (!bitmap->Allocate(static_cast<int>(reply.width), static_cast<int>(reply.height), px24RGB)) {
    reply.error = "the video's frames are too large";
    return false;
  }
  for (int y = 0; y < bitmap->Height(); ++y) {
    // Each row arrives as RowLen bytes straight into its scanline. A short read returns false and
    // leaves the bitmap only partly filled.
    if (!run.Read(bitmap->Scanline(y), bitmap->RowLen(), reply.error)) return false;
    if (progress) progress->ReportPart(y + 1, bitmap->Height());
  }
  return true;
}

}  // namespace

void SetAviHelper(const fs::path& program) { HelperOverride() = program; }

void ReadAviStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  THelperReply reply;
  // A negative ImageIndex is treated as frame 0.
  const int index = std::max(0, params.ImageIndex);
  const bool ok = AskHelper(stream, index, paramsOnly ? nullptr : &bitmap, &progress, reply);
  // Params are filled whenever a size came back, even when the call failed afterwards, for example
  // while reading rows.
  if (reply.width && reply.height) {
    params.Width = params.OriginalWidth = static_cast<int>(reply.width);
    params.Height = params.OriginalHeight = static_cast<int>(reply.height);
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.MediaFile_FrameCount = static_cast<int>(reply.frames);
    params.MediaFile_FrameDelayTime = static_cast<int>(reply.delayMs);
  }
  // Failure is reported through progress rather than by throwing.
  if (!ok) progress.Fail(reply.error);
}

int CountAviFrames(TPxStream& stream) {
  THelperReply reply;
  // Counting runs the helper in info mode with no progress, so it can only time out, not abort.
  // Any failure counts as 0 frames.
  return AskHelper(stream, 0, nullptr, nullptr, reply) ? static_cast<int>(reply.frames) : 0;
}

void RegisterAviCodec() {
  TPxCodec codec;
  codec.fileType = ioAVI;
  codec.read = ReadAviStream;
  codec.count = CountAviFrames;
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
