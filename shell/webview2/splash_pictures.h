#pragma once

// The pictures of the Windows splash, which GDI cannot draw itself: the page's scene and the
// built-in emblem (made from SVG at build time, shell/webview2/CMakeLists.txt) and the design's
// pictures (decoded with WIC), scaled as the GTK splash scales them (shell/gtk/splash_view.cpp)
// and laid onto the splash's 32-bit back buffer. The window's thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace qv::shell::webview2 {

// Premultiplied 0xAARRGGBB (a 32-bit DIB's pixels), top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  explicit operator bool() const { return width > 0 && height > 0; }
};

// Bytes in a format WIC reads (PNG, JPEG, BMP, GIF...); empty when they are not one.
Picture decodePicture(std::string_view bytes);

// A design's picture from the assets handler, at most 8 MiB as the GTK splash takes; empty when
// it is missing or unreadable (an SVG among them).
Picture assetPicture(const AssetHandler& assets, const std::string& path);

// p at width by height: averaged when smaller, bilinear when larger.
Picture resized(const Picture& p, int width, int height);

// p scaled to fit w by h (cover: to fill it), never above `most` times its own size unless cover.
Picture fitted(const Picture& p, int w, int h, double most, bool cover = false);

// The built-in emblem (shell/emblem.svg.in) size pixels square in the look's title colours.
Picture emblem(const SplashLook& look, int size);

// The page's scene behind the ornate splash for a w by h window as the GTK splash makes it, a
// quarter-size copy of what covers the window enlarged by 5 %, here already laid at 28 % over
// the background.
Picture scene(int w, int h, Rgb background);

// The scene as the page shows it over the w by h buffer: the quarter-size copy smoothly enlarged
// to cover the window and 5 % more (which makes it as soft as the page's 3-pixel blur), centred.
void layScene(std::uint32_t* buffer, int w, int h, const Picture& quarter);

// Lays p onto the w by h opaque buffer at x, y with alpha; screen: the page's
// mix-blend-mode: screen (what is black in p leaves the buffer as it was).
void blend(std::uint32_t* buffer, int w, int h, const Picture& p, int x, int y, double alpha = 1,
           bool screen = false);

}  // namespace qv::shell::webview2
