#pragma once

// The start-up splash drawn by the window itself with cairo and Pango, laid over the web view
// until the page has painted its own (the same look, from shell/splash.h). Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "core/base/embed.h"
#include "shell/shell.h"

namespace qv::shell::gtk {

struct SplashSources {
  const EmbeddedFile* bundle = nullptr;  // the page's files: its fonts and built-in scene
  AssetHandler assets;                   // the design's pictures
  std::string fontDir;  // where the page's fonts are copied for fontconfig; empty: none
};

// A drawing area that paints the look. firstFrame runs once, after its first frame has been
// painted on screen.
GtkWidget* splashViewNew(const SplashLook& look, const SplashSources& sources,
                         std::function<void()> firstFrame);

// The look as the splash draws it: the design's own font files for the families the look names
// and the page's bundled files of those families are handed to fontconfig (unpacked once into
// sources.fontDir), and each family of the design's files is then named by the family inside
// its file, which is what fontconfig matches (the design's name is only the page's alias).
SplashLook splashFonts(SplashLook look, const SplashSources& sources);

// How a picture is scaled to a w by h box: Within fits it and never enlarges it (CSS max-width
// and max-height), Contain fits it whatever its size (object-fit: contain), Cover fills the box.
enum class Fit { Within, Contain, Cover };

// A picture from the assets handler (at most 8 MiB), or nullptr. width/height > 0 scale it to
// that box.
GdkPixbuf* assetPixbuf(const AssetHandler& assets, const std::string& path, int width = 0,
                       int height = 0, Fit fit = Fit::Within);

}  // namespace qv::shell::gtk
