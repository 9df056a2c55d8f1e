/*
 * Holds the command-line dispatcher and its simpler commands. RunCli registers the built-in codecs
 * and the RAW plug-in, unloads plug-ins on every way out, removes the decode-limit options from
 * anywhere in the arguments and installs the limits, then chooses a command by the first remaining
 * argument. info, formats and ops write their results to out. Usage problems go to err with status
 * 2, and any std::invalid_argument that a command throws is turned into that status as well.
 */
#include "cli/cli_commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "cli/cli_editing.h"
#include "cli/cli_internal.h"
#include "cli/cli_thumbnail.h"
#include "cli/json.h"
#include "codecs/io/errors.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/limits.h"
#include "codecs/io/text.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/register_codecs.h"
#include "platform/registry/registry_store.h"
#include "shell/decode_limits.h"

namespace px {

namespace fs = std::filesystem;

// Only n == 1 takes the singular: CountOf(1, "file", "files") gives "1 file" and CountOf(0,
// "file", "files") gives "0 files".
std::string cli::CountOf(size_t n, const std::string& singular, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

namespace {

// The convert options come from ConvertOptionsHelp, so this text always matches the option table.
std::string Usage() {
  return std::string(
             "Usage: pictoralynx-cli COMMAND [OPTIONS] FILE...\n"
             "\n"
             "Commands:\n"
             "  info FILE...          one JSON object per file: format, size, pages, errors\n"
             "  convert (--to EXT | --format FORMAT) [OPTIONS] FILE...\n"
             "                        convert files; each output is <name without its last\n"
             "                        extension>.EXT beside its source or in the -o folder\n"
             "  ops                   the operations convert --apply takes\n"
             "  params [FORMAT]       the keys convert --set takes (all, or those of FORMAT:\n"
             "                        jpeg, png, tiff, ...), with type, default and allowed values\n"
             "  transform (--rotate 90|180|270 | --flip h|v | --auto) [--trim | --keep-edges]\n"
             "          (-o DIR [--overwrite] | --in-place) FILE...\n"
             "                        turn or mirror JPEG files without recompressing them;\n"
             "                        --auto turns by the EXIF orientation\n"
             "  formats               the formats this build reads and writes\n"
             "  thumbnail [--size normal|large|x-large|xx-large] [--jobs N] FILE...\n"
             "                        fill the desktop's shared thumbnail cache\n"
             "                        ($XDG_CACHE_HOME/thumbnails) and print each entry\n"
             "  help                  this text\n"
             "\n"
             "--max-pixels N and --max-memory MiB (with any command) set how large a picture\n"
             "may be decoded (default: the stored setting, else 268435456 pixels and 2048 MiB);\n"
             "larger ones are refused as \"image too large\" before any memory is taken for them.\n"
             "\n"
             "Options of convert:\n") +
         cli::ConvertOptionsHelp() +
         "\n"
         "No output ever replaces a source of the same run, and an existing file is replaced\n"
         "only with --overwrite, then only once its new version is complete (a symbolic link\n"
         "there is replaced, not written through). A source named twice is converted once.\n"
         "The stored options live in the program's registry file ($PICTORALYNX_CONFIG_DIR,\n"
         "else $XDG_CONFIG_HOME/Pictoralynx, else ~/.config/Pictoralynx).\n"
         "Exit status: 0 all files done, 1 some failed, 2 bad usage.\n";
}

int CmdFormats(std::ostream& out) {
  const auto& reg = FormatRegistry();
  constexpr int kExtColumn = 56;
  // std::left stays set on the stream, so every setw field below is padded on the right into fixed
  // columns.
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

// Loads each file completely in order to describe it, and writes one JSON line per file. A failed
// file makes the status 1, but the files after it are still reported.
int CmdInfo(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  if (files.empty()) {
    err << "pictoralynx-cli: info needs at least one file\n" << Usage();
    return 2;
  }
  int status = 0;
  for (const auto& name : files) {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    const TLoadResult loaded = io.Load(name);
    // The error text is filled only for a failed load; for a good load it stays empty and is not
    // printed.
    const std::string error = loaded.Ok() ? "" : LoadResultText(loaded);
    const int format = loaded.fileType;
    int pages = 0;
    // Format 0 means the loader recognised nothing, so pages stays 0 and the type is empty.
    // Counting pages is a second pass over the file, and if it throws, pages also stays 0.
    if (format != 0) {
      try {
        TPxFileStream f(name, TPxFileStream::Mode::Read);
        pages = CountImagesInStream(f, format);
      } catch (const std::exception&) {
      }
    }
    const bool aborted = !loaded.Ok();
    if (aborted) status = 1;
    const auto& p = io.Params;
    out << "{\"file\":" << JsonString(name) << ",\"format\":" << format
        << ",\"type\":" << JsonString(format == 0 ? "" : p.FileTypeStr());
    // A load that failed before the header leaves the defaults, which describe nothing.
    if (!aborted || p.Width > 0)
      out << ",\"width\":" << p.Width << ",\"height\":" << p.Height << ",\"bits_per_sample\":" << p.BitsPerSample
          << ",\"samples_per_pixel\":" << p.SamplesPerPixel;
    out << ",\"pages\":" << pages << ",\"aborted\":" << (aborted ? "true" : "false");
    if (aborted) out << ",\"error\":" << JsonString(error);
    out << "}\n";
  }
  return status;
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
    // Takes both "--max-pixels=N" and "--max-pixels N". When the option is the last argument,
    // value stays empty and is refused below.
    if (const size_t eq = a.find('='); eq != std::string::npos) value = a.substr(eq + 1);
    else if (i + 1 < args.size()) value = args[++i];
    uint64_t n = 0;
    size_t used = 0;
    try {
      // used counts the characters stoull consumed; "100x" stops after 3 characters and is refused
      // because 3 differs from the length. A value stoull cannot read at all also ends with used
      // at 0.
      n = std::stoull(value, &used);
    } catch (...) {
      used = 0;
    }
    // Both values must lie from 1 to 2^40. The memory value is in MiB and becomes bytes by a shift
    // of 20, so 2048 becomes 2147483648.
    if (used == 0 || used != value.size() || n == 0 || n > (uint64_t{1} << 40))
      throw cli::TUsageError(std::string(pixels ? "--max-pixels" : "--max-memory") + " needs a positive number");
    if (pixels) limits.maxPixels = n;
    else limits.maxBytes = n << 20;
  }
  // The limits are installed even when no option was given, so the stored setting applies to every
  // command.
  SetDecodeLimits(limits);
  return rest;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  RegisterBuiltinCodecs();
  // Camera RAW files go to the plug-in library beside the executable (bin/dcrawlib.so).
  RegisterRawPlugin(ExecutableDirectory());
  // The guard's destructor unloads the plug-ins on every return below, and also when an exception
  // leaves RunCli.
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
  // With nothing left, for example when only "--max-pixels 100" was given, the usage text goes to
  // err with status 2.
  if (all.empty()) {
    err << Usage();
    return 2;
  }
  const std::string& cmd = all[0];
  // rest holds the command's own arguments, without the command name.
  const std::vector<std::string> rest(all.begin() + 1, all.end());
  try {
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
      out << Usage();
      return 0;
    }
    if (cmd == "formats") return CmdFormats(out);
    if (cmd == "info") return CmdInfo(rest, out, err);
    if (cmd == "convert") return cli::CmdConvert(rest, out, err);
    if (cmd == "ops") return CmdOps(out);
    if (cmd == "params") return cli::CmdParams(rest, out);
    if (cmd == "transform") return CmdTransform(rest, out, err);
    if (cmd == "thumbnail") return CmdThumbnail(rest, out, err);
  } catch (const std::invalid_argument& e) {
    err << "pictoralynx-cli: " << e.what() << "\n";
    return 2;
  }
  // Reached only when no name above matched; every known command has already returned.
  err << "pictoralynx-cli: unknown command \"" << cmd << "\"\n" << Usage();
  return 2;
}

}  // namespace px
