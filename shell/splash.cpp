/*
 * Turns a design's theme JSON into the look of the splash, and turns that look into font file
 * stems, a preload header and the emblem's SVG. splashLook parses the theme once and reads it
 * through lookups that accept null, so a missing or wrongly typed member falls back to its own
 * default and leaves the others alone. Shades of the accent are made by going to HSL and back.
 * splashPreloads gets its stems from splashFontFiles and matches them against the bundle's names.
 * startupMark stands apart from all this and only appends a timing line to a file.
 */
#include "shell/splash.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/base/strings.h"
#include "core/json/reader.h"

namespace qv::shell {

namespace art {
const EmbeddedFile* files();  // emblem.svg.in (qv_embed in CMakeLists.txt)
}

namespace {

// A member as JSON.parse keeps it: the last of duplicates.
const json::Value* member(const json::Value* obj, std::string_view name) {
  // Null or a non-object gives null, which lets at() chain two lookups without checking whether
  // the group exists.
  if (!obj || !obj->isObject()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& [k, v] : obj->members)
    if (k == name) found = &v;
  return found;
}

const json::Value* at(const json::Value* root, std::string_view group, std::string_view name) {
  return member(member(root, group), name);
}

// Takes six hex digits with or without "#", with spaces around them allowed. The short form "#abc"
// is refused, so the caller's default applies.
std::optional<Rgb> parseColour(const json::Value* v) {
  if (!v || !v->isString()) return std::nullopt;
  std::string_view s = v->text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.starts_with('#')) s.remove_prefix(1);
  if (s.size() != 6 || !std::all_of(s.begin(), s.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  // The check above leaves exactly six hex digits, so stoul cannot throw. Each cast keeps the low
  // eight bits: 3366CC gives 0x33, 0x66 and 0xCC.
  unsigned long n = std::stoul(std::string(s), nullptr, 16);
  return Rgb{static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
             static_cast<std::uint8_t>(n)};
}

Rgb colour(const json::Value* root, std::string_view name, Rgb def) {
  return parseColour(at(root, "colors", name)).value_or(def);
}

// The colours the design may leave empty: none when empty or unreadable-and-empty.
std::optional<Rgb> optionalColour(const json::Value* root, std::string_view name) {
  return parseColour(at(root, "colors", name));
}

// The default stands in only for a missing or non-string value. An empty string comes back empty,
// which is why callers test empty() afterwards.
std::string text(const json::Value* v, std::string def) {
  return v && v->isString() ? v->text : def;
}

struct Hsl {
  double h, s, l;
};

// Clamping comes first so that the result fits a byte: at most 255.5 is floored, to 255.
std::uint8_t channel(double v) {
  // Math.round of the page: halves go up.
  return static_cast<std::uint8_t>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
}

// Hue comes out in degrees from 0 up to 360, saturation and lightness from 0 to 1.
Hsl toHsl(Rgb c) {
  double R = c.r / 255.0, G = c.g / 255.0, B = c.b / 255.0;
  double max = std::max({R, G, B}), min = std::min({R, G, B});
  double l = (max + min) / 2;
  // Greys leave here with hue and saturation 0; below, d would be 0 and the hue a division by it.
  if (max == min) return {0, 0, l};
  double d = max - min;
  double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  // The hue is counted in sixths of the circle from the largest channel. Adding 6 when green is
  // below blue keeps reds that lean to blue from going negative.
  double h = max == R   ? (G - B) / d + (G < B ? 6 : 0)
             : max == G ? (B - R) / d + 2
                        : (R - G) / d + 4;
  return {h * 60, s, l};
}

Rgb toRgb(Hsl c) {
  // fmod keeps the sign of its argument, so a turn is added and fmod taken again: a hue of -2.1
  // becomes 357.9 before it is scaled to 0..1.
  double hh = std::fmod(std::fmod(c.h, 360.0) + 360.0, 360.0) / 360.0;
  if (c.s == 0) return {channel(c.l * 255), channel(c.l * 255), channel(c.l * 255)};
  double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  double p = 2 * c.l - q;
  // One channel's value at hue t. Red and blue are asked for a third of a turn to either side, so
  // t can leave 0..1 and is wrapped first.
  auto f = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  return {channel(f(hh + 1.0 / 3) * 255), channel(f(hh) * 255), channel(f(hh - 1.0 / 3) * 255)};
}

// The hue shift is in degrees and may leave the circle, since toRgb wraps it; saturation is
// multiplied and lightness added to, both held to 0..1.
Rgb adjust(Rgb c, double dh, double sMul, double dl) {
  Hsl h = toHsl(c);
  return toRgb({h.h + dh, std::clamp(h.s * sMul, 0.0, 1.0), std::clamp(h.l + dl, 0.0, 1.0)});
}

// t = 0 gives a and t = 1 gives b. With the default background and text, red at t = 0.1 is 6 + 230
// * 0.1 = 29, or 0x1d.
Rgb mix(Rgb a, Rgb b, double t) {
  return {channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t),
          channel(a.b + (b.b - a.b) * t)};
}

// Puts a middle dot before the last word: " Realm of the north " becomes "Realm of the · north". A
// single word, or a text that already has a dot, is only trimmed.
std::string dotted(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string t(s);
  if (t.empty() || t.find("\xC2\xB7") != std::string::npos) return t;
  auto i = t.rfind(' ');
  if (i == std::string::npos) return t;
  std::string head = t.substr(0, i);
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.pop_back();
  return head + " \xC2\xB7 " + t.substr(i + 1);
}

// A design's picture is named in the header only when its path needs no escaping: the page's
// request must be for the very same address, and nothing may end the header's entry early.
bool plainPath(std::string_view p) {
  return !p.empty() && p.front() != '/' && std::all_of(p.begin(), p.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
           c == '_';
  });
}

}  // namespace

std::vector<std::string> splashFontFiles(const SplashLook& look) {
  if (look.kind == "off") return {};
  // Letters of the Cyrillic block (U+0400 to U+04FF) in UTF-8.
  auto cyrillicIn = [](std::string_view s) {
    // These four values are the lead bytes of that block. Continuation bytes lie in 0x80 to 0xBF,
    // so they cannot match by accident.
    return std::any_of(s.begin(), s.end(), [](char c) {
      auto b = static_cast<unsigned char>(c);
      return b >= 0xD0 && b <= 0xD3;
    });
  };
  bool cyrillic = cyrillicIn(look.name) || cyrillicIn(look.tagline) || cyrillicIn(look.label);
  // The label's family, the body's (the page's text in general), and the name's.
  std::vector<std::pair<std::string_view, int>> faces{{look.uiFont, 400}, {look.bodyFont, 400}};
  // The logo kind shows a picture in place of the name, so the title's face is not needed.
  if (look.kind != "logo") faces.emplace_back(look.titleFont, look.titleWeight);
  std::vector<std::string> stems;
  for (const auto& [family, weight] : faces)
    for (std::string_view subset : {"latin", "cyrillic"}) {
      if (subset == "cyrillic" && !cyrillic) continue;
      std::string stem;
      for (char c : family)
        stem += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // "PT Sans" at 400 gives "pt-sans-latin-400-normal".
      stem += "-" + std::string(subset) + "-" + std::to_string(weight) + "-normal";
      // Families may coincide, for example a title in the UI font at weight 400; each file is
      // listed once.
      if (std::find(stems.begin(), stems.end(), stem) == stems.end()) stems.push_back(stem);
    }
  return stems;
}

std::string splashPreloads(const SplashLook& look, const EmbeddedFile* bundle) {
  if (look.kind == "off") return {};
  std::vector<std::pair<std::string, const char*>> wanted;  // bundle prefix, destination
  // The bundle's names carry a hash of the content after the stem.
  for (const std::string& stem : splashFontFiles(look))
    wanted.emplace_back("assets/" + stem + "-", "font");
  if (look.kind == "ornate") wanted.emplace_back("assets/scene-", "image");
  std::string links;
  auto add = [&links](std::string_view path, std::string_view as) {
    if (!links.empty()) links += ", ";
    links += "<" + std::string(path) + ">; rel=preload; as=" + std::string(as);
    // Fonts are fetched in CORS mode; a preload in another mode would not be used.
    if (as == "font") links += "; type=\"font/woff2\"; crossorigin";
  };
  // A null bundle is allowed and skips the loop; otherwise the entry with a null name ends it.
  for (const EmbeddedFile* f = bundle; f && f->name; ++f) {
    std::string_view n = f->name;
    for (const auto& [prefix, as] : wanted) {
      if (!n.starts_with(prefix) || !plainPath(n)) continue;
      // The stem alone is not enough: a file of the same stem in another format is passed over.
      if (std::string_view(as) == "font" ? n.ends_with(".woff2") : n.ends_with(".svg")) add(n, as);
      break;
    }
  }
  // An empty path, a leading slash or a full address with a colon fails plainPath, so such a
  // picture gets no entry.
  if (plainPath(look.logo)) add(look.logo, "image");
  return links;
}

void startupMark(std::string_view name) {
  const char* file = std::getenv("QV_STARTUP_MARKS");
  if (!file || !*file) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (std::FILE* f = std::fopen(file, "a")) {
    // The precision bounds the read, because a string_view need not end in a null character.
    std::fprintf(f, "%.*s %lld\n", static_cast<int>(name.size()), name.data(),
                 static_cast<long long>(ms));
    std::fclose(f);
  }
}

std::string hex(Rgb c) {
  static const char* d = "0123456789abcdef";
  std::string s = "#";
  for (std::uint8_t v : {c.r, c.g, c.b}) {
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}

SplashLook splashLook(std::string_view themeJSON, std::string name, std::string_view tagline,
                      std::string label) {
  SplashLook k;
  k.name = std::move(name);
  k.tagline = dotted(tagline);
  k.label = std::move(label);
  std::optional<json::Value> doc;
  if (!themeJSON.empty())
    if (auto v = json::parse(themeJSON); v && v->isObject()) doc = std::move(*v);
  // With an empty or unreadable theme root stays null, and every lookup below yields its default.
  const json::Value* root = doc ? &*doc : nullptr;

  // Any other value, such as true or an unknown word, leaves the kind at "ornate".
  const json::Value* pre = at(root, "effects", "preloader");
  if (pre && ((pre->isBool() && !pre->boolean) || (pre->isString() && pre->text == "off")))
    k.kind = "off";
  else if (pre && pre->isString() && (pre->text == "plain" || pre->text == "logo"))
    k.kind = pre->text;
  std::string brandLogo = text(at(root, "brand", "logo"), "");
  // The splash picture goes before the brand logo. With neither, the kind drops to "plain", which
  // carries no picture.
  if (k.kind == "logo") {
    k.logo = text(at(root, "effects", "preloaderLogo"), "");
    if (k.logo.empty()) k.logo = brandLogo;
    if (k.logo.empty()) k.kind = "plain";
  } else if (k.kind == "ornate") {
    k.logo = brandLogo;
  }
  const json::Value* black = at(root, "effects", "preloaderBlack");
  k.blackOut = black && black->isBool() && black->boolean;

  k.background = colour(root, "background", {6, 7, 10});
  k.muted = colour(root, "muted", {168, 173, 153});
  k.accent = colour(root, "accent", {174, 210, 79});
  Rgb textColour = colour(root, "text", {236, 233, 220});
  k.mutedSurface = mix(k.background, textColour, 0.1);
  // The default accent (174, 210, 79) has hue 76.5, saturation 0.593 and lightness 0.567; this
  // moves it to 74.4, 0.723 and 0.729, which is #d4ec88. The accent shades must be ready before
  // the title colours, which fall back to them.
  k.accentBright = adjust(k.accent, -2.1, 1.22, 0.162);
  k.accentDeep = adjust(k.accent, 5.7, 0.81, -0.236);
  k.titleTop = optionalColour(root, "titleTop").value_or(Rgb{255, 255, 255});
  k.titleMid = optionalColour(root, "titleMid").value_or(k.accentBright);
  k.titleBottom = optionalColour(root, "titleBottom").value_or(k.accentDeep);

  k.titleFont = text(at(root, "fonts", "title"), "");
  if (k.titleFont.empty()) k.titleFont = "Cinzel";
  k.uiFont = text(at(root, "fonts", "ui"), "");
  if (k.uiFont.empty()) k.uiFont = "Cinzel";
  k.bodyFont = text(at(root, "fonts", "body"), "");
  if (k.bodyFont.empty()) k.bodyFont = "Raleway";
  // The page keeps an entry with a name and a file, both strings, without quotes and trimmed.
  if (const json::Value* files = member(root, "fontFiles"); files && files->isArray())
    for (const json::Value& f : files->items) {
      const json::Value* n = member(&f, "name");
      const json::Value* p = member(&f, "file");
      // An entry that is not an object also ends here, as member() returns null for it.
      if (!n || !p || !n->isString() || !p->isString()) continue;
      std::string name(trimSpace(replaceAll(n->text, "\"", "")));
      std::string file(trimSpace(replaceAll(p->text, "\"", "")));
      if (!name.empty() && !file.empty()) k.fontFiles.push_back({std::move(name), std::move(file)});
    }
  std::string weight = text(at(root, "fonts", "titleWeight"), "700");
  // Only these weights given as strings count; a JSON number or another weight ends up as 700.
  k.titleWeight = weight == "400" ? 400 : weight == "600" ? 600 : weight == "900" ? 900 : 700;
  const json::Value* upper = at(root, "fonts", "titleUppercase");
  // Only a literal false turns capitals off.
  k.titleUppercase = !(upper && upper->isBool() && !upper->boolean);
  return k;
}

std::string builtinLogoSvg(const SplashLook& k) {
  // One text for the shape (emblem.svg.in); its line breaks are only for reading it.
  std::string s;
  for (const EmbeddedFile* f = art::files(); f->name; ++f)
    if (std::string_view(f->name) == "emblem.svg.in")
      for (char c : f->bytes())
        if (c != '\n') s += c;
  // Each slot is filled at its first place only, so the template has to hold each one once.
  for (auto [slot, c] : {std::pair{"@titleTop@", k.titleTop}, std::pair{"@titleMid@", k.titleMid},
                         std::pair{"@titleBottom@", k.titleBottom}})
    if (auto at = s.find(slot); at != std::string::npos)
      s.replace(at, std::string_view(slot).size(), hex(c));
  return s;
}

}  // namespace qv::shell
