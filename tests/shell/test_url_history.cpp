/*
 * Tests how the URL history is stored in the registry store. Promoted URLs are saved as numbered
 * values URL0, URL1 and so on, most recent first and without repeats. Loading follows the stored
 * order and skips values that are not strings. The size-limit setting falls back to a default or
 * is capped.
 */
#include <gtest/gtest.h>

#include "platform/registry/reg_key.h"
#include "shell/settings.h"
#include "shell/url_history.h"
#include "tests/support/test_support.h"

namespace px::shell {
namespace {

using reg::THive;
using reg::TRegistryStore;
using reg::TRegValue;

TEST(UrlHistory, MostRecentFirstWithoutDuplicates) {
  test::TempDir dir;
  const auto file = dir.path() / "registry.reg";
  {
    TRegistryStore store(file);
    std::vector<std::string> urls = LoadUrlHistory(store);
    EXPECT_TRUE(urls.empty());
    // Promoting 1, 2 and 3 and then 1 again moves the repeated URL to the front instead of adding
    // it twice, so the list becomes 1, 3, 2.
    for (const char* url : {"http://a/1.png", "http://a/2.png", "http://a/3.png", "http://a/1.png"})
      PromoteUrl(urls, url);
    SaveUrlHistory(store, urls);
  }
  // The inner block ends the first store's life before this one opens the same file, so the checks
  // below see only what reached the file.
  TRegistryStore store(file);
  reg::TRegKey key(store, THive::CurrentUser, std::string(kUrlHistoryKey));
  EXPECT_EQ(key.ValueNames(), (std::vector<std::string>{"URL0", "URL1", "URL2"}));
  EXPECT_EQ(key.ReadString("URL0"), "http://a/1.png");
  EXPECT_EQ(key.ReadString("URL1"), "http://a/3.png");
  EXPECT_EQ(key.ReadString("URL2"), "http://a/2.png");
}

TEST(UrlHistory, LoadsInStoredOrderAndSaveReplacesTheSection) {
  test::TempDir dir;
  TRegistryStore store(dir.path() / "registry.reg");
  store.SetValue(THive::CurrentUser, kUrlHistoryKey, "URL1", TRegValue::String("b"));
  store.SetValue(THive::CurrentUser, kUrlHistoryKey, "Other", TRegValue::Dword(7));  // unreadable: skipped
  store.SetValue(THive::CurrentUser, kUrlHistoryKey, "URL0", TRegValue::String("a"));
  std::vector<std::string> urls = LoadUrlHistory(store);
  // The order follows when the values were set (URL1 before URL0), not their names, and the DWORD
  // value is dropped.
  EXPECT_EQ(urls, (std::vector<std::string>{"b", "a"}));
  SaveUrlHistory(store, {"c"});
  // Saving replaces the whole section: the old URL1 and Other values are both gone.
  EXPECT_EQ(store.ValueNames(THive::CurrentUser, kUrlHistoryKey), std::vector<std::string>{"URL0"});
}

TEST(UrlHistory, SizeLimitSetting) {
  test::TempDir dir;
  TRegistryStore store(dir.path() / "registry.reg");
  EXPECT_EQ(UrlSizeLimitBytes(store), int64_t{512} << 20);
  // Zero and non-numeric text fall back to the 512 MB default, and 99999 is capped at 4096 MB;
  // each expected value is in bytes, the megabytes shifted left by 20.
  for (auto [text, mb] : std::vector<std::pair<std::string, int64_t>>{{"64", 64}, {"0", 512}, {"x", 512}, {"99999", 4096}}) {
    store.SetValue(THive::CurrentUser, kPreferencesKey, "URLSizeLimitMB", TRegValue::String(text));
    EXPECT_EQ(UrlSizeLimitBytes(store), mb << 20) << text;
  }
}

}  // namespace
}  // namespace px::shell
