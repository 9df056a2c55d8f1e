/*
 * Loads and saves the URL dialog's address list through the shared history-list helpers, and reads
 * the download limit in bytes.
 */
#include "shell/url_history.h"

#include <algorithm>

#include "platform/registry/reg_key.h"
#include "shell/history_list.h"
#include "shell/settings.h"

namespace px::shell {

using reg::THive;
using reg::TRegKey;

std::vector<std::string> LoadUrlHistory(reg::TRegistryStore& store) { return LoadHistoryList(store, kUrlHistoryKey); }

void SaveUrlHistory(reg::TRegistryStore& store, const std::vector<std::string>& urls) {
  SaveHistoryList(store, kUrlHistoryKey, "URL", urls);
}

void PromoteUrl(std::vector<std::string>& urls, const std::string& url) {
  // Erasing first drops every equal copy, so the url appears once, at the front.
  std::erase(urls, url);
  urls.insert(urls.begin(), url);
}

int64_t UrlSizeLimitBytes(reg::TRegistryStore& store) {
  int mb = kDefaultUrlSizeLimitMB;
  try {
    mb = TRegKey(store, THive::CurrentUser, std::string(kPreferencesKey)).ReadInteger("URLSizeLimitMB", mb);
  } catch (const std::exception&) {
  }
  if (mb <= 0) mb = kDefaultUrlSizeLimitMB;
  // Capped at 4096 MiB, then shifted to bytes: 512 gives 536870912.
  return int64_t{std::min(mb, 4096)} << 20;
}

}  // namespace px::shell
