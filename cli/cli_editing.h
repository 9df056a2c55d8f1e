#pragma once
// The command-line tool's editing commands: `ops`, `transform`, and the `--apply` step
// of `convert`.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"

namespace px {

// Lists the operations `--apply` takes.
int CmdOps(std::ostream& out);

// The conversion's edit step for an `--apply` list, each edit on `threads` threads;
// throws std::invalid_argument when the list does not parse.
std::function<std::string(TPxBitmap&, TIOParamsVals&)> MakeApplyEdit(const std::string& list, unsigned threads);

// transform (--rotate 90|180|270 | --flip h|v | --auto) [--trim | --keep-edges]
//           (-o DIR | --in-place) [--overwrite] FILE...
// Throws std::invalid_argument for bad usage.
int CmdTransform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace px
