#include "shell/splash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The emblem's one text (emblem.svg.in) with the look's title colours in its gradient's stops,
// in one line as before, every slot filled.
TEST(SplashLook, BuiltinEmblemInTheTitleColours) {
  SplashLook k = splashLook(
      R"({"colors":{"titleTop":"#010203","titleMid":"#040506","titleBottom":"#070809"}})", "", "",
      "");
  std::string svg = builtinLogoSvg(k);
  EXPECT_TRUE(svg.starts_with("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'"));
  EXPECT_TRUE(svg.ends_with("</g></svg>"));
  EXPECT_NE(svg.find("<linearGradient id='m' x1='0' y1='0' x2='0' y2='1'>"
                     "<stop offset='0' stop-color='#010203'/>"
                     "<stop offset='0.5' stop-color='#040506'/>"
                     "<stop offset='1' stop-color='#070809'/></linearGradient>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find_first_of("@\n"), std::string::npos) << svg;
  std::size_t ellipses = 0;
  for (std::size_t at = 0; (at = svg.find("<ellipse ", at)) != std::string::npos; ++at) ++ellipses;
  EXPECT_EQ(ellipses, 8u);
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

// What the window has fetched with the page's document for the splash: the files of the
// families and weights it draws with, Cyrillic ones only for Cyrillic text, the ornate scene
// and a picture whose path is plain.
TEST(SplashLook, PreloadsWhatTheSplashDrawsWith) {
  const unsigned char b[] = "x";
  const EmbeddedFile bundle[] = {
      {"index.html", b, 1},
      {"assets/cinzel-latin-400-normal-A1.woff2", b, 1},
      {"assets/cinzel-latin-600-normal-A2.woff2", b, 1},
      {"assets/cinzel-latin-700-normal-A3.woff2", b, 1},
      {"assets/raleway-latin-400-normal-B1.woff2", b, 1},
      {"assets/raleway-cyrillic-400-normal-B2.woff2", b, 1},
      {"assets/pt-sans-latin-400-normal-C1.woff2", b, 1},
      {"assets/scene-D1.svg", b, 1},
      {"assets/App-E1.js", b, 1},
      {nullptr, nullptr, 0},
  };
  const std::string c400 = "assets/cinzel-latin-400-normal-A1.woff2",
                    c600 = "assets/cinzel-latin-600-normal-A2.woff2",
                    c700 = "assets/cinzel-latin-700-normal-A3.woff2",
                    r400 = "assets/raleway-latin-400-normal-B1.woff2",
                    rCyr = "assets/raleway-cyrillic-400-normal-B2.woff2",
                    pt = "assets/pt-sans-latin-400-normal-C1.woff2", scene = "assets/scene-D1.svg";
  struct Case {
    const char* theme;
    const char* label;
    std::vector<std::string> in, out;
  } cases[] = {
      {"{}", "Loading...", {c400, c700, r400, scene}, {c600, rCyr, pt}},
      {"{}",
       "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB0",
       {c400, c700, r400, rCyr},
       {pt}},
      {R"({"effects":{"preloader":"plain"},"fonts":{"title":"PT Sans","titleWeight":"400"}})",
       "Loading...",
       {c400, pt, r400},
       {c700, scene}},
      // The logo kind shows its picture in place of the name.
      {R"({"effects":{"preloader":"logo","preloaderLogo":"media/splash-1.png"}})",
       "Loading...",
       {c400, r400, "<media/splash-1.png>; rel=preload; as=image"},
       {c700, scene}},
      // A path that would need escaping, or leaves the page's origin, is left to the page.
      {R"({"effects":{"preloader":"logo","preloaderLogo":"a b>.png, <x.js>"}})",
       "Loading...",
       {c400},
       {"a b", "x.js"}},
      {R"({"effects":{"preloader":"logo","preloaderLogo":"https://example.org/a.png"}})",
       "L",
       {c400},
       {"example.org"}},
      {R"({"effects":{"preloader":"off"}})", "Loading...", {}, {c400, scene}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    std::string links = splashPreloads(splashLook(c.theme, "Ardenfall", "", c.label), bundle);
    for (const auto& s : c.in) EXPECT_NE(links.find(s), std::string::npos) << s << " in " << links;
    for (const auto& s : c.out) EXPECT_EQ(links.find(s), std::string::npos) << s << " in " << links;
  }
  // Fonts are preloaded in the mode the page's style sheet fetches them.
  EXPECT_NE(splashPreloads(splashLook("{}", "A", "", "L"), bundle)
                .find("<" + c700 + R"(>; rel=preload; as=font; type="font/woff2"; crossorigin)"),
            std::string::npos);
  EXPECT_EQ(splashPreloads(splashLook("{}", "A", "", "L"), nullptr), "");
}

}  // namespace
}  // namespace qv::shell
