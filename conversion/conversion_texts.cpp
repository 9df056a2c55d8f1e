/*
 * Builds the texts of a run's progress display: pack texts filled with numbers and a file name by
 * FormatPackText, and English lines for failures. Each pack text is the kept text when there is
 * one, else the pack's own text cut to kKeptTextLimit characters.
 */
#include "conversion/conversion_texts.h"

#include <filesystem>

#include "shell/language_groups.h"

namespace px::conversion {

namespace {

// The kept text when a window refreshed it, else the pack's text cut the same way.
std::string PackText(const shell::TLanguages& pack, std::string_view key) {
  std::string text = pack.Kept(key);
  return text.empty() ? shell::CutToCharacters(pack.Text(key), shell::kKeptTextLimit) : text;
}

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string ProcessingText(const shell::TLanguages& pack, size_t index, size_t total, const std::string& source) {
  // The index is 0-based, so the first of five files reads as 1 and 5. Only the file name is
  // shown, not its folder.
  return shell::FormatPackText(PackText(pack, "Message_Processing"),
                               {static_cast<long long>(index + 1), static_cast<long long>(total), FileNameOf(source)});
}

std::string CompletionText(const shell::TLanguages& pack, const TConversionSummary& summary) {
  return shell::FormatPackText(PackText(pack, "Message_Converting_Successful"), {static_cast<long long>(summary.total)});
}

std::string ButtonCaption(const shell::TLanguages& pack, bool complete) {
  return PackText(pack, complete ? "ButtonCaption_Done" : "ButtonCaption_Cancel");
}

std::string FailureText(const TFileResult& result) {
  if (result.outcome == TFileOutcome::Converted) return "";
  return FileNameOf(result.source) + ": " + result.reason;
}

std::string FailureSummaryText(const TConversionSummary& summary) {
  if (summary.failed == 0) return "";
  // One failure out of five gives "1 of 5 files was not converted."
  return std::to_string(summary.failed) + " of " + std::to_string(summary.total) + " files " +
         (summary.failed == 1 ? "was" : "were") + " not converted.";
}

}  // namespace px::conversion
