#pragma once

// The start-up splash drawn by the window itself with GDI: a child window over the web view
// until the page has painted its own (the same look, from shell/splash.h). The window's thread
// only.

#include <windows.h>

#include <functional>
#include <string>

#include "shell/shell.h"

namespace qv::shell::webview2 {

// A child of parent that fills its client area and paints look, with the design's pictures from
// assets; firstPaint runs once, after the first WM_PAINT. Destroyed with DestroyWindow (or with
// its parent).
HWND createSplashWindow(HWND parent, const SplashLook& look, AssetHandler assets,
                        std::function<void()> firstPaint);

// The page's own fonts of the families and weights the look draws with (splashFontFiles), for
// this process alone: built in as TrueType (GDI reads no WOFF2), so the splash's letters are the
// page's on a system without them. Once per file and process; any thread.
void loadPageFonts(const SplashLook& look);

// The look with the design's own font files (fontFiles, TrueType or OpenType from assets, at
// most 32 MiB) added for this process for the families it names, each then named by the family
// inside its file, which is what GDI knows it by. A WOFF or WOFF2 file, or one that cannot be
// read, leaves its family to the system or the fallback.
SplashLook loadDesignFonts(SplashLook look, const AssetHandler& assets);

// A font of the family at px pixels when the system or the page's loaded fonts have it, else of
// the fallback face.
HFONT splashFont(HDC dc, const std::string& family, const wchar_t* fallback, double px, int weight);

}  // namespace qv::shell::webview2
