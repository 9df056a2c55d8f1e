// pictoralynx-avi: reads one AVI file from standard input and writes its frame count,
// frame delay and, when asked, one frame as BGR pixels to standard output.
//
//   pictoralynx-avi info|frame INDEX MAX_WIDTH MAX_HEIGHT MAX_FRAMES
//
// It runs in a process of its own: a damaged video cannot take the program down, and
// the program does not link the video libraries. The file comes as a descriptor, never
// as a name, and only the AVI demuxer is used, so a file cannot make it open another.
//
// Output: "PXAV", version 1, status (0 = ok), width, height, frame count, delay in
// milliseconds, pixel flag (32-bit little-endian each); then a message (length and
// bytes) when the status is not 0, or width x height x 3 bytes of top-down BGR rows
// when the pixel flag is set.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WriteAll(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

struct THeader {
  int32_t status = 0;
  uint32_t width = 0, height = 0, frames = 0, delayMs = 0, hasPixels = 0;
};

bool WriteHeader(const THeader& h) {
  uint32_t fields[8] = {0x56415850u /* "PXAV" */, 1, static_cast<uint32_t>(h.status), h.width, h.height, h.frames,
                        h.delayMs, h.hasPixels};
  return WriteAll(fields, sizeof fields);  // little-endian machine
}

int Fail(THeader h, const std::string& message) {
  h.status = 1;
  h.hasPixels = 0;
  WriteHeader(h);
  const uint32_t len = static_cast<uint32_t>(std::min<size_t>(message.size(), 512));
  WriteAll(&len, 4);
  WriteAll(message.data(), len);
  return 0;
}

int ReadPacket(void*, uint8_t* buf, int size) {
  for (;;) {
    const ssize_t r = ::read(0, buf, static_cast<size_t>(size));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return AVERROR_EOF;
    return static_cast<int>(r);
  }
}

int64_t Seek(void*, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(0, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  return ::lseek(0, offset, whence & ~AVSEEK_FORCE);
}

bool ParseCount(const char* s, long long max, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s, &end, 10);
  return errno == 0 && end && *end == 0 && out >= 0 && out <= max;
}

struct TScope {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  AVIOContext* io = nullptr;
  ~TScope() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Die with the program; a runaway decode ends on its own too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  const rlimit cpu{120, 130};
  ::setrlimit(RLIMIT_CPU, &cpu);
  av_log_set_level(AV_LOG_QUIET);

  THeader h;
  long long index = 0, maxWidth = 0, maxHeight = 0, maxFrames = 0;
  if (argc != 6 || (std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "frame") != 0) ||
      !ParseCount(argv[2], INT32_MAX, index) || !ParseCount(argv[3], 1 << 20, maxWidth) ||
      !ParseCount(argv[4], 1 << 20, maxHeight) || !ParseCount(argv[5], INT32_MAX, maxFrames))
    return Fail(h, "usage: pictoralynx-avi info|frame INDEX MAX_WIDTH MAX_HEIGHT MAX_FRAMES");
  const bool wantFrame = std::strcmp(argv[1], "frame") == 0;

  TScope s;
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  s.io = avio_alloc_context(buffer, kBuffer, 0, nullptr, ReadPacket, nullptr, Seek);
  s.fmt = avformat_alloc_context();
  if (!s.io || !s.fmt) return Fail(h, "out of memory");
  s.fmt->pb = s.io;
  s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&s.fmt, nullptr, av_find_input_format("avi"), nullptr) < 0)
    return Fail(h, "not a readable AVI file");

  const AVCodec* codec = nullptr;
  const int si = av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (si < 0) return Fail(h, si == AVERROR_DECODER_NOT_FOUND ? "no decoder for this video" : "the file holds no video");
  AVStream* st = s.fmt->streams[si];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0) return Fail(h, "the video has no frame size");
  if (par->width > maxWidth || par->height > maxHeight) return Fail(h, "the video's frames are larger than the decode limits");
  h.width = static_cast<uint32_t>(par->width);
  h.height = static_cast<uint32_t>(par->height);
  if (st->nb_frames < 0 || st->nb_frames > maxFrames) return Fail(h, "the video has more frames than the decode limits");
  h.frames = static_cast<uint32_t>(st->nb_frames);
  // AVI counts time in frames: one tick of the stream's time base is one frame.
  double seconds = 0;
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) seconds = av_q2d(av_inv_q(st->avg_frame_rate));
  else if (st->time_base.num > 0 && st->time_base.den > 0) seconds = av_q2d(st->time_base);
  h.delayMs = static_cast<uint32_t>(std::lround(std::clamp(seconds * 1000, 0.0, 3.6e6)));
  if (!wantFrame) {
    WriteHeader(h);
    return 0;
  }
  if (h.frames > 0 && index >= h.frames) return Fail(h, "the frame index is past the last frame");

  s.dec = avcodec_alloc_context3(codec);
  if (!s.dec || avcodec_parameters_to_context(s.dec, par) < 0) return Fail(h, "out of memory");
  s.dec->thread_count = 1;
  if (avcodec_open2(s.dec, codec, nullptr) < 0) return Fail(h, "the video decoder cannot start");
  s.pkt = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.pkt || !s.frame) return Fail(h, "out of memory");

  // Straight to the key frame before the wanted one where the index allows; frames are
  // then counted by their time stamps (a frame each tick), or from the start.
  bool counting = true;
  if (index > 0 && av_seek_frame(s.fmt, si, index, AVSEEK_FLAG_BACKWARD) >= 0) counting = false;
  long long decoded = 0;
  bool found = false, eof = false;
  while (!found) {
    if (!eof) {
      if (av_read_frame(s.fmt, s.pkt) < 0) {
        eof = true;
        avcodec_send_packet(s.dec, nullptr);
      } else {
        // A damaged packet is dropped by the decoder; the next one may decode.
        if (s.pkt->stream_index == si) avcodec_send_packet(s.dec, s.pkt);
        av_packet_unref(s.pkt);
      }
    }
    for (;;) {
      const int r = avcodec_receive_frame(s.dec, s.frame);
      if (r < 0) {
        // Once the decoder has been drained nothing more can come.
        if (eof) return Fail(h, "the video ends before the frame");
        break;
      }
      const int64_t ts = s.frame->best_effort_timestamp;
      const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      const long long number = counting || ts == AV_NOPTS_VALUE ? decoded : ts - start;
      ++decoded;
      if (number >= index) {
        found = true;
        break;
      }
      av_frame_unref(s.frame);
      if (decoded > maxFrames) return Fail(h, "the frame could not be reached");
    }
  }
  const AVFrame* f = s.frame;
  if (f->width <= 0 || f->height <= 0 || f->width > maxWidth || f->height > maxHeight)
    return Fail(h, "the video's frames are larger than the decode limits");
  h.width = static_cast<uint32_t>(f->width);
  h.height = static_cast<uint32_t>(f->height);
  s.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height, AV_PIX_FMT_BGR24,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!s.sws) return Fail(h, "the frame's pixel format cannot be converted");
  const size_t stride = static_cast<size_t>(f->width) * 3;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(stride * static_cast<size_t>(f->height));
  } catch (const std::bad_alloc&) {
    return Fail(h, "out of memory");
  }
  uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  h.hasPixels = 1;
  if (!WriteHeader(h) || !WriteAll(pixels.data(), pixels.size())) return 1;
  return 0;
}
