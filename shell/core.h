#pragma once

// What every window shares, whatever draws it (GTK and WebKitGTK, WebView2): which addresses the
// page may show and which frames may load, and the bridge's messages between the page and the
// bound operations. A backend asks these and only carries out the answer. Pure and thread-safe.
//
// Messages from the page: {"method": "call", "id": N, "name": "Op", "args": [...]}, or
// {"method": "open", "url": "..."}, "minimise", "close", "drag", "shown" (the page has painted
// its first frame, so the window's own splash may go). Back to the page:
// {"id": N, "ok": true, "result": ...} or {"id": N, "ok": false, "error": "..."}, and events
// {"event": "state", "value": ...}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace qv::shell {

// A part of a name made from an identifier (the single-instance one): its bytes in hex, or "h"
// and the hex of its SHA-256 when the hex would be longer than limit. Different identifiers give
// different keys, and a key is a valid D-Bus name part, window class and kernel object name.
std::string identifierKey(std::string_view id, std::size_t limit);

// "http://" or "https://", exactly so: the only addresses that go to the browser.
bool webAddress(std::string_view url);
// An address of the page's own scheme (qv:), in any case.
bool appScheme(std::string_view url);
// "scheme://host[:port]" of an address, empty when it has none.
std::string originOf(std::string_view url);

// The top-level pages that may use the bridge: the app's page and, in a development run, the
// development server's.
class PageOrigins {
 public:
  explicit PageOrigins(std::string_view devURL = {});
  bool contains(std::string_view url) const;

 private:
  std::vector<std::string> origins_;
};

enum class Go {
  Load,     // let the web view go on
  Refuse,   // drop it, and log
  Browser,  // drop it and open the address in the default browser
};

// A navigation of the top frame or of any frame, before a request is made.
Go navigation(std::string_view url, const PageOrigins& pages);
// window.open or a link with a target: never a second window.
Go newWindow(std::string_view url);
// The answer to a document request: the top frame shows only the app's page; a frame never
// shows a document of the app's scheme, which would share the page's origin and its bridge.
Go response(std::string_view url, bool topFrame, const PageOrigins& pages);
// For a web view that decides only before a navigation starts (WebView2): navigation and
// response together. The top frame goes only to the app's pages, a web address goes to the
// browser; a frame loads what navigation allows except a document of the app's scheme.
Go topNavigation(std::string_view url, const PageOrigins& pages);
Go frameNavigation(std::string_view url, const PageOrigins& pages);

struct Message {
  enum class Kind { Call, Open, Minimise, Close, Drag, Shown };
  Kind kind = Kind::Call;
  std::optional<std::int64_t> id;  // calls
  std::string name;                // calls: the operation
  json::Value args;                // calls: an array, empty when none was sent
  std::string url;                 // open
};

// Nothing for a text that is no message (not JSON, an unknown method, a call without a name).
std::optional<Message> parseMessage(std::string_view text);

// The answer to call id: the result's JSON (empty means null) or the error's text.
std::string replyText(std::int64_t id, const Result<std::string>& result);
// An event with one JSON value (empty means null).
std::string eventText(std::string_view name, std::string_view json);

}  // namespace qv::shell
