/*
 * Lists the operations that convert --apply accepts, and turns an --apply list into the edit
 * callback the converter runs on each image.
 */
#include <algorithm>
#include <iomanip>
#include <ostream>

#include "cli/cli_editing.h"
#include "editing/operation_list.h"

namespace px {

int CmdOps(std::ostream& out) {
  out << "Operations for convert --apply OP[:ARG...][,OP...], applied in order:\n";
  for (const auto& op : editing::OperationCatalogue()) {
    std::string head(op.name);
    // Argument text that starts with '[' is optional and printed right after the name; any other
    // is joined with ':'. Names of 46 characters or more get a single space so the summary stays
    // apart.
    if (!op.arguments.empty()) head += (op.arguments.front() == '[' ? "" : ":") + std::string(op.arguments);
    out << "  " << std::left << std::setw(46) << head << (head.size() >= 46 ? " " : "") << op.summary << "\n";
  }
  out << "Filters: none, nearest, linear, bilinear, bicubic, lanczos3 (default), mitchell.\n";
  return 0;
}

std::function<std::string(TPxBitmap&, TIOParamsVals&)> MakeApplyEdit(const std::string& list, unsigned threads) {
  // The list is parsed once, here, and every copy of the callback shares the parsed steps.
  auto steps = std::make_shared<const std::vector<editing::TOperationStep>>(editing::ParseOperations(list));
  return [steps, threads](TPxBitmap& image, TIOParamsVals&) {
    editing::TEditContext ctx;
    // A thread count of zero becomes one.
    ctx.threads = std::max(1u, threads);
    return editing::ApplyOperations(*steps, image, ctx);
  };
}

}  // namespace px
