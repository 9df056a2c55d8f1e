#pragma once
// The URL dialog's remembered addresses (section "URL": values "URL0", "URL1", ... most
// recently used first, no limit) and the download size limit.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"

namespace px::shell {

// Every text value of the section in stored order. Unreadable values are skipped.
std::vector<std::string> LoadUrlHistory(reg::TRegistryStore& store);
// Replaces the section with `urls` as "URL0"... and flushes. Errors are ignored.
void SaveUrlHistory(reg::TRegistryStore& store, const std::vector<std::string>& urls);
// Moves `url` to the front, adding it when new; an equal entry further down goes.
void PromoteUrl(std::vector<std::string>& urls, const std::string& url);

// "URLSizeLimitMB" of "Preferences": the largest download in MiB, 512 when missing or
// not a positive number, at most 4096.
inline constexpr int kDefaultUrlSizeLimitMB = 512;
int64_t UrlSizeLimitBytes(reg::TRegistryStore& store);

}  // namespace px::shell
