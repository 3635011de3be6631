// Which pictures of a design become the menu entry's icon, and as what.

#include <gtest/gtest.h>

#include "launcher/app.h"

namespace qv::app {
namespace {

// The first bytes of a PNG file: signature, then the IHDR chunk with width and height.
std::string pngHead(std::uint32_t w, std::uint32_t h, const char* chunk = "IHDR") {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0d", 4) + chunk;
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  return s + std::string("\x08\x06\0\0\0", 5);
}

TEST(MenuIcon, KindsOfPictures) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string size, type;  // empty: not an icon
  } cases[] = {
      {"square PNG", pngHead(48, 48), "48x48", "png"},
      {"large PNG", pngHead(512, 512), "512x512", "png"},
      {"PNG that is not square keeps its size", pngHead(64, 32), "64x32", "png"},
      {"PNG of no size", pngHead(0, 48), "", ""},
      {"PNG cut short", pngHead(48, 48).substr(0, 20), "", ""},
      {"PNG without its header chunk", pngHead(48, 48, "IDAT"), "", ""},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "scalable", "svg"},
      {"SVG with a declaration and a comment",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- mark -->\n<svg>\n</svg>", "scalable", "svg"},
      {"markup of another kind", "<html><svgx></svgx></html>", "", ""},
      {"text that mentions svg", "not <svg> at all", "", ""},
      {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF", "", ""},
      {"nothing", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto kind = menuIconKind(c.bytes);
    if (c.type.empty()) {
      EXPECT_FALSE(kind) << kind->size;
      continue;
    }
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->size, c.size);
    EXPECT_EQ(kind->type, c.type);
  }
}

// Where the design gives no picture the entry still has one: the launcher's own drawing.
TEST(MenuIcon, TheBuiltInEmblemIsADrawing) {
  std::string svg = builtinMenuIcon();
  auto kind = menuIconKind(svg);
  ASSERT_TRUE(kind) << svg.substr(0, 200);
  EXPECT_EQ(kind->size, "scalable");
  EXPECT_EQ(kind->type, "svg");
}

}  // namespace
}  // namespace qv::app
