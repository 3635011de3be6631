// The launcher's own entry in the desktop's menu: the server's name, the program's path and the
// design's small mark (the theme's brand.icon) as its icon, or the launcher's own emblem (the
// Windows launcher's icon) where the design gives none: menus and docks show no blank.

#include "platform/menuentry.h"

#include "core/base/embed.h"
#include "core/base/paths.h"
#include "core/json/reader.h"
#include "launcher/app.h"
#include "launcher/assets.h"
#include "launcher/loadconfig.h"

namespace qv::app {

namespace art {
const EmbeddedFile* files();  // qvlauncher.svg (qv_embed in CMakeLists.txt)
}

namespace {

constexpr std::uint64_t kIconLimit = 8 << 20;

std::uint32_t bigEndian(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The design's brand.icon, read through the same handler that serves it to the page.
std::string brandIcon(const std::string& theme) {
  auto doc = json::parse(theme);
  if (!doc || !doc->isObject()) return {};
  const json::Value* brand = doc->get("brand");
  const json::Value* icon = brand && brand->isObject() ? brand->get("icon") : nullptr;
  if (!icon || !icon->isString() || icon->text.empty()) return {};
  auto served = tailAssets(keptPayload())(AssetRequest{"GET", "/" + icon->text, std::nullopt});
  if (!served || served->status != 200 || !served->body) return {};
  std::uint64_t size = served->body->size();
  if (size > kIconLimit) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  auto n = served->body->readAt(bytes.data(), bytes.size(), 0);
  if (!n || *n != bytes.size()) return {};
  return bytes;
}

}  // namespace

std::string builtinMenuIcon() {
  for (const EmbeddedFile* f = art::files(); f->name; ++f)
    if (std::string_view(f->name) == "qvlauncher.svg") return std::string(f->bytes());
  return {};
}

std::optional<MenuIcon> menuIconKind(std::string_view b) {
  static constexpr std::string_view png = "\x89PNG\r\n\x1a\n";
  if (b.size() >= 24 && b.starts_with(png) && b.substr(12, 4) == "IHDR") {
    std::uint32_t w = bigEndian(b, 16), h = bigEndian(b, 20);
    if (w == 0 || h == 0 || w > 4096 || h > 4096) return std::nullopt;
    return MenuIcon{std::to_string(w) + "x" + std::to_string(h), "png"};
  }
  // A drawing: markup that opens an <svg> element near its start.
  std::string_view head = b.substr(0, 4096);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  auto first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '<') return std::nullopt;
  for (auto at = head.find("<svg"); at != std::string_view::npos; at = head.find("<svg", at + 1))
    if (at + 4 < head.size() && std::string_view(" \t\r\n>").find(head[at + 4]) != head.npos)
      return MenuIcon{"scalable", "svg"};
  return std::nullopt;
}

void App::installMenuEntry(const std::string& appID) {
  platform::MenuEntry e;
  e.id = appID;
  e.name = cfg_.ServerName.empty() ? std::string("QvLauncher") : cfg_.ServerName;
  e.exe = exe();
  e.icon = brandIcon(cfg_.Theme);
  auto kind = menuIconKind(e.icon);
  if (!kind) {
    e.icon = builtinMenuIcon();
    kind = menuIconKind(e.icon);
  }
  if (kind) {
    e.iconSize = kind->size;
    e.iconType = kind->type;
  } else {
    e.icon.clear();
  }
  auto wrote = platform::installMenuEntry(e);
  if (!wrote)
    log_.Printf("ярлык в меню не записан: %v", wrote.error());
  else if (*wrote)
    log_.Printf("ярлык в меню: %s", pathUtf8(platform::menuEntryFile(appID)));
}

}  // namespace qv::app
