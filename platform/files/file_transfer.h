#pragma once
// Copying and moving files and folders into a folder, as a file manager's paste does.
//
// Nothing is overwritten unasked: a name that is taken goes to the conflict handler. The
// operation is all or nothing: a failure or a cancel undoes what was done so far, so every
// source stays where it was and no part of a target remains (a replaced item comes back).
// A move within one file system renames; across file systems it copies, syncs and checks
// each copy (size, and a checksum of what reached the disk for smaller files), and removes
// the sources only once every item has arrived. Symlinks are copied as links, never
// followed. The call blocks; run it on a worker.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace px::platform {

enum class TTransferMode { Copy, Move };

enum class TConflictChoice {
  Replace,   // a folder onto a folder merges them, asking again for each clash inside
  Skip,
  KeepBoth,  // the incoming item takes a free name ("photo (2).jpg")
  Cancel,    // ends the whole operation and undoes it
};

struct TConflict {
  std::filesystem::path source, target;
  bool sourceIsFolder = false, targetIsFolder = false;
};

struct TConflictAnswer {
  TConflictChoice choice = TConflictChoice::Skip;
  bool applyToAll = false;  // the same choice for every later conflict of this operation
};

struct TTransferProgress {
  uint64_t bytesDone = 0, bytesTotal = 0;
  size_t itemsDone = 0, itemsTotal = 0;  // files, links and folders
  std::filesystem::path current;
};

struct TTransferOptions {
  TTransferMode mode = TTransferMode::Copy;
  // Asked on the transferring thread; without a handler every conflict is skipped.
  std::function<TConflictAnswer(const TConflict&)> onConflict;
  // On the transferring thread, about ten times a second and once at the end.
  std::function<void(const TTransferProgress&)> onProgress;
  const std::atomic<bool>* cancel = nullptr;
  // A move's copies up to this size are re-read from the disk and compared by checksum.
  uint64_t checksumLimit = uint64_t{64} << 20;
  // A move copies as if the target were on another file system (tests).
  bool forceCopy = false;
};

enum class TTransferOutcome { Done, Cancelled, Failed };

struct TTransferResult {
  TTransferOutcome outcome = TTransferOutcome::Failed;
  std::string error;  // the failure in the system's words
  std::filesystem::path errorPath;
  std::vector<std::filesystem::path> placed;  // where each source ended up (skipped ones not)
  size_t skipped = 0;
  // A move copied these and checked the copies but could not remove the originals.
  std::vector<std::filesystem::path> sourcesKept;
  // What could not be tidied away: a replaced item's backup, or a step the undo could not take.
  std::vector<std::filesystem::path> leftovers;
  bool Ok() const { return outcome == TTransferOutcome::Done; }
};

// Puts each of `sources` into `destinationFolder` under its own name. Pasting into the
// source's own folder keeps both for a copy and does nothing for a move. Sources inside
// other sources are left to their enclosing folder; a folder never goes into itself.
TTransferResult TransferItems(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& destinationFolder, const TTransferOptions& options);

}  // namespace px::platform
