#pragma once
// The batch conversion loop: load each source, apply the save options, write it under
// the source's name with the new extension. Reports every step as an event; the window's
// progress dialog and the command line turn the events into text.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "conversion/conversion_options.h"
#include "conversion/conversion_plan.h"

namespace px::conversion {

struct TConversionRequest {
  std::vector<std::string> sources;
  // Where the outputs go; empty puts each output beside its source.
  std::string outputFolder;
  // Per source, by position: a folder relative to the output folder (or to the source's
  // own folder when that is empty) for its output, made as needed, so a batch can keep
  // the folder structure it was read from. Empty entries and a short list put outputs
  // straight into the folder. It never leads out: an absolute path, a ".." and a link met
  // on the way are refused (the file fails, nothing is written).
  std::vector<std::string> subfolders;
  // Extension the outputs receive, with or without its leading dot (".jpg", ".JPEG").
  std::string targetExtension;
  // A target format of the table: its options are applied and its writer is used,
  // whatever the extension. Unset: the writer is chosen by the extension and the
  // parameters stay as the load left them.
  std::optional<TTargetFormat> targetFormat;
  TConversionOptions options;
  // Parameter keys and texts set after the options (SetFieldText), in order.
  std::vector<std::pair<std::string, std::string>> overrides;
  // Runs on each loaded image before the options are applied; returns why it failed, or
  // an empty text. Called from several threads at once.
  std::function<std::string(TPxBitmap& image, TIOParamsVals& params)> edit;
  // Images with a colour profile are converted to sRGB before they are written.
  bool toSrgb = false;
  // Files converted at once, each with its own I/O component. The outputs do not depend
  // on it.
  unsigned jobs = 1;
  // Asked before anything is written about each output that would replace a file (the
  // source itself included). Unset: nothing is replaced.
  TReplaceQuestion replaceExisting;
  // Turns the pixels upright by the source's orientation tag even for targets that
  // carry the tag (JPEG, TIFF); the others are always turned.
  bool autoOrient = false;
  // Leaves out EXIF (GPS included), XMP, IPTC and comments; the colour profile stays.
  bool stripMetadata = false;
  // Writes every page of a source with several (not icons' sizes) as its own output,
  // `<name>-<n><ext>` with n from 1; each page is one file of the run.
  bool allPages = false;
};

enum class TFileOutcome {
  Converted,
  Missing,      // the source did not exist at its turn
  LoadFailed,   // unreadable, damaged or not an image: nothing written
  EditFailed,   // the edit could not be applied: nothing written
  SaveFailed,   // the output could not be written; an older file of that name is intact
  NameClash,    // its output would replace the output of an earlier source of the run
  SourceClash,  // its output is another source of the run: not written
  NotReplaced,  // its output exists and the caller did not agree to replace it
};

struct TFileResult {
  size_t index = 0;     // position in the request's sources
  std::string source;
  std::string target;   // output path
  TFileOutcome outcome = TFileOutcome::Converted;
  std::string reason;   // readable cause when not converted
  std::string note;     // said of a converted file too: what of the source was left out
  int page = -1;        // the page written (allPages), -1 for the source as it loads
  int pagesLeftOut = 0; // pages of the source that were not converted
};

struct TConversionSummary {
  size_t total = 0;      // files of the run (a source named twice counts once)
  size_t finished = 0;   // files taken up and finished, whatever their outcome
  size_t converted = 0;
  size_t failed = 0;     // finished but not converted (missing sources included)
  size_t duplicates = 0;   // sources left out because they were named before
  bool cancelled = false;  // a stop left files untouched
  std::vector<TFileResult> failures;  // in source order
};

// Called one at a time (never concurrently), from the threads that run the files; a
// window forwards them to its own thread. `fileStarted` comes in source order, with the
// file's position among the files of the run.
struct TConversionEvents {
  std::function<void(size_t index, size_t total, const std::string& source)> fileStarted;
  std::function<void(const TFileResult& result, size_t finished, size_t total)> fileFinished;
  // Last event of every run, after every started file is finished.
  std::function<void(const TConversionSummary& summary)> runFinished;
};

// Output path of `source`: the output folder (or the source's own folder) joined with the
// source's file name whose last extension gives way to `targetExtension` ("a.tif" ->
// "a.jpg", "b" -> "b.jpg", "c.tar.gif" -> "c.tar.jpg"); a leading dot is part of the name.
std::string OutputPathFor(const std::string& source, const std::string& outputFolder,
                          const std::string& targetExtension);

// The subfolder, under the output folder, of a file found at `source` inside the folder
// `root` that was added whole: root's own name, then the folders between it and the
// file ("/in/Photos/2024/a.jpg" in "/in/Photos" -> "Photos/2024"). Empty when `source` is
// not inside `root`.
std::string KeptStructureSubfolder(const std::string& source, const std::string& root);

// The output of page `number` (from 1) beside `target`: "a.png", 2 -> "a-2.png".
std::string PageOutputPath(const std::string& target, int number);

// The progress bar's percentage: finished / total rounded half to even, but never 100
// before the last file is finished.
int ProgressPercent(size_t finished, size_t total);

// Runs the whole batch and returns when every started file is finished. `stop` is read
// before each file is taken up; a file in hand is always finished.
TConversionSummary RunConversion(const TConversionRequest& request, const TConversionEvents& events,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace px::conversion
