#include "cli/cli_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "cli/json.h"
#include "codecs/io/detect.h"
#include "codecs/io/errors.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/text.h"
#include "codecs/register_codecs.h"

namespace px {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: pictoralynx-cli COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Commands:\n"
    "  info FILE...              one JSON object per file: format, size, pages, errors\n"
    "  convert --to EXT [-o DIR] [--set KEY=VALUE]... [--jobs N] FILE...\n"
    "                            convert files to the format of EXT (jpg, png, bmp, ...);\n"
    "                            output goes to DIR (default: beside each source) as\n"
    "                            <name without its last extension>.EXT\n"
    "  formats                   the formats this build reads and writes\n"
    "  help                      this text\n"
    "\n"
    "--set applies a parameter before saving, for example --set JPEG_Quality=90\n"
    "or --set BMP_Compression=1. Existing files are replaced only once the new file\n"
    "is complete. Exit status: 0 all files done, 1 some failed, 2 bad usage.\n";

// Checks that a path names a readable regular file; returns the reason when not.
std::string CheckInputFile(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(name.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

int CmdFormats(std::ostream& out) {
  const auto& reg = FormatRegistry();
  out << std::left << std::setw(6) << "id" << std::setw(36) << "name" << std::setw(56) << "extensions"
      << "read write\n";
  for (const auto& row : reg.Rows()) {
    out << std::left << std::setw(6) << row.FileType << std::setw(36) << row.FullName << std::setw(56)
        << LowerAscii(row.Extensions) << std::setw(5) << (reg.CanRead(row) ? "yes" : "no")
        << (reg.CanWrite(row) ? "yes" : "no") << "\n";
  }
  return 0;
}

int CmdInfo(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  if (files.empty()) {
    err << "pictoralynx-cli: info needs at least one file\n" << kUsage;
    return 2;
  }
  int status = 0;
  for (const auto& name : files) {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    std::string error = CheckInputFile(name);
    int format = 0, pages = 0;
    if (error.empty()) {
      try {
        format = DetectFileFormat(name, false);
        io.LoadFromFile(name);
        if (io.Aborting) error = io.LastError.empty() ? "the image could not be read" : io.LastError;
        if (format != 0) {
          TPxFileStream f(name, TPxFileStream::Mode::Read);
          pages = CountImagesInStream(f, format);
        } else {
          pages = CountImagesInFile(name);
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    const bool aborted = !error.empty();
    if (aborted) status = 1;
    const auto& p = io.Params;
    out << "{\"file\":" << JsonString(name) << ",\"format\":" << (aborted && format == 0 ? 0 : p.FileType)
        << ",\"type\":" << JsonString(aborted && format == 0 ? "" : p.FileTypeStr()) << ",\"width\":" << p.Width
        << ",\"height\":" << p.Height << ",\"bits_per_sample\":" << p.BitsPerSample
        << ",\"samples_per_pixel\":" << p.SamplesPerPixel << ",\"pages\":" << pages
        << ",\"aborted\":" << (aborted ? "true" : "false");
    if (aborted) out << ",\"error\":" << JsonString(error);
    out << "}\n";
  }
  return status;
}

struct ConvertJob {
  std::string source;
  std::string target;
  std::string error;  // set before the run for files that cannot be converted
};

int CmdConvert(const std::vector<std::string>& args, std::ostream& err) {
  std::string ext, outDir;
  std::vector<std::pair<std::string, std::string>> sets;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(std::string(opt) + " needs a value");
      return args[++i];
    };
    if (a == "--to") {
      ext = value("--to");
    } else if (a == "-o" || a == "--output") {
      outDir = value("-o");
    } else if (a == "--jobs" || a == "-j") {
      const std::string v = value("--jobs");
      int n = 0;
      try {
        n = std::stoi(v);
      } catch (...) {
      }
      if (n < 1) throw std::invalid_argument("--jobs needs a positive number");
      jobs = static_cast<unsigned>(n);
    } else if (a == "--set") {
      const std::string kv = value("--set");
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) throw std::invalid_argument("--set needs KEY=VALUE, got \"" + kv + "\"");
      const std::string key = kv.substr(0, eq);
      if (!TIOParamsVals::IsKnownKey(key)) throw std::invalid_argument("unknown parameter \"" + key + "\"");
      sets.emplace_back(key, kv.substr(eq + 1));
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (ext.empty()) throw std::invalid_argument("convert needs --to EXT");
  if (files.empty()) throw std::invalid_argument("convert needs at least one file");
  if (ext.front() == '.') ext.erase(0, 1);
  if (SaverForName("x." + ext) == ioUnknown) {
    const TPxFileFormatInfo* row = FormatRegistry().FindByExtension(ext);
    if (!row || !FormatRegistry().CanWrite(*row))
      throw std::invalid_argument("cannot write files of type \"" + ext + "\"");
  }
  if (!outDir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(outDir, ec)) throw std::invalid_argument("output folder \"" + outDir + "\" does not exist");
  }

  // Plan every output name first, so two sources never race for one target.
  std::vector<ConvertJob> plan;
  std::map<std::string, size_t> targets;
  for (const auto& f : files) {
    ConvertJob job;
    job.source = f;
    const fs::path src(f);
    const fs::path dir = outDir.empty() ? src.parent_path() : fs::path(outDir);
    job.target = (dir / src.stem()).string() + "." + ext;
    job.error = CheckInputFile(f);
    if (job.error.empty()) {
      const std::string key = fs::weakly_canonical(job.target).string();
      auto [it, fresh] = targets.emplace(key, plan.size());
      if (!fresh) job.error = "its output " + job.target + " would overwrite the output of " + plan[it->second].source;
    }
    plan.push_back(std::move(job));
  }

  std::mutex lock;
  std::atomic<size_t> next{0}, done{0};
  std::atomic<int> failures{0};
  const bool showProgress = ::isatty(STDERR_FILENO) != 0;
  auto report = [&](const ConvertJob& job, const std::string& reason) {
    std::lock_guard<std::mutex> g(lock);
    if (showProgress) err << "\r\033[K";
    err << "pictoralynx-cli: " << job.source << ": " << reason << "\n";
  };
  auto worker = [&] {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    for (size_t i = next++; i < plan.size(); i = next++) {
      ConvertJob& job = plan[i];
      std::string reason = job.error;
      if (reason.empty()) {
        try {
          io.Params.ResetAllParameters(&bitmap);
          io.LoadFromFile(job.source);
          if (io.Aborting) {
            reason = io.LastError.empty() ? "the image could not be read" : io.LastError;
          } else {
            for (const auto& [k, v] : sets) io.Params.SetFieldText(k, v);
            io.SaveToFile(job.target);
            if (io.Aborting) reason = "cannot write " + job.target + ": " + (io.LastError.empty() ? "write failed" : io.LastError);
          }
        } catch (const std::exception& e) {
          reason = e.what();
        }
      }
      if (!reason.empty()) {
        ++failures;
        report(job, reason);
      }
      const size_t d = ++done;
      if (showProgress) {
        std::lock_guard<std::mutex> g(lock);
        err << "\r\033[K[" << d << "/" << plan.size() << "] " << job.source << std::flush;
      }
    }
  };
  const unsigned n = std::min<unsigned>(jobs, static_cast<unsigned>(plan.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  if (showProgress) err << "\r\033[K";
  if (failures > 0) {
    err << "pictoralynx-cli: " << failures << " of " << plan.size() << " files failed\n";
    return 1;
  }
  return 0;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  RegisterBuiltinCodecs();
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
      out << kUsage;
      return 0;
    }
    if (cmd == "formats") return CmdFormats(out);
    if (cmd == "info") return CmdInfo(rest, out, err);
    if (cmd == "convert") return CmdConvert(rest, err);
  } catch (const std::invalid_argument& e) {
    err << "pictoralynx-cli: " << e.what() << "\n";
    return 2;
  }
  err << "pictoralynx-cli: unknown command \"" << cmd << "\"\n" << kUsage;
  return 2;
}

}  // namespace px
