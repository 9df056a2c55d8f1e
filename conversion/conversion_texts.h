#pragma once
// The progress texts of a conversion run, filled from a loaded language pack.

#include <cstddef>
#include <string>

#include "conversion/conversion_worker.h"
#include "shell/language.h"

namespace px::conversion {

// "Message_Processing" with the 1-based number, the count and the source's file name.
std::string ProcessingText(const shell::TLanguages& pack, size_t index, size_t total, const std::string& source);
// "Message_Converting_Successful" with the number of files of the run.
std::string CompletionText(const shell::TLanguages& pack, const TConversionSummary& summary);
// "ButtonCaption_Done" once the run is over, "ButtonCaption_Cancel" while it runs.
std::string ButtonCaption(const shell::TLanguages& pack, bool complete);

// The packs have no texts for failures yet; these are English.
// "<file name>: <reason>" for a file that was not converted; empty for a converted one.
std::string FailureText(const TFileResult& result);
// "2 of 5 files were not converted." ; empty when every file was converted.
std::string FailureSummaryText(const TConversionSummary& summary);

}  // namespace px::conversion
