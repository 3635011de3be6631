#include "shell/splash.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

// The colours the page derives for the same designs (frontend/src/model/colours.ts).
TEST(SplashLook, ColoursAsThePageDerivesThem) {
  struct Case {
    const char* theme;
    const char* background;
    const char* bright;
    const char* deep;
    const char* track;
  } cases[] = {
      {"", "#06070a", "#d4ec88", "#5f7d2c", "#1d1e1f"},
      {R"({"colors":{"accent":"3366CC","background":"#101820","text":"#ffffff"}})", "#101820",
       "#6a98e8", "#233264", "#282f36"},
      {R"({"colors":{"accent":" #ff0000 ","background":"#000000","text":"#808080"}})", "#000000",
       "#ff5359", "#7a170d", "#0d0d0d"},
      // Unreadable colours fall back to their defaults; the last of duplicate members counts.
      {R"({"colors":{"accent":"#abc","background":"#1","background":"#06070a"}})", "#06070a",
       "#d4ec88", "#5f7d2c", "#1d1e1f"},
      {"not json", "#06070a", "#d4ec88", "#5f7d2c", "#1d1e1f"},
  };
  for (const Case& c : cases) {
    SplashLook k = splashLook(c.theme, "Ardenfall", "", "Loading...");
    EXPECT_EQ(hex(k.background), c.background) << c.theme;
    EXPECT_EQ(hex(k.accentBright), c.bright) << c.theme;
    EXPECT_EQ(hex(k.accentDeep), c.deep) << c.theme;
    EXPECT_EQ(hex(k.mutedSurface), c.track) << c.theme;
    EXPECT_EQ(hex(k.titleTop), "#ffffff");
    EXPECT_EQ(k.titleMid, k.accentBright);
    EXPECT_EQ(k.titleBottom, k.accentDeep);
  }
  SplashLook own =
      splashLook(R"({"colors":{"titleTop":"#010203","titleBottom":"bad"}})", "", "", "");
  EXPECT_EQ(hex(own.titleTop), "#010203");
  EXPECT_EQ(own.titleBottom, own.accentDeep);
}

TEST(SplashLook, KindAndPictureAsThePageChoosesThem) {
  struct Case {
    const char* theme;
    const char* kind;
    const char* logo;
  } cases[] = {
      {"{}", "ornate", ""},
      {R"({"effects":{"preloader":false}})", "off", ""},
      {R"({"effects":{"preloader":"off"}})", "off", ""},
      {R"({"effects":{"preloader":"plain"},"brand":{"logo":"b.png"}})", "plain", ""},
      {R"({"effects":{"preloader":"fancy"},"brand":{"logo":"b.png"}})", "ornate", "b.png"},
      {R"({"effects":{"preloader":"logo","preloaderLogo":"s.png"},"brand":{"logo":"b.png"}})",
       "logo", "s.png"},
      {R"({"effects":{"preloader":"logo"},"brand":{"logo":"b.png"}})", "logo", "b.png"},
      // A logo splash without a picture is the plain one.
      {R"({"effects":{"preloader":"logo"}})", "plain", ""},
  };
  for (const Case& c : cases) {
    SplashLook k = splashLook(c.theme, "", "", "");
    EXPECT_EQ(k.kind, c.kind) << c.theme;
    EXPECT_EQ(k.logo, c.logo) << c.theme;
  }
}

TEST(SplashLook, TaglineAndTitleFontAsThePageShowsThem) {
  EXPECT_EQ(splashLook("", "", "  Realm of the north ", "").tagline, "Realm of the · north");
  EXPECT_EQ(splashLook("", "", "one", "").tagline, "one");
  EXPECT_EQ(splashLook("", "", "a · b", "").tagline, "a · b");
  SplashLook k = splashLook(
      R"({"fonts":{"title":"Oswald","titleWeight":"400","titleUppercase":false}})", "", "", "");
  EXPECT_EQ(k.titleFont, "Oswald");
  EXPECT_EQ(k.uiFont, "Cinzel");
  EXPECT_EQ(k.titleWeight, 400);
  EXPECT_FALSE(k.titleUppercase);
}

}  // namespace
}  // namespace qv::shell
