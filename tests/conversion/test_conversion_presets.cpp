// Named presets: storage, and `convert --preset` using what the dialog saved.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/cli_commands.h"
#include "codecs/register_codecs.h"
#include "conversion/conversion_presets.h"
#include "tests/conversion/conversion_test_util.h"

using namespace px;
using namespace px::conversion;

// Preset names are listed in an order that ignores case ("archive" before "Web"), and each preset
// stores steps, format and extension.
TEST(ConversionPresets, StoreReadReplaceAndDelete) {
  test::TempDir dir;
  reg::TRegistryStore store(dir.path() / "registry.reg");
  EXPECT_TRUE(PresetNames(store).empty());
  ASSERT_TRUE(SavePreset(store, {"Web", "fit:1600,sharpen:30", "jpeg", ".jpg"}));
  ASSERT_TRUE(SavePreset(store, {"archive", "", "tiff", ".TIF"}));
  EXPECT_EQ(PresetNames(store), (std::vector<std::string>{"archive", "Web"}));

  // Another letter case names the same preset; saving replaces it under the new spelling.
  reg::TRegistryStore reread(dir.path() / "registry.reg");
  // A second store on the same file finds the preset under another letter case, so the saved
  // preset reached the file.
  EXPECT_EQ(LoadPreset(reread, "WEB"), (TConversionPreset{"Web", "fit:1600,sharpen:30", "jpeg", ".jpg"}));
  // Saving under "WEB" replaces "Web" instead of adding a second preset, and the listed name takes
  // the new spelling.
  ASSERT_TRUE(SavePreset(store, {"WEB", "fit:800", "png", ".png"}));
  EXPECT_EQ(PresetNames(store), (std::vector<std::string>{"archive", "WEB"}));
  EXPECT_EQ(LoadPreset(store, "web")->steps, "fit:800");

  // Deleting ignores case. A second delete reports false, since nothing was left to remove.
  EXPECT_TRUE(DeletePreset(store, "Archive"));
  EXPECT_FALSE(DeletePreset(store, "archive"));
  EXPECT_FALSE(LoadPreset(store, "archive"));

  // Empty names, names of blanks only, names with a backslash and names with control characters
  // are all refused, and so is saving under them. The longest accepted name is 64 characters.
  for (const char* bad : {"", "   ", "a\\b", "tab\there", "\x7f"}) {
    EXPECT_FALSE(IsValidPresetName(bad)) << bad;
    EXPECT_FALSE(SavePreset(store, {bad, "grey", "", ""})) << bad;
  }
  EXPECT_FALSE(IsValidPresetName(std::string(65, 'x')));
  EXPECT_TRUE(IsValidPresetName(std::string(64, 'x')));
}

TEST(ConversionPresets, CommandLineUsesTheSavedPreset) {
  RegisterBuiltinCodecs();
  test::TempDir profile, src, out, out2;
  const char* old = std::getenv("PICTORALYNX_CONFIG_DIR");
  const std::string saved = old ? old : "";
  ::setenv("PICTORALYNX_CONFIG_DIR", profile.path().c_str(), 1);
  {
    reg::TRegistryStore store(profile.path() / "registry.reg");
    ASSERT_TRUE(SavePreset(store, {"Thumbs", "resize:12x8", "png", ".PNG"}));
  }
  test::SavePattern(src.file("a.bmp"), 24, 16);
  auto run = [](std::vector<std::string> args) {
    std::ostringstream o, e;
    const int status = RunCli(args, o, e);
    return std::make_pair(status, e.str());
  };

  // The preset's steps, format and extension.
  auto r = run({"convert", "--preset", "thumbs", "-o", out.path().string(), src.file("a.bmp")});
  EXPECT_EQ(r.first, 0) << r.second;
  TIOParamsVals params;
  TPxBitmap image = test::LoadImage(out.file("a.PNG"), &params);
  EXPECT_EQ(image.Width(), 12);
  EXPECT_EQ(params.FileType, ioPNG);

  // What the command line says wins over the preset.
  r = run({"convert", "--preset", "Thumbs", "--format", "bmp", "--apply", "resize:6x4", "-o", out2.path().string(),
           src.file("a.bmp")});
  EXPECT_EQ(r.first, 0) << r.second;
  image = test::LoadImage(out2.file("a.bmp"));
  EXPECT_EQ(image.Width(), 6);

  // An unknown preset fails with a message naming it in quotes.
  r = run({"convert", "--preset", "missing", "-o", out.path().string(), src.file("a.bmp")});
  EXPECT_NE(r.first, 0);
  EXPECT_NE(r.second.find("no preset named \"missing\""), std::string::npos) << r.second;

  if (old) ::setenv("PICTORALYNX_CONFIG_DIR", saved.c_str(), 1);
  else ::unsetenv("PICTORALYNX_CONFIG_DIR");
}
