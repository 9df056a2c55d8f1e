/*
 * Plans the outputs of a batch before anything is written. Each source is identified by device and
 * inode, both through links and as the link entry itself. Each target is first classified against
 * the sources, then against the other outputs in source order. DecideReplacements then settles the
 * targets that already exist, and WillWrite and PlanRefusal read the final state. PlanOutputs must
 * therefore run before the other three.
 */
#include "conversion/conversion_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace px::conversion {

namespace fs = std::filesystem;

namespace {

// Identifies a file by device and inode; the comparisons let two paths to one file compare equal.
struct TFileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
  friend auto operator<=>(const TFileId&, const TFileId&) = default;
};

// Returns nullopt when stat fails, for example when the path does not exist.
std::optional<TFileId> IdOf(const std::string& path, bool followLink) {
  struct stat st {};
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return TFileId{st.st_dev, st.st_ino};
}

// A source is the file it reads (links followed) and the entry it names (not followed).
struct TSourceIds {
  std::optional<TFileId> data, entry;
  // An empty id never matches, so a target that cannot be stat'ed is never taken for this source.
  bool Is(const std::optional<TFileId>& id) const { return id && (id == data || id == entry); }
};

// The output's place: its folder as the system resolves it, and its own name. The name
// itself is not resolved, since a link there is replaced, not written through.
std::string PlaceOf(const std::string& target) {
  const fs::path p(target);
  std::error_code ec;
  // weakly_canonical resolves the folder part that exists. On error, the folder falls back to the
  // absolute, lexically normalised path.
  fs::path folder = fs::weakly_canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
  if (ec) folder = fs::absolute(p.parent_path(), ec).lexically_normal();
  return (folder / p.filename()).string();
}

}  // namespace

std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& sources,
                                        const std::function<std::string(const std::string&)>& targetFor) {
  std::vector<TPlannedOutput> outputs(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    // index ties each plan entry back to its source and stays valid after the plan is reordered or
    // filtered by the caller.
    outputs[i].index = i;
    outputs[i].target = targetFor(sources[i]);
  }
  return PlanOutputs(sources, std::move(outputs));
}

std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& sources, std::vector<TPlannedOutput> plan) {
  const size_t n = sources.size();
  std::vector<TSourceIds> ids(n);
  // Both identities are taken once per source and reused for every target comparison.
  for (size_t i = 0; i < n; ++i) ids[i] = {IdOf(sources[i], true), IdOf(sources[i], false)};

  std::vector<std::string> places(plan.size());
  for (size_t k = 0; k < plan.size(); ++k) {
    TPlannedOutput& o = plan[k];
    const size_t i = o.index;
    o.source = sources[i];
    o.state = TOutputState::Free;
    places[k] = PlaceOf(o.target);
    // The target's entry itself is not followed, so a link at the target counts as that link. A
    // missing target stays Free.
    const std::optional<TFileId> out = IdOf(o.target, false);
    if (!out) continue;
    if (ids[i].Is(out)) {
      o.state = TOutputState::IsOwnSource;
      continue;
    }
    o.state = TOutputState::Exists;
    // The first other source that the target names wins, and its index is kept for the message.
    for (size_t j = 0; j < n; ++j) {
      if (j != i && ids[j].Is(out)) {
        o.state = TOutputState::IsOtherSource;
        o.other = j;
        break;
      }
    }
  }
  // Then the outputs among themselves, in source order; an output that is refused
  // anyway does not keep a later source from its place.
  auto sameSource = [&](size_t i, size_t j) {
    // Sources are compared by data identity when it is known, so two names for one file count as
    // the same source. Sources that could not be stat'ed fall back to comparing their places.
    return ids[i].data ? ids[i].data == ids[j].data : PlaceOf(sources[i]) == PlaceOf(sources[j]);
  };
  std::map<std::string, std::vector<size_t>> seen;  // place -> earlier sources with that output
  std::map<std::string, size_t> writers;            // place -> the source that writes it
  for (size_t k = 0; k < plan.size(); ++k) {
    TPlannedOutput& o = plan[k];
    const size_t i = o.index;
    std::vector<size_t>& before = seen[places[k]];
    // An earlier source with the same output place that is the same file makes this entry a
    // Duplicate of it.
    const auto twin = std::find_if(before.begin(), before.end(), [&](size_t j) { return sameSource(i, j); });
    if (twin != before.end()) {
      o.state = TOutputState::Duplicate;
      o.other = *twin;
      continue;
    }
    // Sources are recorded even when refused, so a later copy of a refused source is still found
    // as its duplicate.
    before.push_back(i);
    if (o.state == TOutputState::IsOtherSource) continue;
    // The first source to claim a place writes it, and a later one becomes a NameClash naming that
    // writer.
    const auto [writer, fresh] = writers.emplace(places[k], i);
    if (!fresh) {
      o.state = TOutputState::NameClash;
      o.other = writer->second;
    }
  }
  return plan;
}

void DecideReplacements(std::vector<TPlannedOutput>& plan, const TReplaceQuestion& ask) {
  // all stays unset until ReplaceAll or SkipAll. Without a question callback, every existing
  // output is skipped through value_or(false).
  std::optional<bool> all;
  for (TPlannedOutput& o : plan) {
    if (o.state != TOutputState::Exists && o.state != TOutputState::IsOwnSource) continue;
    if (!all && ask) {
      switch (ask(o)) {
        case TReplaceAnswer::Replace: o.replace = true; continue;
        case TReplaceAnswer::Skip: o.replace = false; continue;
        // ReplaceAll and SkipAll also apply to the current entry, by falling through to the
        // assignment below.
        case TReplaceAnswer::ReplaceAll: all = true; break;
        case TReplaceAnswer::SkipAll: all = false; break;
      }
    }
    o.replace = all.value_or(false);
  }
}

bool WillWrite(const TPlannedOutput& o) {
  switch (o.state) {
    case TOutputState::Free: return true;
    case TOutputState::Exists:
    case TOutputState::IsOwnSource: return o.replace;
    default: return false;
  }
}

std::string PlanRefusal(const TPlannedOutput& o, const std::vector<TPlannedOutput>& plan) {
  // The other source is looked up by index, falling back to this entry's own source when no entry
  // has that index.
  const auto entry = std::find_if(plan.begin(), plan.end(), [&](const TPlannedOutput& p) { return p.index == o.other; });
  const std::string& other = entry != plan.end() ? entry->source : o.source;
  switch (o.state) {
    case TOutputState::Free: return "";
    case TOutputState::Exists: return o.replace ? "" : "its output " + o.target + " exists and was not replaced";
    case TOutputState::IsOwnSource:
      return o.replace ? "" : "its output " + o.target + " is the source itself and was not replaced";
    case TOutputState::IsOtherSource:
      return "its output " + o.target + " is the source " + other + " of this run; it is not written";
    case TOutputState::NameClash: return "its output " + o.target + " would overwrite the output of " + other;
    case TOutputState::Duplicate: return "the same file as " + other;
  }
  return "";
}

}  // namespace px::conversion
