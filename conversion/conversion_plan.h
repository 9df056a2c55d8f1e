#pragma once
// Before a batch writes anything: where each output goes, which outputs would destroy a
// source or another output, and which would replace an existing file. The command line
// and the conversion dialog share it; the dialog asks its user about replacements, the
// command line answers from --overwrite.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace px::conversion {

// What stands at an output's path when the run is planned.
enum class TOutputState {
  Free,           // nothing: the output is created, never replacing what appears meanwhile
  Exists,         // a file or link: replaced only when the caller agrees
  IsOwnSource,    // the file's own source: replacing it re-encodes the source in place
  IsOtherSource,  // another source of the run (same device and inode): never written
  NameClash,      // an earlier source of the run has the same output: not written
  Duplicate,      // the same source with the same output came earlier: converted once
};

struct TPlannedOutput {
  size_t index = 0;  // position in the request's sources
  std::string source;
  std::string target;
  TOutputState state = TOutputState::Free;
  int page = -1;         // the page it holds; -1: the source as it loads (its first page)
  size_t other = 0;      // the source it collides with (IsOtherSource, NameClash, Duplicate)
  bool replace = false;  // the caller's answer for Exists and IsOwnSource
};

enum class TReplaceAnswer { Replace, Skip, ReplaceAll, SkipAll };
// Asked once per output that would replace a file, in source order, before anything is
// written; an "all" answer holds for the rest of the run without asking again.
using TReplaceQuestion = std::function<TReplaceAnswer(const TPlannedOutput& output)>;

// The plan of a run: one entry per source, outputs named by `targetFor`. Sources and
// outputs are compared as files (device and inode), so links and other spellings of a
// path count as the same file.
std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& sources,
                                        const std::function<std::string(const std::string&)>& targetFor);

// The same for outputs given by the caller (index, target and page set), one or more per
// source, as for a source written page by page.
std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& sources, std::vector<TPlannedOutput> outputs);

// Records the answers to `ask` for every Exists and IsOwnSource entry; without a
// question nothing is replaced.
void DecideReplacements(std::vector<TPlannedOutput>& plan, const TReplaceQuestion& ask);

// Whether the entry's output is written (and how: replacing or creating).
bool WillWrite(const TPlannedOutput& output);

// Why an entry is not written, for messages ("" when it is).
std::string PlanRefusal(const TPlannedOutput& output, const std::vector<TPlannedOutput>& plan);

}  // namespace px::conversion
