/*
 * Parses the thumbnail command's options and file names, then finds or makes each file's thumbnail
 * in parallel and reports the results in the order the files were given. Worker threads share one
 * atomic counter that hands out file indices. Each thread writes only its own slot of the results
 * vector. All printing happens after every thread has joined, so the output order does not depend
 * on which thread finished first.
 */
#include "cli/cli_thumbnail.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "cli/cli_args.h"
#include "platform/thumbnails/thumbnail_maker.h"

namespace px {

int CmdThumbnail(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  using namespace platform;
  TThumbnailSize size = TThumbnailSize::Normal;
  unsigned jobs = DefaultJobs();
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The lambda consumes the following argument by advancing the loop index, so an option's value
    // is never read again as a file name. An option at the very end, with nothing after it, is a
    // usage error.
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(std::string(opt) + " needs a value");
      return args[++i];
    };
    if (a == "--size") {
      const std::string v = value("--size");
      const auto s = ParseThumbnailSize(v);
      if (!s) throw std::invalid_argument("--size is normal, large, x-large or xx-large, not \"" + v + "\"");
      size = *s;
    } else if (a == "--jobs" || a == "-j") {
      jobs = JobsArgument(value("--jobs"));
    } else if (a == "--") {
      // Everything after "--" is taken as a file name, including names that begin with a dash.
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) throw std::invalid_argument("thumbnail needs at least one file");

  const TThumbnailCache cache;
  std::vector<TThumbnailResult> results(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // next++ on the atomic gives each index to exactly one thread. Once the index reaches
    // files.size(), the thread stops.
    for (size_t i; (i = next++) < files.size();) results[i] = FindOrMakeThumbnail(cache, files[i], size);
  };
  std::vector<std::thread> helpers;
  // The calling thread is itself the first worker. With jobs 4 and 10 files, three helper threads
  // start. With one file, or with jobs of 0 or 1, no helper starts and work() runs alone.
  for (unsigned t = 1; t < std::min<size_t>(jobs, files.size()); ++t) helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();

  int status = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const TThumbnailResult& r = results[i];
    if (r.origin == TThumbnailOrigin::Failed) {
      err << "pictoralynx-cli: " << files[i] << ": " << r.reason << "\n";
      status = 1;
    } else if (r.origin == TThumbnailOrigin::Made && !r.stored) {
      err << "pictoralynx-cli: " << files[i] << ": the thumbnail could not be stored in " << cache.Root().string() << "\n";
      status = 1;
    } else {
      out << cache.EntryPath(files[i], size).string() << "\n";
    }
  }
  return status;
}

}  // namespace px
