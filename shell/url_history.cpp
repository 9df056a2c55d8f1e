#include "shell/url_history.h"

#include <algorithm>

#include "platform/registry/reg_key.h"
#include "shell/settings.h"

namespace px::shell {

using reg::THive;
using reg::TRegKey;

std::vector<std::string> LoadUrlHistory(reg::TRegistryStore& store) {
  std::vector<std::string> urls;
  try {
    TRegKey key(store, THive::CurrentUser, std::string(kUrlHistoryKey));
    for (const auto& name : key.ValueNames()) {
      try {
        std::string url = key.ReadString(name);
        if (!url.empty()) urls.push_back(std::move(url));
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return urls;
}

void SaveUrlHistory(reg::TRegistryStore& store, const std::vector<std::string>& urls) {
  try {
    store.DeleteKey(THive::CurrentUser, kUrlHistoryKey);
    TRegKey key(store, THive::CurrentUser, std::string(kUrlHistoryKey), true);
    for (size_t i = 0; i < urls.size(); ++i) key.WriteString("URL" + std::to_string(i), urls[i]);
    store.Flush();
  } catch (const std::exception&) {
  }
}

void PromoteUrl(std::vector<std::string>& urls, const std::string& url) {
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
  return int64_t{std::min(mb, 4096)} << 20;
}

}  // namespace px::shell
