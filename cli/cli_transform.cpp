/*
 * Implements the transform command. It accepts exactly one of a fixed rotation, a flip or
 * EXIF-driven automatic turning, plus an edge-block choice and one destination, then runs the JPEG
 * transform file by file. Usage problems throw before any file is touched. Problems with a single
 * file are written to err and counted, and the remaining files are still processed. The status is
 * 1 when any file failed.
 */
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cli/cli_editing.h"
#include "codecs/io/load_result.h"
#include "codecs/io/lossless_jpeg.h"
#include "codecs/io/stream.h"

namespace px {

namespace fs = std::filesystem;

int CmdTransform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<TJpegTransform> op;
  bool automatic = false, inPlace = false, overwrite = false;
  std::string outDir;
  TJpegTransformOptions options;
  std::vector<std::string> files;
  // Shared by --rotate and --flip so that a second operation is rejected, as is one given after
  // --auto. --auto repeats the same check itself because it sets a flag rather than op.
  auto setOp = [&](TJpegTransform t) {
    if (op || automatic) throw std::invalid_argument("transform takes one of --rotate, --flip and --auto");
    op = t;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(std::string(opt) + " needs a value");
      return args[++i];
    };
    if (a == "--rotate") {
      static const std::map<std::string, TJpegTransform> kTurns = {
          {"90", TJpegTransform::Rotate90}, {"180", TJpegTransform::Rotate180}, {"270", TJpegTransform::Rotate270}};
      const std::string v = value("--rotate");
      const auto it = kTurns.find(v);
      if (it == kTurns.end()) throw std::invalid_argument("--rotate takes 90, 180 or 270 (clockwise)");
      setOp(it->second);
    } else if (a == "--flip") {
      const std::string v = value("--flip");
      if (v != "h" && v != "v") throw std::invalid_argument("--flip takes h or v");
      setOp(v == "h" ? TJpegTransform::FlipHorizontal : TJpegTransform::FlipVertical);
    } else if (a == "--auto") {
      if (op || automatic) throw std::invalid_argument("transform takes one of --rotate, --flip and --auto");
      automatic = true;
    } else if (a == "--trim") {
      // Each of --trim and --keep-edges simply overwrites options.edges, so when both are given
      // the last one wins.
      options.edges = TJpegEdgeBlocks::Trim;
    } else if (a == "--keep-edges") {
      options.edges = TJpegEdgeBlocks::Keep;
    } else if (a == "-o" || a == "--output") {
      outDir = value("-o");
    } else if (a == "--in-place") {
      inPlace = true;
    } else if (a == "--overwrite") {
      overwrite = true;
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (!op && !automatic) throw std::invalid_argument("transform needs --rotate, --flip or --auto");
  // Exactly one destination is required: this throws when both -o and --in-place are given, and
  // also when neither is.
  if (inPlace == !outDir.empty()) throw std::invalid_argument("transform needs either -o DIR or --in-place");
  if (files.empty()) throw std::invalid_argument("transform needs at least one file");
  std::error_code ec;
  // Passing ec keeps is_directory from throwing; any error while checking the path counts as "not
  // a directory".
  if (!outDir.empty() && !fs::is_directory(outDir, ec))
    throw std::invalid_argument("output folder \"" + outDir + "\" does not exist");

  int failed = 0;
  for (const auto& source : files) {
    auto fail = [&](const std::string& why) {
      err << "pictoralynx-cli: " << source << ": " << why << "\n";
      ++failed;
    };
    // CheckSourceFile fills why, and any reason other than None skips this file.
    if (std::string why; CheckSourceFile(source, why) != TLoadReason::None) {
      fail(why);
      continue;
    }
    std::string target = source;
    if (!inPlace) {
      // The target keeps only the source's file name. Two sources with the same name in different
      // folders therefore map to one target, and the second one fails the exists check unless
      // --overwrite is given.
      target = (fs::path(outDir) / fs::path(source).filename()).string();
      // equivalent returns false, with ec set, when the target does not exist yet. Only an
      // existing target that is the source file itself is refused here.
      const bool same = fs::equivalent(source, target, ec);
      if (same) {
        fail("the output would replace the source (use --in-place)");
        continue;
      }
      if (fs::exists(target, ec) && !overwrite) {
        fail(target + " exists (add --overwrite to replace it)");
        continue;
      }
    }
    // --auto turns by the EXIF orientation only; the others act on the picture as shown.
    std::string error;
    // Only for an in-place --auto run, a file whose EXIF orientation is already 1 is skipped and
    // left untouched, and a read error counts as a failure. With -o no such check is made, and
    // every file goes through TransformJpegFile.
    if (automatic && inPlace) {
      try {
        if (JpegExifOrientation(ReadWholeFile(source)) == 1) continue;  // already upright
      } catch (const std::exception& e) {
        fail(e.what());
        continue;
      }
    }
    // With --auto, op was never set, so TJpegTransform::None is passed.
    if (!TransformJpegFile(source, target, op.value_or(TJpegTransform::None), options, error)) fail(error);
  }
  if (failed > 0) {
    // The summary counts only the failed files, e.g. "2 of 5 files failed".
    err << "pictoralynx-cli: " << failed << " of " << files.size() << " files failed\n";
    return 1;
  }
  return 0;
}

}  // namespace px
