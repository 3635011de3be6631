#pragma once

// The start-up splash drawn by the window itself with GDI: a child window over the web view
// until the page has painted its own (the same look, from shell/splash.h). The window's thread
// only.

#include <windows.h>

#include <functional>

#include "shell/shell.h"

namespace qv::shell::webview2 {

// A child of parent that fills its client area and paints look, with the design's pictures from
// assets; firstPaint runs once, after the first WM_PAINT. Destroyed with DestroyWindow (or with
// its parent).
HWND createSplashWindow(HWND parent, const SplashLook& look, AssetHandler assets,
                        std::function<void()> firstPaint);

}  // namespace qv::shell::webview2
