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

#include "cli/cli_args.h"
#include "cli/cli_editing.h"
#include "cli/cli_thumbnail.h"
#include "cli/json.h"
#include "codecs/io/detect.h"
#include "codecs/io/errors.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/limits.h"
#include "codecs/io/text.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/register_codecs.h"
#include "conversion/conversion_worker.h"
#include "platform/registry/registry_store.h"
#include "shell/decode_limits.h"

namespace px {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: pictoralynx-cli COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Commands:\n"
    "  info FILE...              one JSON object per file: format, size, pages, errors\n"
    "  convert --to EXT [-o DIR] [--set KEY=VALUE]... [--to-srgb] [--jobs N] FILE...\n"
    "                            convert files to the format of EXT (jpg, png, bmp, ...);\n"
    "                            output goes to DIR (default: beside each source) as\n"
    "                            <name without its last extension>.EXT\n"
    "  convert --format jpeg|bmp|png|tga|tiff|webp|avif|jxl [--ext EXT] [-o DIR]\n"
    "          [--set KEY=VALUE]... [--to-srgb] [--jobs N] FILE...\n"
    "                            convert as the program's conversion dialog does, with the\n"
    "                            save options stored for that format; EXT is one of the\n"
    "                            format's extensions (default the first: jpg, bmp, png, tga,\n"
    "                            tif), in the letter case given\n"
    "  convert ... --apply OP[:ARG...][,OP...]\n"
    "                            edit each image before it is saved (gamma:1.8,sharpen:60,\n"
    "                            grey; resize:1600x1200:lanczos3; fit:2000; rotate:90)\n"
    "  ops                       the operations --apply takes\n"
    "  transform (--rotate 90|180|270 | --flip h|v | --auto) [--trim | --keep-edges]\n"
    "          (-o DIR [--overwrite] | --in-place) FILE...\n"
    "                            turn or mirror JPEG files without recompressing them;\n"
    "                            --auto turns by the EXIF orientation\n"
    "  formats                   the formats this build reads and writes\n"
    "  thumbnail [--size normal|large|x-large|xx-large] [--jobs N] FILE...\n"
    "                            fill the desktop's shared thumbnail cache\n"
    "                            ($XDG_CACHE_HOME/thumbnails) and print each entry\n"
    "  help                      this text\n"
    "\n"
    "--max-pixels N and --max-memory MiB (with any command) set how large a picture\n"
    "may be decoded (default: the stored setting, else 268435456 pixels and 2048 MiB);\n"
    "larger ones are refused as \"image too large\" before any memory is taken for them.\n"
    "--to-srgb converts images that carry a colour profile to sRGB (grey to grey with\n"
    "the sRGB tone curve) and tags them so.\n"
    "--set applies a parameter before saving (after the stored options with --format),\n"
    "for example --set JPEG_Quality=90\n"
    "or --set BMP_Compression=1. Existing files are replaced only once the new file\n"
    "is complete. The stored options live in the program's registry file\n"
    "($PICTORALYNX_CONFIG_DIR, else $XDG_CONFIG_HOME/Pictoralynx, else ~/.config/Pictoralynx).\n"
    "Exit status: 0 all files done, 1 some failed, 2 bad usage.\n";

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
  constexpr int kExtColumn = 56;
  out << std::left << std::setw(6) << "id" << std::setw(36) << "name" << std::setw(kExtColumn) << "extensions"
      << "read write\n";
  for (const auto& row : reg.Rows()) {
    const std::string extensions = LowerAscii(row.Extensions);
    // Plug-in rows can list more extensions than the column holds; keep the columns apart.
    out << std::left << std::setw(6) << row.FileType << std::setw(36) << row.FullName << std::setw(kExtColumn)
        << extensions << (extensions.size() >= kExtColumn ? "  " : "") << std::setw(5)
        << (reg.CanRead(row) ? "yes" : "no") << (reg.CanWrite(row) ? "yes" : "no") << "\n";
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

// Reads the stored save options of the user's profile without ever writing it.
conversion::TConversionOptions StoredConversionOptions() {
  reg::TRegistryStore store(reg::TRegistryStore::DefaultUserFile(), reg::TRegistryStore::DefaultMachineFile());
  return conversion::LoadConversionOptions(store);
}

int CmdConvert(const std::vector<std::string>& args, std::ostream& err) {
  std::string ext, formatName, formatExt, outDir, applyList;
  conversion::TConversionRequest request;
  request.jobs = std::max(1u, std::thread::hardware_concurrency());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(std::string(opt) + " needs a value");
      return args[++i];
    };
    if (a == "--to") {
      ext = value("--to");
    } else if (a == "--format") {
      formatName = value("--format");
    } else if (a == "--ext") {
      formatExt = value("--ext");
    } else if (a == "-o" || a == "--output") {
      outDir = value("-o");
    } else if (a == "--jobs" || a == "-j") {
      request.jobs = JobsArgument(value("--jobs"));
    } else if (a == "--to-srgb") {
      request.toSrgb = true;
    } else if (a == "--set") {
      const std::string kv = value("--set");
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) throw std::invalid_argument("--set needs KEY=VALUE, got \"" + kv + "\"");
      const std::string key = kv.substr(0, eq);
      if (!TIOParamsVals::IsKnownKey(key)) throw std::invalid_argument("unknown parameter \"" + key + "\"");
      request.overrides.emplace_back(key, kv.substr(eq + 1));
    } else if (a == "--apply") {
      applyList = value("--apply");
    } else if (a == "--") {
      request.sources.insert(request.sources.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else {
      request.sources.push_back(a);
    }
  }
  if (!ext.empty() && !formatName.empty()) throw std::invalid_argument("convert takes either --to or --format, not both");
  if (ext.empty() && formatName.empty()) throw std::invalid_argument("convert needs --to EXT or --format FORMAT");
  if (!formatExt.empty() && formatName.empty()) throw std::invalid_argument("--ext goes with --format");
  if (request.sources.empty()) throw std::invalid_argument("convert needs at least one file");
  if (!applyList.empty()) {
    // Cores left over by the files running at once go to each file's edit.
    const size_t atOnce = std::min<size_t>(request.jobs, request.sources.size());
    request.edit = MakeApplyEdit(applyList, std::max(1u, std::thread::hardware_concurrency() / static_cast<unsigned>(atOnce)));
  }

  if (!formatName.empty()) {
    const conversion::TTargetFormatRow* row = conversion::FindTargetFormat(formatName);
    if (!row) throw std::invalid_argument("unknown format \"" + formatName + "\" (jpeg, bmp, png, tga, tiff, webp, avif or jxl)");
    request.targetFormat = row->index;
    request.targetExtension = std::string(row->extensions.front());
    if (!formatExt.empty()) {
      if (formatExt.front() != '.') formatExt.insert(0, ".");
      const bool offered = std::any_of(row->extensions.begin(), row->extensions.end(),
                                       [&](std::string_view e) { return EqualsNoCase(e, formatExt); });
      if (!offered) throw std::invalid_argument("--ext " + formatExt + " is not an extension of " + std::string(row->cliName));
      request.targetExtension = formatExt;  // the case as given: .JPG stays upper case
    }
    request.options = StoredConversionOptions();
  } else {
    if (ext.front() == '.') ext.erase(0, 1);
    if (SaverForName("x." + ext) == ioUnknown) {
      const TPxFileFormatInfo* row = FormatRegistry().FindByExtension(ext);
      if (!row || !FormatRegistry().CanWrite(*row))
        throw std::invalid_argument("cannot write files of type \"" + ext + "\"");
    }
    request.targetExtension = "." + ext;
  }
  if (!outDir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(outDir, ec)) throw std::invalid_argument("output folder \"" + outDir + "\" does not exist");
    request.outputFolder = outDir;
  }

  const bool showProgress = ::isatty(STDERR_FILENO) != 0;
  conversion::TConversionEvents events;
  events.fileFinished = [&](const conversion::TFileResult& r, size_t finished, size_t total) {
    if (showProgress) err << "\r\033[K";
    if (r.outcome != conversion::TFileOutcome::Converted) err << "pictoralynx-cli: " << r.source << ": " << r.reason << "\n";
    if (showProgress) err << "[" << finished << "/" << total << "] " << r.source << std::flush;
  };
  const conversion::TConversionSummary summary = conversion::RunConversion(request, events);
  if (showProgress) err << "\r\033[K";
  if (summary.failed > 0) {
    err << "pictoralynx-cli: " << summary.failed << " of " << summary.total << " files failed\n";
    return 1;
  }
  return 0;
}

// Takes the decode-limit options out of the arguments, wherever they stand.
std::vector<std::string> TakeDecodeLimits(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  // The user's stored limits, unless the command line says otherwise.
  reg::TRegistryStore store(reg::TRegistryStore::DefaultUserFile(), reg::TRegistryStore::DefaultMachineFile());
  TPxDecodeLimits limits = shell::LoadDecodeLimits(store);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const bool pixels = a == "--max-pixels" || a.starts_with("--max-pixels=");
    const bool memory = a == "--max-memory" || a.starts_with("--max-memory=");
    if (!pixels && !memory) {
      rest.push_back(a);
      continue;
    }
    std::string value;
    if (const size_t eq = a.find('='); eq != std::string::npos) value = a.substr(eq + 1);
    else if (i + 1 < args.size()) value = args[++i];
    uint64_t n = 0;
    size_t used = 0;
    try {
      n = std::stoull(value, &used);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != value.size() || n == 0 || n > (uint64_t{1} << 40))
      throw std::invalid_argument(std::string(pixels ? "--max-pixels" : "--max-memory") + " needs a positive number");
    if (pixels) limits.maxPixels = n;
    else limits.maxBytes = n << 20;
  }
  SetDecodeLimits(limits);
  return rest;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  RegisterBuiltinCodecs();
  // Camera RAW files go to the plug-in library beside the executable (bin/dcrawlib.so).
  RegisterRawPlugin(ExecutableDirectory());
  struct UnloadAtEnd {
    ~UnloadAtEnd() { UnloadFormatPlugins(); }
  } unloadAtEnd;
  std::vector<std::string> all;
  try {
    all = TakeDecodeLimits(args);
  } catch (const std::invalid_argument& e) {
    err << "pictoralynx-cli: " << e.what() << "\n";
    return 2;
  }
  if (all.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& cmd = all[0];
  const std::vector<std::string> rest(all.begin() + 1, all.end());
  try {
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
      out << kUsage;
      return 0;
    }
    if (cmd == "formats") return CmdFormats(out);
    if (cmd == "info") return CmdInfo(rest, out, err);
    if (cmd == "convert") return CmdConvert(rest, err);
    if (cmd == "ops") return CmdOps(out);
    if (cmd == "transform") return CmdTransform(rest, out, err);
    if (cmd == "thumbnail") return CmdThumbnail(rest, out, err);
  } catch (const std::invalid_argument& e) {
    err << "pictoralynx-cli: " << e.what() << "\n";
    return 2;
  }
  err << "pictoralynx-cli: unknown command \"" << cmd << "\"\n" << kUsage;
  return 2;
}

}  // namespace px
