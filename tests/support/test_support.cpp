/*
 * Support code shared by the test suites: it finds test data, makes temporary folders, runs shell
 * commands and child processes, and decodes images with ImageMagick or Pillow. Each outside
 * decoder has the tool emit PAM data, and ParseNetpbm turns that into an RGBA buffer.
 * MaxDifference and MeanDifference then compare such buffers with ones made by ToRgba. TempDir
 * deletes its folder when destroyed, and ChildProcess terminates and reaps its child.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "codecs/io/errors.h"
#include "codecs/io/pixel_convert.h"

namespace px::test {

namespace fs = std::filesystem;

fs::path TestData(const std::string& relative) {
  const char* env = std::getenv("PX_TESTDATA");
  // A non-empty PX_TESTDATA overrides the directory built into the tests.
  const fs::path base = (env && *env) ? fs::path(env) : fs::path(PX_TESTDATA_DIR);
  const fs::path path = relative.empty() ? base : base / relative;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    const std::string message = "test data missing: " + path.string() +
                                " (the suites ship in tests/data; PX_TESTDATA names another copy)";
    // Recorded as a skip; gtest takes an AssertionException as already reported, so the
    // test ends here instead of failing later on an unreadable file.
    [&] { GTEST_SKIP() << message; }();
    throw ::testing::AssertionException(
        ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, message.c_str()));
  }
  return path;
}

TempDir::TempDir() {
  std::random_device rd;
  // Two random numbers make it unlikely that parallel runs pick the same folder name.
  path_ = fs::temp_directory_path() / ("pxtest-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error-code overload keeps a failed cleanup from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // The status is the exit code, or -1 when the command ended by a signal or popen failed.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Starts argv[0], searched on PATH, with its stdout sent to a pipe, then blocks until the child
// prints its first line or closes the pipe; pid_ is set only after a successful spawn.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (argv.empty() || ::pipe(out) != 0) return;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child does not need the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
  output_ = out[0];  // kept open, so later output does not kill it
}

ChildProcess::~ChildProcess() {
  if (output_ >= 0) ::close(output_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string SystemPython() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool HaveTool(const std::string& tool) {
  int status = 0;
  // command -v exits with 0 only when the shell finds the tool.
  RunCommand("command -v " + ShellQuote(tool) + " >/dev/null 2>&1", &status);
  return status == 0;
}

namespace {

// Skips '#' comments to the end of the line, and returns an empty string when input runs out.
std::string NextToken(std::istringstream& in) {
  std::string t;
  while (in >> t) {
    if (t[0] == '#') {
      std::string rest;
      std::getline(in, rest);
      continue;
    }
    return t;
  }
  return "";
}

}  // namespace

// Reads binary P4, P5, P6 and P7 data; any other magic, or a bad or short header or raster, gives
// an empty image.
RgbaImage ParseNetpbm(const std::string& data, TNetpbmScale scale) {
  RgbaImage img;
  if (data.size() < 3 || data[0] != 'P') return img;
  std::istringstream in(data);
  const std::string magic = NextToken(in);
  int w = 0, h = 0, depth = 0;
  unsigned maxval = 0;
  if (magic == "P7") {
    std::string key;
    // Reads key and value pairs up to ENDHDR; keys such as TUPLTYPE have their value read and then
    // ignored.
    while ((key = NextToken(in)) != "ENDHDR" && !key.empty()) {
      const std::string value = NextToken(in);
      if (key == "WIDTH") w = std::atoi(value.c_str());
      else if (key == "HEIGHT") h = std::atoi(value.c_str());
      else if (key == "DEPTH") depth = std::atoi(value.c_str());
      else if (key == "MAXVAL") maxval = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    }
  } else if (magic == "P5" || magic == "P6") {
    w = std::atoi(NextToken(in).c_str());
    h = std::atoi(NextToken(in).c_str());
    maxval = static_cast<unsigned>(std::strtoul(NextToken(in).c_str(), nullptr, 10));
    depth = magic == "P5" ? 1 : 3;
  } else if (magic == "P4") {
    // Packed bits, first pixel in the high bit, 1 = black.
    w = std::atoi(NextToken(in).c_str());
    h = std::atoi(NextToken(in).c_str());
    if (!in || w <= 0 || h <= 0) return img;
    // The raster starts right after the single whitespace byte that follows the last header token.
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    if (data.size() < start + rowBytes * static_cast<size_t>(h)) return img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Pixel x is bit 7 - x % 8 of byte x / 8 in its row, and rows are padded to whole bytes,
        // so a width of 10 takes 2 bytes per row.
        const bool black = static_cast<uint8_t>(data[start + y * rowBytes + x / 8]) & (0x80 >> (x % 8));
        uint8_t* o = &img.pixels[(static_cast<size_t>(y) * w + x) * 4];
        o[0] = o[1] = o[2] = black ? 0 : 255;
        o[3] = 255;
      }
    return img;
  } else {
    return img;
  }
  if (!in) return img;
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  // A maxval above 255 means two bytes per sample, high byte first.
  const size_t bps = maxval > 255 ? 2 : 1;
  const size_t n = static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0));
  // Rejects bad sizes and depths and checks that the raster is long enough before anything is
  // read.
  if (w <= 0 || h <= 0 || maxval == 0 || depth < 1 || depth > 4 || data.size() < start + n * depth * bps) return img;
  // For example, a maxval of 1023 gives a precision of 10 bits.
  const int precision = std::bit_width(maxval);
  auto to8 = [&](unsigned v) {
    if (scale == TNetpbmScale::ByPrecision)
      return static_cast<uint8_t>(precision >= 8 ? v >> (precision - 8) : v << (8 - precision));
    // Otherwise samples are rescaled with rounding: with a maxval of 1023, the value 512 gives
    // (130560 + 511) / 1023 = 128.
    return static_cast<uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
  };
  img.width = w;
  img.height = h;
  img.pixels.resize(n * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(data.data() + start);
  for (size_t i = 0; i < n; ++i) {
    uint8_t s[4] = {0, 0, 0, 255};
    for (int c = 0; c < depth; ++c) {
      const size_t at = (i * depth + c) * bps;
      s[c] = to8(bps == 2 ? (p[at] << 8 | p[at + 1]) : p[at]);
    }
    uint8_t* o = &img.pixels[i * 4];
    // Depth 1 is gray, 2 is gray with alpha, 3 is RGB and 4 is RGBA.
    if (depth <= 2) {
      o[0] = o[1] = o[2] = s[0];
      o[3] = depth == 2 ? s[1] : 255;
    } else {
      o[0] = s[0];
      o[1] = s[1];
      o[2] = s[2];
      o[3] = depth == 4 ? s[3] : 255;
    }
  }
  return img;
}

void FailingStream::Write(const void*, size_t n) {
  // Throws as soon as the total would pass the limit; the failing write is not counted.
  if (written_ + n > limit_) throw TPxWriteError("disk full");
  written_ += n;
}

RgbaImage ImageMagickDecode(const std::string& path) {
  const std::string tool = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  int status = 0;
  // "[0]" selects the first frame, which is written as 8-bit PAM to stdout.
  const std::string out = RunCommand(tool + " " + ShellQuote(path + "[0]") + " -depth 8 pam:- 2>/dev/null", &status);
  if (status != 0) return {};
  return ParseNetpbm(out);
}

RgbaImage PillowDecode(const std::string& path) {
  const std::string python = SystemPython();
  // The script prints an RGBA PAM header and then the raw pixel bytes.
  const std::string script =
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGBA')\n"
      "sys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size)\n"
      "sys.stdout.buffer.write(im.tobytes())\n";
  int status = 0;
  const std::string out =
      RunCommand(python + " -c " + ShellQuote(script) + " " + ShellQuote(path) + " 2>/dev/null", &status);
  if (status != 0) return {};
  return ParseNetpbm(out);
}

// A single Python run decodes every path; each result goes to its own index, and a file that fails
// stays an empty image.
std::vector<RgbaImage> PillowDecodeAll(const std::vector<std::string>& paths) {
  std::vector<RgbaImage> out(paths.size());
  if (paths.empty()) return out;
  TempDir dir;
  {
    std::ofstream list(dir.file("list"));
    for (const auto& p : paths) list << p << '\n';
  }
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "out=sys.argv[2]\n"
      "for i,p in enumerate(open(sys.argv[1]).read().splitlines()):\n"
      "  try:\n"
      "    im=Image.open(p)\n"
      "    if im.mode in ('I;16','I;16B','I;16L','I'):\n"
      "      import numpy\n"
      "      im=Image.fromarray((numpy.asarray(im).astype(numpy.uint32)>>8).astype(numpy.uint8),'L')\n"
      "    im=im.convert('RGBA')\n"
      "    with open('%s/%d.pam'%(out,i),'wb') as f:\n"
      "      f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size)\n"
      "      f.write(im.tobytes())\n"
      "  except Exception:\n"
      "    pass\n";
  // The exit status is not checked, because a missing output file already marks a failure.
  RunCommand(python + " -c " + ShellQuote(script) + " " + ShellQuote(dir.file("list")) + " " + ShellQuote(dir.path().string()) +
             " 2>/dev/null");
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string pam = dir.file(std::to_string(i) + ".pam");
    if (!fs::exists(pam)) continue;
    const auto bytes = ReadFile(pam);
    out[i] = ParseNetpbm(std::string(bytes.begin(), bytes.end()));
  }
  return out;
}

RgbaImage ToRgba(const TPxBitmap& bitmap) {
  RgbaImage img;
  if (bitmap.IsEmpty()) return img;
  img.width = bitmap.Width();
  img.height = bitmap.Height();
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
  std::vector<uint8_t> bgr(static_cast<size_t>(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
    // RowToBgr yields blue, green, red; they are reordered to RGBA here, with an alpha of 255 when
    // the bitmap has none.
    RowToBgr(bitmap, y, bgr.data());
    const uint8_t* a = bitmap.HasAlpha() ? bitmap.Alpha()->Scanline(y) : nullptr;
    for (int x = 0; x < img.width; ++x) {
      uint8_t* o = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
      o[0] = bgr[3 * x + 2];
      o[1] = bgr[3 * x + 1];
      o[2] = bgr[3 * x];
      o[3] = a ? a[x] : 255;
    }
  }
  return img;
}

int MaxDifference(const RgbaImage& a, const RgbaImage& b, bool withAlpha) {
  // Returns kSizeMismatch when the sizes differ or the images are empty.
  if (a.width != b.width || a.height != b.height || a.empty()) return kSizeMismatch;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    // Every fourth byte is alpha.
    if (!withAlpha && i % 4 == 3) continue;
    worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  }
  return worst;
}

double MeanDifference(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height || a.empty()) return kSizeMismatch;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  // Averages over the colour samples only: the pixel count times 3.
  return sum / static_cast<double>(a.pixels.size() / 4 * 3);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Builds a 24-bit image whose first byte ramps with x, whose second ramps with y and whose third
// forms an 8-pixel checkerboard of 200 and 40, then converts it to `format`.
TPxBitmap MakePattern(int width, int height, TPxPixelFormat format) {
  TPxBitmap b;
  b.Allocate(width, height, px24RGB);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < width; ++x) {
      // max(1, width - 1) avoids dividing by zero for a width of 1 and makes the last column 255.
      row[3 * x] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      row[3 * x + 2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 200 : 40);
    }
  }
  if (format != px24RGB) ConvertPixelFormatInPlace(b, format);
  return b;
}

}  // namespace px::test
