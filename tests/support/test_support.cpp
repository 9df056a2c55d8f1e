#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

#include "codecs/io/pixel_convert.h"

namespace px::test {

namespace fs = std::filesystem;

fs::path TestData(const std::string& relative) {
  const char* env = std::getenv("PX_TESTDATA");
  fs::path base = (env && *env) ? fs::path(env) : fs::path(PX_TESTDATA_DIR);
  return relative.empty() ? base : base / relative;
}

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("pxtest-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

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
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HaveTool(const std::string& tool) {
  int status = 0;
  RunCommand("command -v " + ShellQuote(tool) + " >/dev/null 2>&1", &status);
  return status == 0;
}

namespace {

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

RgbaImage ParseNetpbm(const std::string& data) {
  RgbaImage img;
  if (data.size() < 3) return img;
  if (data.compare(0, 2, "P7") == 0) {
    const size_t end = data.find("ENDHDR\n");
    if (end == std::string::npos) return img;
    std::istringstream hdr(data.substr(0, end));
    std::string key;
    int w = 0, h = 0, depth = 0, maxval = 0;
    while (hdr >> key) {
      if (key == "WIDTH") hdr >> w;
      else if (key == "HEIGHT") hdr >> h;
      else if (key == "DEPTH") hdr >> depth;
      else if (key == "MAXVAL") hdr >> maxval;
    }
    const size_t bps = maxval > 255 ? 2 : 1;
    const size_t start = end + 7;
    if (w <= 0 || h <= 0 || depth < 1 || depth > 4 ||
        data.size() < start + static_cast<size_t>(w) * h * depth * bps)
      return img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<size_t>(w) * h * 4);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + start);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      uint8_t s[4];
      for (int c = 0; c < depth; ++c) {
        const size_t at = (i * depth + c) * bps;
        const unsigned v = bps == 2 ? (p[at] << 8 | p[at + 1]) : p[at];
        s[c] = static_cast<uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
      }
      uint8_t* o = &img.pixels[i * 4];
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
  if (data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return img;
  std::istringstream in(data);
  std::string magic = NextToken(in);
  const int w = std::atoi(NextToken(in).c_str());
  const int h = std::atoi(NextToken(in).c_str());
  const int maxval = std::atoi(NextToken(in).c_str());
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  const int depth = data[1] == '6' ? 3 : 1;
  const size_t bps = maxval > 255 ? 2 : 1;
  if (w <= 0 || h <= 0 || maxval <= 0 || data.size() < start + static_cast<size_t>(w) * h * depth * bps) return img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(data.data() + start);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    uint8_t* o = &img.pixels[i * 4];
    for (int c = 0; c < 3; ++c) {
      const size_t at = (i * depth + (depth == 3 ? c : 0)) * bps;
      const unsigned v = bps == 2 ? (p[at] << 8 | p[at + 1]) : p[at];
      o[c] = static_cast<uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
    }
    o[3] = 255;
  }
  return img;
}

RgbaImage ImageMagickDecode(const std::string& path) {
  const std::string tool = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  int status = 0;
  const std::string out = RunCommand(tool + " " + ShellQuote(path + "[0]") + " -depth 8 pam:- 2>/dev/null", &status);
  if (status != 0) return {};
  return ParseNetpbm(out);
}

RgbaImage PillowDecode(const std::string& path) {
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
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

RgbaImage ToRgba(const TPxBitmap& bitmap) {
  RgbaImage img;
  if (bitmap.IsEmpty()) return img;
  img.width = bitmap.Width();
  img.height = bitmap.Height();
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
  std::vector<uint8_t> bgr(static_cast<size_t>(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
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
  if (a.width != b.width || a.height != b.height || a.empty()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (!withAlpha && i % 4 == 3) continue;
    worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  }
  return worst;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TPxBitmap MakePattern(int width, int height, TPxPixelFormat format) {
  TPxBitmap b;
  b.Allocate(width, height, px24RGB);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      row[3 * x + 2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 200 : 40);
    }
  }
  if (format != px24RGB) ConvertPixelFormatInPlace(b, format);
  return b;
}

}  // namespace px::test
