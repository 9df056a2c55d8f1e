#pragma once
// Editing operations named in text, for batch use: "gamma:1.8,sharpen:60,grey",
// "resize:1600x1200:lanczos3", "fit:2000", "rotate:90".

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"

namespace px::editing {

struct TOperationInfo {
  std::string_view name;
  std::string_view arguments;  // syntax, optional parts in brackets
  std::string_view summary;
};
// Every operation the text form knows, in listing order.
std::span<const TOperationInfo> OperationCatalogue();

struct TOperationStep {
  std::string text;  // as written, for messages
  std::function<TEditStatus(TPxBitmap&, const TEditContext&)> run;
};

// Parses a comma-separated list. Throws std::invalid_argument naming the faulty step.
std::vector<TOperationStep> ParseOperations(std::string_view text);

// Runs the steps in order; returns an empty string, or why a step failed.
std::string ApplyOperations(const std::vector<TOperationStep>& steps, TPxBitmap& image, const TEditContext& ctx = {});

}  // namespace px::editing
