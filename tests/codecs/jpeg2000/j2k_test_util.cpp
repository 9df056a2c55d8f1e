#include "tests/codecs/jpeg2000/j2k_test_util.h"

#include <bit>
#include <sstream>

namespace px::j2ktest {

Loaded LoadFile(const std::string& path) {
  Loaded r;
  TImageIO io(&r.bitmap);
  io.LoadFromFile(path);
  r.aborted = io.Aborting;
  r.error = io.LastError;
  r.params = io.Params;
  return r;
}

Loaded LoadBytes(const std::vector<uint8_t>& bytes, int fileType) {
  Loaded r;
  TImageIO io(&r.bitmap);
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, fileType);
  r.aborted = io.Aborting;
  r.error = io.LastError;
  r.params = io.Params;
  return r;
}

namespace {

// PNM/PAM as opj_decompress writes it, keeping raw sample values.
test::RgbaImage ParseRaw(const std::string& data) {
  test::RgbaImage img;
  std::istringstream in(data);
  std::string magic;
  in >> magic;
  int w = 0, h = 0, depth = 0;
  unsigned maxval = 0;
  auto token = [&]() {
    std::string t;
    while (in >> t) {
      if (t[0] != '#') return t;
      std::getline(in, t);
    }
    return std::string();
  };
  if (magic == "P7") {
    std::string key;
    while ((key = token()) != "ENDHDR" && !key.empty()) {
      if (key == "WIDTH") w = std::stoi(token());
      else if (key == "HEIGHT") h = std::stoi(token());
      else if (key == "DEPTH") depth = std::stoi(token());
      else if (key == "MAXVAL") maxval = static_cast<unsigned>(std::stoul(token()));
      else if (key == "TUPLTYPE") token();
    }
  } else if (magic == "P5" || magic == "P6") {
    w = std::stoi(token());
    h = std::stoi(token());
    maxval = static_cast<unsigned>(std::stoul(token()));
    depth = magic == "P5" ? 1 : 3;
  } else {
    return img;
  }
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  const size_t bps = maxval > 255 ? 2 : 1;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (w <= 0 || h <= 0 || depth < 1 || depth > 4 || data.size() < start + n * depth * bps) return img;
  const int prec = std::bit_width(maxval);
  auto to8 = [&](unsigned v) { return static_cast<uint8_t>(prec >= 8 ? v >> (prec - 8) : v << (8 - prec)); };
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

}  // namespace

test::RgbaImage OpjReference(const std::string& path) {
  if (!test::HaveTool("opj_decompress")) return {};
  test::TempDir dir;
  const std::string out = dir.file("ref.pnm");
  int status = 0;
  test::RunCommand("opj_decompress -upsample -i " + test::ShellQuote(path) + " -o " + test::ShellQuote(out) +
                       " >/dev/null 2>&1",
                   &status);
  if (status != 0) return {};
  const auto bytes = test::ReadFile(out);
  return ParseRaw(std::string(bytes.begin(), bytes.end()));
}

}  // namespace px::j2ktest
