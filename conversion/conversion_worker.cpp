#include "conversion/conversion_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "codecs/io/image_io.h"
#include "conversion/srgb_output.h"

namespace px::conversion {

namespace fs = std::filesystem;

namespace {

struct TPlannedFile {
  std::string target;
  std::string clash;  // set when another source of the run already owns the target
};

std::string NormalisedExtension(const std::string& ext) {
  if (ext.empty() || ext.front() == '.') return ext;
  return "." + ext;
}

// Every output name is fixed before the first file is touched, so that two sources
// never write one target, whichever order or thread they run in.
std::vector<TPlannedFile> PlanOutputs(const TConversionRequest& request, const std::string& ext) {
  std::vector<TPlannedFile> plan(request.sources.size());
  std::map<std::string, size_t> owners;
  for (size_t i = 0; i < request.sources.size(); ++i) {
    plan[i].target = OutputPathFor(request.sources[i], request.outputFolder, ext);
    std::error_code ec;
    fs::path key = fs::weakly_canonical(plan[i].target, ec);
    if (ec) key = fs::path(plan[i].target).lexically_normal();
    const auto [it, fresh] = owners.emplace(key.string(), i);
    if (!fresh)
      plan[i].clash = "its output " + plan[i].target + " would overwrite the output of " + request.sources[it->second];
  }
  return plan;
}

// Why a source cannot be read, or empty. Missing sources are told apart from the rest.
std::string SourceProblem(const std::string& name, bool& missing) {
  struct stat st {};
  missing = false;
  if (::stat(name.c_str(), &st) != 0) {
    missing = errno == ENOENT || errno == ENOTDIR;
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(name.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

class TRun {
 public:
  TRun(const TConversionRequest& request, const TConversionEvents& events, const std::atomic<bool>* stop)
      : request_(request),
        events_(events),
        stop_(stop),
        ext_(NormalisedExtension(request.targetExtension)),
        plan_(PlanOutputs(request, ext_)),
        row_(request.targetFormat ? FindTargetFormat(*request.targetFormat) : nullptr) {
    summary_.total = request.sources.size();
  }

  TConversionSummary Run() {
    const size_t n = request_.sources.size();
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
    if (next_ >= request_.sources.size()) return false;
    if (stop_ && stop_->load()) return false;
    index = next_++;
    if (events_.fileStarted) events_.fileStarted(index, request_.sources.size(), request_.sources[index]);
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
    size_t i = 0;
    while (Take(i)) {
      TFileResult result;
      result.index = i;
      result.source = request_.sources[i];
      result.target = plan_[i].target;
      try {
        Convert(io, bitmap, result);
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
  int Transcode(TImageIO& io, const TFileResult& r) {
    if (request_.edit) return -1;  // edited pixels must be encoded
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

  void Convert(TImageIO& io, TPxBitmap& bitmap, TFileResult& r) {
    auto fail = [&r](TFileOutcome outcome, std::string reason) {
      r.outcome = outcome;
      r.reason = std::move(reason);
    };
    if (!plan_[r.index].clash.empty()) return fail(TFileOutcome::NameClash, plan_[r.index].clash);
    bool missing = false;
    if (std::string problem = SourceProblem(r.source, missing); !problem.empty())
      return fail(missing ? TFileOutcome::Missing : TFileOutcome::LoadFailed, problem);

    // Each file starts from the defaults, so nothing read from one source reaches the
    // output of another and the outputs do not depend on the order or the thread.
    bitmap.Free();
    io.Params.ResetAllParameters(&bitmap);
    if (const int handled = Transcode(io, r); handled >= 0) {
      if (handled == 0) fail(TFileOutcome::SaveFailed, "cannot write " + r.target + ": " + io.LastError);
      return;
    }
    io.Params.ResetAllParameters(&bitmap);
    try {
      io.LoadFromFile(r.source);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      return fail(TFileOutcome::LoadFailed, e.what());
    }
    if (io.Aborting)
      return fail(TFileOutcome::LoadFailed, io.LastError.empty() ? "the image could not be read" : io.LastError);
    KeepSixteenBits(io, bitmap, r.target);

    if (std::string why; request_.toSrgb && !ConvertLoadedToSrgb(io, bitmap, why))
      return fail(TFileOutcome::LoadFailed, why);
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
    TPxBitmap native;
    TImageIO again(&native);
    again.NativePixelFormat = true;
    try {
      again.LoadFromFile(io.Params.FileName);
    } catch (const std::exception&) {
      return;
    }
    if (again.Aborting || (native.PixelFormat() != px16g && native.PixelFormat() != pxRGB48)) return;
    bitmap = std::move(native);
    io.Params = std::move(again.Params);
    io.Params.IsNativePixelFormat = false;
  }

  const TConversionRequest& request_;
  const TConversionEvents& events_;
  const std::atomic<bool>* stop_;
  const std::string ext_;
  const std::vector<TPlannedFile> plan_;
  const TTargetFormatRow* row_;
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
