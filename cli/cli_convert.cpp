// The convert command: options from one table, the run through the conversion engine.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <ostream>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>

#include "cli/cli_args.h"
#include "cli/cli_editing.h"
#include "cli/cli_internal.h"
#include "codecs/io/image_io.h"
#include "codecs/io/text.h"
#include "conversion/conversion_presets.h"
#include "conversion/conversion_worker.h"
#include "platform/memory/heap_reuse.h"
#include "platform/registry/registry_store.h"

namespace px::cli {

namespace fs = std::filesystem;

namespace {

// Holds what the parser collects before CheckTarget turns it into the request. The text fields are
// checked later, after the preset has filled any gaps, while --jobs and the switches write
// straight into request.
struct TConvertSetup {
  std::string ext;         // --to
  std::string formatName;  // --format
  std::string formatExt;   // --ext
  std::string outDir;
  std::string applyList;   // --apply
  std::string presetName;  // --preset
  bool overwrite = false;
  conversion::TConversionRequest request;
};

// One option of the convert command. A new option is one more row.
struct TConvertOption {
  std::string_view shortName;  // "-o", or empty
  std::string_view longName;   // "--output"
  std::string_view valueName;  // "DIR"; empty for a switch
  std::string_view help;
  // Receives the value text, which is empty for a switch. It may throw TUsageError to refuse the
  // value.
  void (*apply)(TConvertSetup& setup, const std::string& value);
};

// Splits at the first '=', so the value may contain '=' itself: "K=a=b" gives key "K" and value
// "a=b". Input with no '=' or with an empty key ("=x") is refused. The key must be known, and the
// value must pass CheckFieldText, which returns empty when the value is allowed and otherwise the
// allowed values for the message. Overrides are kept in command-line order.
void AddOverride(TConvertSetup& s, const std::string& kv) {
  const size_t eq = kv.find('=');
  if (eq == std::string::npos || eq == 0) throw TUsageError("--set needs KEY=VALUE, got \"" + kv + "\"");
  const std::string key = kv.substr(0, eq);
  if (!TIOParamsVals::IsKnownKey(key))
    throw TUsageError("unknown parameter \"" + key + "\" (" + std::string(kProgram) + " params lists them)");
  const std::string value = kv.substr(eq + 1);
  if (const std::string allowed = TIOParamsVals::CheckFieldText(key, value); !allowed.empty())
    throw TUsageError("--set " + key + ": \"" + value + "\" is not allowed; it takes " + allowed);
  s.request.overrides.emplace_back(key, value);
}

// One table drives both parsing and the help text, and the help lists the options in this order.
const TConvertOption kOptions[] = {
    {"", "--to", "EXT", "write the format of the extension EXT (jpg, png, bmp, tif, ...)",
     [](TConvertSetup& s, const std::string& v) { s.ext = v; }},
    {"", "--format", "FORMAT",
     "jpeg, bmp, png, tga, tiff, webp, avif, jxl, gif, pcx, jp2, ps or pdf, with the save options stored for that format, as the program's "
     "conversion dialog converts",
     [](TConvertSetup& s, const std::string& v) { s.formatName = v; }},
    {"", "--ext", "EXT",
     "with --format: one of the format's extensions (default the first: jpg, bmp, png, tga, tif), "
     "in the letter case given",
     [](TConvertSetup& s, const std::string& v) { s.formatExt = v; }},
    {"-o", "--output", "DIR", "write the outputs into DIR, which must exist (default: beside each source)",
     [](TConvertSetup& s, const std::string& v) { s.outDir = v; }},
    {"", "--set", "KEY=VALUE", "set a parameter before saving, after any stored options (see the params command)",
     AddOverride},
    {"-j", "--jobs", "N", "convert N files at once (default: the number of processors)",
     [](TConvertSetup& s, const std::string& v) { s.request.jobs = JobsArgument(v); }},
    {"", "--apply", "OP[:ARG...][,OP...]",
     "edit each image before it is saved (gamma:1.8,sharpen:60,grey; resize:1600x1200:lanczos3; fit:2000; "
     "rotate:90); the ops command lists the operations",
     [](TConvertSetup& s, const std::string& v) { s.applyList = v; }},
    {"", "--to-srgb", "",
     "convert images that carry a colour profile to sRGB (grey to grey with the sRGB tone curve) and tag them so",
     [](TConvertSetup& s, const std::string&) { s.request.toSrgb = true; }},
    {"", "--auto-orient", "",
     "turn the pixels upright by the source's orientation tag for JPEG and TIFF targets too, and reset "
     "the tag (other targets, which have no such tag, always get upright pixels)",
     [](TConvertSetup& s, const std::string&) { s.request.autoOrient = true; }},
    {"", "--strip", "",
     "leave out the metadata: EXIF (with GPS position, camera and date), XMP, IPTC and comments; the "
     "colour profile stays",
     [](TConvertSetup& s, const std::string&) { s.request.stripMetadata = true; }},
    {"", "--all-pages", "",
     "write every page or frame of a source with several as its own file, NAME-1.EXT, NAME-2.EXT, ... "
     "(without it only the first is converted, and stderr says so)",
     [](TConvertSetup& s, const std::string&) { s.request.allPages = true; }},
    {"", "--preset", "NAME",
     "use a preset saved in the conversion dialog: its editing steps, and its format and extension "
     "unless --to, --format or --apply say otherwise",
     [](TConvertSetup& s, const std::string& v) { s.presetName = v; }},
    {"", "--overwrite", "",
     "replace existing outputs, a source converted into itself included; without it they are left "
     "alone and reported",
     [](TConvertSetup& s, const std::string&) { s.overwrite = true; }},
};

// Long names match exactly. The empty check keeps an option without a short name from matching on
// its empty short name.
const TConvertOption* FindOption(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.longName || (!o.shortName.empty() && name == o.shortName)) return &o;
  return nullptr;
}

// Reads the arguments in one pass. An argument that does not start with '-', and a lone "-", is a
// source, and everything after "--" is a source even if it looks like an option. Repeated options
// overwrite the earlier value, except --set, which appends. The default jobs count is set first so
// that --jobs can replace it.
TConvertSetup ParseConvertArgs(const std::vector<std::string>& args) {
  TConvertSetup s;
  s.request.jobs = DefaultJobs();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      s.request.sources.insert(s.request.sources.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      s.request.sources.push_back(a);
      continue;
    }
    // --name=value as well as --name value.
    const size_t eq = a.starts_with("--") ? a.find('=') : std::string::npos;
    const std::string name = a.substr(0, eq);
    const TConvertOption* option = FindOption(name);
    if (!option) throw TUsageError("unknown option " + name);
    std::string value;
    // A switch refuses "=value". An option with a value takes the text after '=' or else the next
    // argument, so "--to png" and "--to=png" both give "png", and "--to=" gives an empty value.
    if (option->valueName.empty()) {
      if (eq != std::string::npos) throw TUsageError(name + " takes no value");
    } else if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) throw TUsageError(name + " needs a value");
      value = args[++i];
    }
    option->apply(s, value);
  }
  return s;
}

// Reads the stored save options of the user's profile without ever writing it.
conversion::TConversionOptions StoredConversionOptions() {
  reg::TRegistryStore store(reg::TRegistryStore::DefaultUserFile(), reg::TRegistryStore::DefaultMachineFile());
  return conversion::LoadConversionOptions(store);
}

// A preset fills what the command line left open.
void ApplyPreset(TConvertSetup& s) {
  if (s.presetName.empty()) return;
  reg::TRegistryStore store(reg::TRegistryStore::DefaultUserFile(), reg::TRegistryStore::DefaultMachineFile());
  const auto preset = conversion::LoadPreset(store, s.presetName);
  if (!preset) throw TUsageError("no preset named \"" + s.presetName + "\" in the profile");
  if (s.applyList.empty()) s.applyList = preset->steps;
  if (s.ext.empty() && s.formatName.empty() && !preset->format.empty()) {
    s.formatName = preset->format;
    if (s.formatExt.empty()) s.formatExt = preset->extension;
  }
}

// Must run after parsing and before RunConversion. It applies the preset first, so the either/or
// checks below also see the preset's format, and then fills the request's edit, target format and
// extension, stored options, output folder and replace policy.
void CheckTarget(TConvertSetup& s) {
  ApplyPreset(s);
  conversion::TConversionRequest& request = s.request;
  if (!s.ext.empty() && !s.formatName.empty()) throw TUsageError("convert takes either --to or --format, not both");
  if (s.ext.empty() && s.formatName.empty()) throw TUsageError("convert needs --to EXT or --format FORMAT");
  if (!s.formatExt.empty() && s.formatName.empty()) throw TUsageError("--ext goes with --format");
  if (request.sources.empty()) throw TUsageError("convert needs at least one file");
  if (!s.applyList.empty()) {
    // Cores left over by the files running at once go to each file's edit.
    const size_t atOnce = std::min<size_t>(request.jobs, request.sources.size());
    request.edit =
        MakeApplyEdit(s.applyList, std::max(1u, std::thread::hardware_concurrency() / static_cast<unsigned>(atOnce)));
  }

  if (!s.formatName.empty()) {
    const conversion::TTargetFormatRow* row = conversion::FindTargetFormat(s.formatName);
    if (!row) throw TUsageError("unknown format \"" + s.formatName + "\" (jpeg, bmp, png, tga, tiff, webp, avif, jxl, gif, pcx, jp2, ps or pdf)");
    request.targetFormat = row->index;
    // By default the output takes the row's first extension.
    request.targetExtension = std::string(row->extensions.front());
    if (!s.formatExt.empty()) {
      std::string ext = s.formatExt;
      // "--ext jpg" becomes ".jpg" before the case-insensitive comparison with the row's
      // extensions.
      if (ext.front() != '.') ext.insert(ext.begin(), '.');
      const bool offered = std::any_of(row->extensions.begin(), row->extensions.end(),
                                       [&](std::string_view e) { return EqualsNoCase(e, ext); });
      if (!offered) throw TUsageError("--ext " + ext + " is not an extension of " + std::string(row->cliName));
      request.targetExtension = ext;  // the case as given: .JPG stays upper case
    }
    // Only the --format path loads the stored save options; with --to the request keeps its
    // default options.
    request.options = StoredConversionOptions();
  } else {
    std::string ext = s.ext;
    // A leading dot is dropped, so "--to .png" and "--to png" both end as ".png", in the case
    // given.
    if (ext.front() == '.') ext.erase(0, 1);
    // The extension is accepted when a built-in saver knows it, tested through the name "x.EXT".
    // Otherwise the format registry must have a row for it that it can write. "--to ." leaves ext
    // empty and is refused.
    if (ext.empty() || SaverForName("x." + ext) == ioUnknown) {
      const TPxFileFormatInfo* row = ext.empty() ? nullptr : FormatRegistry().FindByExtension(ext);
      if (!row || !FormatRegistry().CanWrite(*row))
        throw TUsageError("cannot write files of type \"" + s.ext + "\"");
    }
    request.targetExtension = "." + ext;
  }
  if (!s.outDir.empty()) {
    std::error_code ec;
    // The folder is only checked, never created. The error_code form keeps a filesystem error from
    // throwing, so a path that cannot be examined is reported as missing.
    if (!fs::is_directory(s.outDir, ec))
      throw TUsageError("output folder \"" + s.outDir + "\" does not exist (create it first)");
    request.outputFolder = s.outDir;
  }
  // With --overwrite, every planned output is answered ReplaceAll without asking. Without it,
  // replaceExisting is left as the request had it.
  if (s.overwrite)
    request.replaceExisting = [](const conversion::TPlannedOutput&) { return conversion::TReplaceAnswer::ReplaceAll; };
}

}  // namespace

// Names fill a 22-character column after a two-space indent, so help text starts at column 24. "
// " stands in for a missing short name so long names line up. Names of 22 characters or more, such
// as "    --apply OP[:ARG...][,OP...]", put their help on the next line. Words wrap so that a line
// stays within 90 columns, but a single word longer than 65 characters still gets a line to
// itself.
std::string ConvertOptionsHelp() {
  std::ostringstream text;
  for (const auto& o : kOptions) {
    std::string names = o.shortName.empty() ? "    " : std::string(o.shortName) + ", ";
    names += o.longName;
    if (!o.valueName.empty()) names.append(" ").append(o.valueName);
    text << "  " << names;
    text << (names.size() < 22 ? std::string(22 - names.size(), ' ') : "\n" + std::string(24, ' '));
    // The help wrapped under its own column, lines of at most 90 characters.
    std::istringstream words{std::string(o.help)};
    std::string word, line;
    while (words >> word) {
      if (!line.empty() && 24 + line.size() + 1 + word.size() > 90) {
        text << line << "\n" << std::string(24, ' ');
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    text << line << "\n";
  }
  return text.str();
}

// Parsing and checking come before anything is converted, so a usage error is thrown before any
// file is touched. All messages go to err, and out is unused.
int CmdConvert(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
  TConvertSetup setup = ParseConvertArgs(args);
  CheckTarget(setup);

  // On a terminal, a "[finished/total] source" line is redrawn in place. "\r\033[K" returns to the
  // start of the line and clears it before each message and after the run, so notes and errors
  // always start on a clean line.
  const bool showProgress = ::isatty(STDERR_FILENO) != 0;
  conversion::TConversionEvents events;
  events.fileFinished = [&](const conversion::TFileResult& r, size_t finished, size_t total) {
    if (showProgress) err << "\r\033[K";
    if (!r.note.empty())
      err << kProgram << ": " << r.source << ": " << r.note << (r.pagesLeftOut > 0 ? " (--all-pages writes each)" : "")
          << "\n";
    if (r.outcome != conversion::TFileOutcome::Converted) {
      err << kProgram << ": " << r.source << ": " << r.reason;
      // An output that was left in place gets the --overwrite hint, and every outcome other than
      // Converted prints its reason.
      if (r.outcome == conversion::TFileOutcome::NotReplaced) err << " (--overwrite replaces it)";
      err << "\n";
    }
    if (showProgress) err << "[" << finished << "/" << total << "] " << r.source << std::flush;
  };
  platform::KeepFreedMemoryForReuse();
  const conversion::TConversionSummary summary = conversion::RunConversion(setup.request, events);
  if (showProgress) err << "\r\033[K";
  // Status 1 only when the summary counts failures, for example "2 of 5 files failed"; otherwise
  // 0.
  if (summary.failed > 0) {
    err << kProgram << ": " << summary.failed << " of " << CountOf(summary.total, "file", "files") << " failed\n";
    return 1;
  }
  return 0;
}

}  // namespace px::cli
