#pragma once

// The desktop shell: one window showing the page, the application's operations bound for it by
// name, and two ways back (events, clipboard...). The application never knows which shell it
// runs in: GTK/WebKitGTK draws the window, the headless shell drives the same operations from
// the command line.
//
// Threads: bound operations, onStartup and onShutdown run on threads of the shell; emit, quit,
// minimise and the other calls may be made from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "shell/splash.h"

namespace qv::shell {

// One HTTP-like request for a file of the page, and the answer of a handler that serves it.
struct AssetRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // URL path, "/media/logo.png"
  std::string range;   // the Range header, empty when absent
};

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Reads up to n bytes at offset of the body; the body is `length` bytes long.
  std::function<Result<std::string>(std::uint64_t offset, std::size_t n)> read;
  std::uint64_t length = 0;
};

// nullopt: not handled, the next handler runs.
using AssetHandler = std::function<std::optional<AssetResponse>(const AssetRequest&)>;

// An operation the page may call: JSON arguments (an array) in, JSON text out, or an error
// whose message becomes the failed call's reason.
using Operation = std::function<Result<std::string>(const json::Value& args)>;

struct WindowOptions {
  std::string title;
  int width = 1200;
  int height = 700;
  bool resizable = false;
  bool frameless = true;
  std::uint8_t background[4] = {9, 10, 14, 255};
  bool darkTheme = true;
  std::string singleInstanceID;  // "qvlauncher-" + server id
  std::string icon;              // the window icon: a path the assets handler serves, or empty
  AssetHandler assets;           // in front of the page's own files
  // SHA-256 (Base64) of the inline scripts the page may run besides its own files: the
  // design's script. Any other inline script or handler is refused.
  std::vector<std::string> scriptHashes;
  // What the window draws itself until the page has painted its first frame.
  SplashLook splash;
  std::function<void()> onStartup;
  std::function<void()> onShutdown;
  std::function<void()> onSecondInstance;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void bind(std::string name, Operation op) = 0;
  // Opens the window and runs until it closes; an error when it cannot be opened.
  virtual Error run(const WindowOptions& options) = 0;

  // Delivers an event with one JSON value to the page.
  virtual void emit(std::string_view name, std::string json) = 0;

  virtual void minimise() = 0;
  virtual void restore() = 0;
  virtual void show() = 0;
  virtual bool isMinimised() = 0;
  virtual void quit() = 0;

  virtual Error setClipboard(std::string text) = 0;
  // The chosen folder, or empty when the dialog was cancelled. The dialog opens at start and
  // bears the title (in the player's language).
  virtual Result<std::string> pickFolder(std::string start, std::string title) = 0;
  virtual void openURL(std::string url) = 0;
  // The build type the shell reports is "dev".
  virtual bool dev() = 0;
};

}  // namespace qv::shell
