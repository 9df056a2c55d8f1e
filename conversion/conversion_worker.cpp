#include "conversion/conversion_worker.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/text.h"
#include "conversion/conversion_metadata.h"
#include "conversion/native_reload.h"
#include "conversion/srgb_output.h"

namespace px::conversion {

namespace fs = std::filesystem;

namespace {

std::string NormalisedExtension(const std::string& ext) {
  if (ext.empty() || ext.front() == '.') return ext;
  return "." + ext;
}

// Pages or frames of a source; icons count as one, their reader already picks the best
// of their sizes. A source that cannot be read counts as one and fails at its turn.
int PageCount(const std::string& source, int fileType = -1) {
  if (fileType < 0) fileType = DetectFileFormat(source, false);
  if (fileType == ioICO || fileType == ioCUR) return 1;
  try {
    return std::max(1, CountImagesInFile(source));
  } catch (const std::exception&) {
    return 1;
  }
}

// Every output is planned and every replacement decided before the first file is
// touched, so that no output destroys a source or another output, whichever order or
// thread the files run in.
const std::string& SubfolderOf(const TConversionRequest& request, size_t index) {
  static const std::string none;
  return index < request.subfolders.size() ? request.subfolders[index] : none;
}

// A subfolder that stays below its base however the path is spelt: relative, no "..".
bool StaysInside(const fs::path& sub) {
  if (sub.has_root_path()) return false;
  for (const fs::path& part : sub)
    if (part == "..") return false;
  return true;
}

std::string OutputFolderOf(const TConversionRequest& request, size_t index) {
  const std::string& sub = SubfolderOf(request, index);
  if (sub.empty() || !StaysInside(sub)) return request.outputFolder;  // refused when the file's turn comes
  const fs::path base = request.outputFolder.empty() ? fs::path(request.sources[index]).parent_path()
                                                     : fs::path(request.outputFolder);
  return (base / fs::path(sub).lexically_normal()).string();
}

// Makes the folders of `sub` below `base` one by one. A link on the way is refused even
// when it names a folder: it could lead anywhere.
std::string MakeSubfolder(const fs::path& base, const fs::path& sub) {
  if (!StaysInside(sub)) return "its subfolder \"" + sub.string() + "\" leads out of the output folder";
  fs::path folder = base;
  for (const fs::path& part : sub.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    folder /= part;
    std::error_code ec;
    fs::create_directory(folder, ec);  // several workers may make the same one
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (fs::is_symlink(st)) return "cannot write into " + folder.string() + ": a link, which could lead out of the output folder";
    if (!fs::is_directory(st)) return "cannot make the folder " + folder.string();
  }
  return {};
}

std::vector<TPlannedOutput> PlanRun(const TConversionRequest& request, const std::string& ext) {
  std::vector<TPlannedOutput> outputs;
  for (size_t i = 0; i < request.sources.size(); ++i) {
    const std::string target = OutputPathFor(request.sources[i], OutputFolderOf(request, i), ext);
    const int pages = request.allPages ? PageCount(request.sources[i]) : 1;
    if (pages <= 1) outputs.push_back({.index = i, .target = target});
    for (int page = 0; pages > 1 && page < pages; ++page)
      outputs.push_back({.index = i, .target = PageOutputPath(target, page + 1), .page = page});
  }
  std::vector<TPlannedOutput> plan = PlanOutputs(request.sources, std::move(outputs));
  DecideReplacements(plan, request.replaceExisting);
  return plan;
}

// Partial files that a killed earlier run left beside these outputs.
void RemoveStalePartials(const std::vector<TPlannedOutput>& plan) {
  std::map<std::string, std::vector<std::string>> byFolder;
  for (const auto& o : plan) {
    const fs::path target(o.target);
    byFolder[target.parent_path().string()].push_back(target.filename().string());
  }
  for (const auto& [folder, names] : byFolder) RemoveStalePartialFiles(folder, names);
}

// A load option set among the overrides asks for the image upright.
bool OverridesAskUpright(const TConversionRequest& request) {
  bool upright = false;
  for (const auto& [key, value] : request.overrides) {
    const std::string k = UpperAscii(key);
    if (k == "ENABLEADJUSTORIENTATION" || k == "JPEG_ENABLEADJUSTORIENTATION" || k == "TIFF_ENABLEADJUSTORIENTATION")
      upright = ParseBoolText(value);
  }
  return upright;
}

class TRun {
 public:
  TRun(const TConversionRequest& request, const TConversionEvents& events, const std::atomic<bool>* stop)
      : request_(request),
        events_(events),
        stop_(stop),
        ext_(NormalisedExtension(request.targetExtension)),
        plan_(PlanRun(request, ext_)),
        row_(request.targetFormat ? FindTargetFormat(*request.targetFormat) : nullptr),
        upright_(request.autoOrient || OverridesAskUpright(request)) {
    for (size_t k = 0; k < plan_.size(); ++k) {
      if (plan_[k].state == TOutputState::Duplicate) ++summary_.duplicates;
      else order_.push_back(k);
    }
    summary_.total = order_.size();
  }

  TConversionSummary Run() {
    RemoveStalePartials(plan_);
    const size_t n = order_.size();
    const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(request_.jobs, 1, std::max<size_t>(n, 1)));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back([this] { Work(); });
    Work();
    for (auto& t : threads) t.join();
    summary_.cancelled = summary_.finished < summary_.total;
    std::sort(summary_.failures.begin(), summary_.failures.end(),
              [](const TFileResult& a, const TFileResult& b) { return a.index < b.index; });
    if (events_.runFinished) events_.runFinished(summary_);
    return summary_;
  }

 private:
  // Takes up the next file unless a stop was requested; announces it in source order.
  bool Take(size_t& index) {
    std::lock_guard<std::mutex> g(lock_);
    if (next_ >= order_.size()) return false;
    if (stop_ && stop_->load()) return false;
    index = order_[next_];
    if (events_.fileStarted) events_.fileStarted(next_, order_.size(), plan_[index].source);
    ++next_;
    return true;
  }

  void Finish(TFileResult result) {
    std::lock_guard<std::mutex> g(lock_);
    ++summary_.finished;
    if (result.outcome == TFileOutcome::Converted) ++summary_.converted;
    else ++summary_.failed;
    if (events_.fileFinished) events_.fileFinished(result, summary_.finished, summary_.total);
    if (result.outcome != TFileOutcome::Converted) summary_.failures.push_back(std::move(result));
  }

  void Work() {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    size_t k = 0;
    while (Take(k)) {
      const TPlannedOutput& planned = plan_[k];
      TFileResult result;
      result.index = planned.index;
      result.source = planned.source;
      result.target = planned.target;
      result.page = planned.page;
      try {
        Convert(io, bitmap, planned, result);
      } catch (const std::bad_alloc&) {
        result.outcome = TFileOutcome::LoadFailed;
        result.reason = "not enough memory";
      }
      bitmap.Free();
      Finish(std::move(result));
    }
  }

  void ApplySaveSettings(TIOParamsVals& params) const {
    if (row_) ApplyConversionOptions(request_.options, row_->index, params);
    for (const auto& [key, value] : request_.overrides) params.SetFieldText(key, value);
  }

  // Sources the target format can take over without decoding (JPEG into JPEG XL): 1 done,
  // 0 failed, -1 not applicable (the file is converted the usual way).
  int Transcode(TImageIO& io, const TPlannedOutput& planned, const TFileResult& r) {
    // Changed pixels or metadata, or one page of several, must be encoded.
    if (request_.edit || request_.toSrgb || request_.stripMetadata || planned.page >= 0) return -1;
    const int target = row_ ? row_->fileType : SaverForName(r.target);
    ApplySaveSettings(io.Params);
    try {
      if (!io.TranscodeFile(r.source, r.target, target)) return -1;
    } catch (const std::exception& e) {
      io.LastError = e.what();
      return 0;
    }
    return io.Aborting ? 0 : 1;
  }

  void Convert(TImageIO& io, TPxBitmap& bitmap, const TPlannedOutput& planned, TFileResult& r) {
    auto fail = [&r](TFileOutcome outcome, std::string reason) {
      r.outcome = outcome;
      r.reason = std::move(reason);
    };
    if (!WillWrite(planned)) {
      const TFileOutcome outcome = planned.state == TOutputState::NameClash       ? TFileOutcome::NameClash
                                   : planned.state == TOutputState::IsOtherSource ? TFileOutcome::SourceClash
                                                                                   : TFileOutcome::NotReplaced;
      return fail(outcome, PlanRefusal(planned, plan_));
    }
    std::string why;
    if (const TLoadReason problem = CheckSourceFile(r.source, why); problem != TLoadReason::None)
      return fail(problem == TLoadReason::NotFound ? TFileOutcome::Missing : TFileOutcome::LoadFailed, why);
    if (const std::string& sub = SubfolderOf(request_, planned.index); !sub.empty()) {
      const fs::path base = request_.outputFolder.empty() ? fs::path(r.source).parent_path()
                                                          : fs::path(request_.outputFolder);
      if (std::string why = MakeSubfolder(base, sub); !why.empty()) return fail(TFileOutcome::SaveFailed, why);
    }

    // Each file starts from the defaults, so nothing read from one source reaches the
    // output of another and the outputs do not depend on the order or the thread.
    bitmap.Free();
    io.Params.ResetAllParameters(&bitmap);
    // A file planned as new is never replaced, even one that appeared meanwhile; an
    // agreed replacement replaces a link itself, never the file it points at.
    io.SaveExisting = planned.state == TOutputState::Free ? TPxExisting::Keep : TPxExisting::ReplaceLink;
    if (const int handled = Transcode(io, planned, r); handled >= 0) {
      if (handled == 0) fail(TFileOutcome::SaveFailed, "cannot write " + r.target + ": " + io.LastError);
      return;
    }
    io.Params.ResetAllParameters(&bitmap);
    if (planned.page >= 0) {
      TIOParamsVals& p = io.Params;
      p.ImageIndex = p.TIFF_ImageIndex = p.GIF_ImageIndex = p.DCX_ImageIndex = planned.page;
    }
    // A damaged source is not converted: its output would look complete.
    if (const TLoadResult loaded = io.Load(r.source); !loaded.Ok())
      return fail(loaded.reason == TLoadReason::NotFound ? TFileOutcome::Missing : TFileOutcome::LoadFailed,
                  LoadResultText(loaded));
    KeepSixteenBits(io, bitmap, r.target);

    if (std::string why; request_.toSrgb && !ConvertLoadedToSrgb(io, bitmap, why))
      return fail(TFileOutcome::LoadFailed, why);

    // Targets without an orientation tag get upright pixels, as every viewer shows them.
    const int targetType = row_ ? row_->fileType : SaverForName(r.target);
    if (!SettleOrientation(bitmap, io.Params, KeepsOrientation(targetType) && !upright_))
      return fail(TFileOutcome::EditFailed, "not enough memory to turn the image upright");
    if (request_.stripMetadata) StripMetadata(io.Params);
    if (planned.page < 0) {
      if (const int pages = PageCount(r.source, io.Params.FileType); pages > 1) {
        r.pagesLeftOut = pages - 1;
        r.note = "only the first of its " + std::to_string(pages) + " pages was converted";
      }
    }

    if (request_.edit) {
      if (std::string why = request_.edit(bitmap, io.Params); !why.empty()) return fail(TFileOutcome::EditFailed, why);
      io.Params.Width = bitmap.Width();
      io.Params.Height = bitmap.Height();
    }
    ApplySaveSettings(io.Params);

    try {
      if (row_) io.SaveFormatFile(r.target, row_->fileType);
      else io.SaveToFile(r.target);
    } catch (const std::bad_alloc&) {
      return fail(TFileOutcome::SaveFailed, "cannot write " + r.target + ": not enough memory");
    } catch (const std::exception& e) {
      return fail(TFileOutcome::SaveFailed, e.what());
    }
    if (io.Aborting)
      fail(TFileOutcome::SaveFailed, "cannot write " + r.target + ": " + (io.LastError.empty() ? "write failed" : io.LastError));
  }

  // Readers bring samples to 8 bits unless asked for their own format. A 16-bit source
  // going to a writer that keeps 16 bits is read again that way, when that gives 16-bit
  // samples; otherwise the first reading stands.
  void KeepSixteenBits(TImageIO& io, TPxBitmap& bitmap, const std::string& target) {
    const int saver = row_ ? row_->fileType : SaverForName(target);
    const TPxPixelFormat f = bitmap.PixelFormat();
    if (saver != ioPSD || io.Params.BitsPerSample != 16 || f == px16g || f == pxRGB48) return;
    ReloadInOwnPixelFormat(io, bitmap, [](TPxPixelFormat n) { return n == px16g || n == pxRGB48; });
  }

  const TConversionRequest& request_;
  const TConversionEvents& events_;
  const std::atomic<bool>* stop_;
  const std::string ext_;
  const std::vector<TPlannedOutput> plan_;
  const TTargetFormatRow* row_;
  const bool upright_;
  std::vector<size_t> order_;  // the plan's entries that run, in order
  std::mutex lock_;
  size_t next_ = 0;
  TConversionSummary summary_;
};

}  // namespace

std::string OutputPathFor(const std::string& source, const std::string& outputFolder, const std::string& targetExtension) {
  const fs::path src(source);
  const fs::path folder = outputFolder.empty() ? src.parent_path() : fs::path(outputFolder);
  fs::path name = src.filename();
  name.replace_extension(NormalisedExtension(targetExtension));
  return (folder / name).string();
}

std::string KeptStructureSubfolder(const std::string& source, const std::string& root) {
  std::string folder = root;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();  // "/in/Photos/"
  const fs::path top = fs::path(folder).lexically_normal();
  const fs::path inside = fs::path(source).parent_path().lexically_normal().lexically_relative(top);
  if (inside.empty() || !StaysInside(inside)) return {};
  const fs::path name = top.filename();
  if (name.empty() || name == "." || name == "..") return {};  // no name of its own to keep
  return (inside == "." ? name : name / inside).string();
}

std::string PageOutputPath(const std::string& target, int number) {
  fs::path path(target);
  path.replace_filename(path.stem().string() + "-" + std::to_string(number) + path.extension().string());
  return path.string();
}

int ProgressPercent(size_t finished, size_t total) {
  if (finished >= total) return 100;
  const unsigned long long scaled = 100ull * finished;
  unsigned long long q = scaled / total;
  const unsigned long long twice = 2 * (scaled % total);
  if (twice > total || (twice == total && (q & 1))) ++q;
  return static_cast<int>(std::min<unsigned long long>(q, 99));
}

TConversionSummary RunConversion(const TConversionRequest& request, const TConversionEvents& events,
                                 const std::atomic<bool>* stop) {
  return TRun(request, events, stop).Run();
}

}  // namespace px::conversion
