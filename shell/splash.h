#pragma once

// The start-up splash as the window draws it natively before the page's first frame: the same
// kind, texts, colours and sizes as the page's own splash (frontend/src/screen/Splash.tsx and
// page.css), worked out from the design with the page's rules (frontend/src/model/theme.ts and
// colours.ts), so the page's splash replaces it without a visible change.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/embed.h"

namespace qv::shell {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct SplashLook {
  // "off", "plain", "ornate" or "logo", as the page normalises effects.preloader.
  std::string kind = "ornate";
  std::string name;     // the server name
  std::string tagline;  // with the middle dot, as the page shows it
  std::string label;    // "boot.loading" in the player's language
  std::string
      logo;  // asset path of the picture ("logo": the splash image; "ornate": the brand logo)
  bool blackOut = false;  // the picture's black background is made transparent

  Rgb background{6, 7, 10};
  Rgb muted{168, 173, 153};
  Rgb mutedSurface;  // the bar's track
  Rgb accent{174, 210, 79};
  Rgb accentBright, accentDeep;         // the bar's fill, from left to right
  Rgb titleTop, titleMid, titleBottom;  // the name's gradient, from top to bottom

  // The design's own font files (fonts.fontFiles read as the page reads them): a family name the
  // fonts below may use, and the asset path of its file.
  struct FontFile {
    std::string name, file;
    bool operator==(const FontFile&) const = default;
  };
  std::vector<FontFile> fontFiles;

  std::string titleFont = "Cinzel";  // font families as the design names them
  std::string uiFont = "Cinzel";
  std::string bodyFont = "Raleway";
  int titleWeight = 700;
  bool titleUppercase = true;
};

// The look for a design (the configuration's theme as JSON text; empty or unreadable gives the
// default design). name, tagline and label are the texts the page would show.
SplashLook splashLook(std::string_view themeJSON, std::string name, std::string_view tagline,
                      std::string label);

// The page's built-in emblem (the ornate splash's logo without a design logo) as SVG, in the
// look's title colours.
std::string builtinLogoSvg(const SplashLook& look);

// The @fontsource files the splash draws with, by stem ("cinzel-latin-700-normal"): the look's
// UI and body families at 400 and its title family at the title weight, the Latin letters and,
// when the name, tagline or label has Cyrillic ones, the Cyrillic. None for the "off" kind.
std::vector<std::string> splashFontFiles(const SplashLook& look);

// The value of a Link header that has the window fetch what the page's splash draws with beside
// the page's own code, rather than once its first pass has asked for it: the bundle's font files
// of the look's families and weights (the Latin letters, and the Cyrillic ones when a text needs
// them), the ornate kind's scene and the look's picture. Empty when there is nothing to fetch.
std::string splashPreloads(const SplashLook& look, const EmbeddedFile* bundle);

// When the environment variable QV_STARTUP_MARKS names a file, appends the line
// "<name> <milliseconds since the Unix epoch>" to it: the moments of the start-up that the window
// benchmark reads ("native-splash", "page-shown").
void startupMark(std::string_view name);

// "#rrggbb".
std::string hex(Rgb c);

}  // namespace qv::shell
