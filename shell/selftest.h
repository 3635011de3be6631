#pragma once

// The window's self-test (qvlauncher --window-selftest): the window opens a small built-in page
// that uses what the launcher's page uses (a module script and a dynamic import, a crossorigin
// style sheet with a font, a picture, a video read by byte range, the bridge both ways, a framed
// document of the app that must be refused). Each check is one JSON line, then a summary; a
// player with a blank window runs it and sends the output.

#include <chrono>
#include <functional>
#include <string>

#include "core/base/embed.h"
#include "shell/shell.h"

namespace qv::shell {

// The test page's files, in the form of the page bundle (ends in {nullptr}).
const EmbeddedFile* selfTestPage();

struct SelfTestOptions {
  // The launcher's own page bundle: its first WOFF2 font is the test page's font.
  const EmbeddedFile* pageBundle = nullptr;
  // Receives each output line (JSON, no line feed).
  std::function<void(const std::string&)> out;
  // How long the page has for all its checks.
  std::chrono::seconds timeout{45};
};

// Window options for the test page: its files, its own single-instance name.
WindowOptions selfTestWindow(WindowOptions base, const SelfTestOptions& o);

// Binds the test's operations to the shell, runs the window with options from selfTestWindow
// and prints the results; the exit status: 0 only when every check passed.
int runSelfTest(Shell& shell, WindowOptions base, const SelfTestOptions& o);

// A line for a check that could not run at all (the window did not open, no runtime).
std::string selfTestLine(const std::string& check, bool ok, const std::string& detail);

}  // namespace qv::shell
