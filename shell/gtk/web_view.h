#pragma once

// The web view of the GTK window, in a shared module of its own (web_view.cpp), built against
// WebKitGTK 4.1 and again against 4.0: the window paints its splash without waiting for WebKit's
// libraries, which take longer to load and start than the rest of the program; the module is
// loaded from the executable's own bytes once the splash is on screen (module.h). It is only
// WebKit's glue: which addresses load, what the scheme answers and what the page's messages mean
// are the window's, asked through WebViewHooks. The module links nothing of the project's
// libraries, so only plain types and these header-only ones cross, and it needs no symbol of the
// executable.
//
// Threads: the main thread (GTK's) only, except SchemeAnswer::read (any thread).

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace qv::shell::gtk {

// The answer to one request of the page's scheme.
struct SchemeAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Puts up to n bytes of the body at offset into out; false with the reason in out.
  std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)> read;
  std::uint64_t length = 0;
};

// What the view asks before it loads something.
enum class ViewAsk {
  Navigation,     // any frame, before the request is made
  NewWindow,      // window.open or a link with a target
  TopResponse,    // the top frame's document
  FrameResponse,  // a frame's document
  Create,         // WebKit asks for a second view anyway
};

struct WebViewHooks {
  std::function<void(const std::string& line)> log;
  // A request of the scheme: method, full address and Range header (empty when absent).
  std::function<SchemeAnswer(const std::string& method, const std::string& uri,
                             const std::string& range)>
      serve;
  // True lets it load; false drops it (the window has logged it and acted on it).
  std::function<bool(ViewAsk ask, const std::string& uri)> allow;
  // A message of the relay, from the top frame's isolated world.
  std::function<void(const std::string& text)> message;
  // The top frame has committed a document at this address.
  std::function<void(const std::string& uri)> committed;
  // A button press on the page (the window drags from the last one).
  std::function<void(const GdkEvent* event)> pressed;
};

struct WebViewSetup {
  std::string scheme;   // served by WebViewHooks::serve; secure, display-isolated, CORS-enabled
  bool dev = false;     // developer tools and the full context menu
  std::string dataDir;  // the web view's storage; empty keeps nothing on disk
  // Top frame only, at document start: pageScript in the page's world, relayScript in the
  // isolated world `world`, the only one holding the "qv" message handler.
  std::string pageScript;
  std::string relayScript;
  std::string world;
  double background[4] = {0, 0, 0, 1};  // RGBA, 0..1
};

class WebView {
 public:
  virtual ~WebView() = default;
  // The view's widget, not yet in a container; nullptr once GTK has destroyed it.
  virtual GtkWidget* widget() = 0;
  virtual void load(const std::string& uri) = 0;
  // Runs script in the top frame's page world; nothing once the widget is gone.
  virtual void evaluate(const std::string& script) = 0;
};

class WebViewModule {
 public:
  virtual std::unique_ptr<WebView> open(const WebViewSetup& setup, WebViewHooks hooks) = 0;

 protected:
  ~WebViewModule() = default;
};

// The module's one exported symbol: extern "C" WebViewModule* qv_web_view_module().
inline constexpr const char* kWebViewEntry = "qv_web_view_module";
using WebViewEntry = WebViewModule* (*)();

// The module: the first of webViewModules() (module.h) that loads, by the first call; the same
// answer afterwards. An error naming each one's reason when none loads (no WebKitGTK of either
// version). Main thread (the module's code runs there only).
Result<WebViewModule*> webViewModule();

}  // namespace qv::shell::gtk
