// The Windows window against a stand-in for the WebView2 runtime (fake_webview2.h), under Wine:
// the real window, its message loop, the single-instance rule and the shell's calls into the
// runtime, in the order the runtime sees them. No page is rendered and no script runs here;
// the page's own behaviour is tested in Chromium.

#include "shell/webview2/webview2_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/json/writer.h"
#include "shell/selftest.h"
#include "shell/webview2/com.h"
#include "shell/webview2/fake_webview2.h"

namespace qv::shell::webview2 {
namespace {

// The sizes are taken with sizeof minus 1, so the string's closing NUL is not part of the served
// file and a body can be compared with the plain text. The entry with a null name ends the list,
// since EmbeddedFile arrays are passed as a bare pointer with no count.
const unsigned char kIndex[] = "<!doctype html><p>launcher";
const unsigned char kApp[] = "console.log('qv')";
const EmbeddedFile kBundle[] = {
    {"index.html", kIndex, sizeof kIndex - 1},
    {"assets/app.js", kApp, sizeof kApp - 1},
    {nullptr, nullptr, 0},
};

// A 16 by 16 icon file: one 32-bit image, opaque orange.
std::string icoFile() {
  // Built byte by byte, so the layout depends neither on struct packing nor on the machine. Both
  // helpers write the low part first, as the format wants: u16(0x1234) appends 34 then 12, and u32
  // is two u16 calls, low half first.
  std::string f;
  auto u16 = [&](unsigned v) { f += char(v & 255), f += char(v >> 8); };
  auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  // Header, pixels and mask: 40 + 1024 + 64 = 1128 bytes. The mask has one bit per pixel, and each
  // 16-pixel row of 2 bytes is padded to 4, hence 16 * 4.
  const unsigned image = 40 + 16 * 16 * 4 + 16 * 4;
  u16(0), u16(1), u16(1);                                    // icon directory, one image
  f += char(16), f += char(16), f += char(0), f += char(0);  // 16x16, no palette
  // The image starts right after the 6-byte directory and its single 16-byte entry, at offset 22.
  // A wrong size or offset here would make the icon unreadable to Windows.
  u16(1), u16(32), u32(image), u32(6 + 16);
  // The header's height is 32 for a 16-pixel icon because an icon's bitmap counts the colour rows
  // and the mask rows together.
  u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(16 * 16 * 4), u32(0), u32(0), u32(0),
      u32(0);
  // Little-endian order puts the bytes down as 2a 56 e5 ff, which is blue, green, red, alpha: red
  // 229, green 86, blue 42, fully opaque.
  for (int i = 0; i < 16 * 16; ++i) u32(0xffe5562au);
  f.append(16 * 4, '\0');  // the AND mask: all shown
  return f;
}

// The payload's files, as the launcher's handler serves them: the icon, and a clip by range.
std::optional<AssetResponse> payload(const AssetRequest& req) {
  // Static, because the readers returned below keep pointers to these strings and are called after
  // payload() has returned.
  static const std::string icon = icoFile();
  static const std::string clip = "0123456789";
  // Makes a reader for a file that starts at byte from. It knows only the start: the size given
  // beside it in the response tells the caller where the content ends. For the clip, from 2 with
  // size 4 gives "2345" out of "0123456789".
  auto body = [](const std::string* bytes, std::uint64_t from) {
    return [bytes, from](std::uint64_t off, std::size_t n) -> Result<std::string> {
      return bytes->substr(static_cast<std::size_t>(from + off), n);
    };
  };
  if (req.path == "/brand/mark.ico")
    return AssetResponse{200, {{"Content-Type", "image/x-icon"}}, body(&icon, 0), icon.size()};
  // Only this exact range is known here; the clip asked for with another range, or with none,
  // falls through to nullopt.
  if (req.path == "/media/clip.bin" && req.range == "bytes=2-5")
    return AssetResponse{
        206,
        {{"Content-Type", "application/octet-stream"}, {"Content-Range", "bytes 2-5/10"}},
        body(&clip, 2),
        4};
  // Nothing by that name in the payload. The tests expect the window to turn this into a 404.
  return std::nullopt;
}

// One window on a thread of its own (its UI thread), driven from the test's thread.
struct Window {
  // Declared before shell and so destroyed after it, because the shell's options hold the seam
  // taken from this object.
  fake::Runtime runtime;
  std::unique_ptr<WebView2Shell> shell;
  WindowOptions win;
  std::thread ui;
  // A plain value written by the UI thread when run() returns; read it only after ui has been
  // joined.
  Error result;
  std::atomic<bool> ended{false};
  // Atomic because the callbacks that raise them run on the shell's threads while the test polls
  // them.
  std::atomic<int> startups{0}, shutdowns{0}, seconds{0};
  std::mutex mu;  // guards logged, opened, order and openedInEvent
  std::vector<std::string> logged, opened, order;
  int openedInEvent = 0;  // the browser opened while a runtime event handler ran

  // Fills in the options but opens nothing, so a test can still change win, bind operations or
  // prepare the runtime before start(). The callbacks capture this, so the object must stay where
  // it is for as long as the shell lives.
  explicit Window(std::string id, std::string devURL = {},
                  std::chrono::milliseconds splashTimeout = std::chrono::seconds(20)) {
    WebView2Options o;
    o.splashTimeout = splashTimeout;
    o.bundle = kBundle;
    o.devURL = std::move(devURL);
    o.dataDir = "C:\\users\\player\\AppData\\Roaming\\QvLauncher-test\\webview";
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    };
    // Records the address instead of starting a browser, and notes whether the call came while one
    // of the runtime's handlers was still on the stack, which the rule tests require never to
    // happen.
    o.openExternal = [this](const std::string& url) {
      std::lock_guard lock(mu);
      opened.push_back(url);
      if (runtime.inEvent()) ++openedInEvent;
      return Error{};
    };
    o.createEnvironment = runtime.seam();
    shell = std::make_unique<WebView2Shell>(std::move(o));
    // Cyrillic and guillemets, so that the title check also covers the conversion from UTF-8 to
    // UTF-16.
    win.title = "Ardenfall «Тест»";
    win.width = 900;
    win.height = 600;
    win.singleInstanceID = std::move(id);
    win.icon = "brand/mark.ico";
    win.assets = payload;
    win.scriptHashes = {"c2NyaXB0"};
    win.onStartup = [this] {
      // Noted before the counter is raised: a test that has seen startups reach 1 can rely on
      // "startup" already being in order.
      note("startup");
      ++startups;
    };
    win.onShutdown = [this] {
      note("shutdown");
      ++shutdowns;
    };
    // The count goes up before the window is brought back, so a test that has seen seconds reach 1
    // must still wait separately for the window to be restored.
    win.onSecondInstance = [this] {
      ++seconds;
      shell->restore();
      shell->show();
    };
  }
  ~Window() {
    // Not joinable when the window was never started or the test has joined it already; there is
    // nothing to close then. Otherwise the thread has to be joined here, as destroying a joinable
    // std::thread ends the process.
    if (ui.joinable()) {
      shell->quit();
      ui.join();
    }
  }
  void note(std::string what) {
    std::lock_guard lock(mu);
    order.push_back(std::move(what));
  }
  void start() {
    // run() blocks until the window closes, so it gets this thread, which becomes the window's
    // own. Anything to be bound or changed in win must be set before this call.
    ui = std::thread([this] {
      result = shell->run(win);
      ended = true;
    });
  }
  void waitForPage(const std::wstring& address = L"qv://app/index.html") {
    // Both conditions are needed: the navigation is seen on the window's thread while onStartup
    // runs on a worker, so either may come first. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_TRUE(runtime.waitFor([&](const fake::Seen& s) { return s.source == address; }));
    ASSERT_TRUE(until([&] { return startups.load() == 1; }));
  }
  // The answer the page was sent last that contains text.
  bool posted(const std::string& text) {
    // Compares whole messages, at any position in the list, so an earlier answer counts as well.
    // Tests therefore use a fresh id for each call they want to wait for.
    return runtime.waitFor([&](const fake::Seen& s) {
      for (const auto& p : s.posted)
        if (p == text) return true;
      return false;
    });
  }
  // Looked up anew on each call by the class name made from the identifier, so it gives null once
  // the window is destroyed. Two live windows with the same identifier could not be told apart
  // this way.
  HWND hwnd() const { return FindWindowW(windowClassName(win.singleInstanceID).c_str(), nullptr); }
  std::vector<std::string> opens() {
    std::lock_guard lock(mu);
    return opened;
  }
  template <class F>
  static bool until(F done) {
    // Polls every 10 ms for 6000 rounds, about a minute, then gives up with false. The condition
    // is called many times and must have no side effects that matter.
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      Sleep(10);
    }
    return false;
  }
};

std::string call(int id, const std::string& name, const std::string& args) {
  // Plain concatenation with no escaping: name must need none, and args is JSON text already.
  // call(1, "Echo", "[2]") gives {"method":"call","id":1,"name":"Echo","args":[2]}.
  return R"({"method":"call","id":)" + std::to_string(id) + R"(,"name":")" + name + R"(","args":)" +
         args + "}";
}

TEST(WebView2Shell, OpensTheWindowAndSetsUpTheWebView) {
  Window w("qvlauncher-test-open");
  w.start();
  w.waitForPage();
  // A copy taken once the page's address is set, so the checks below work on one fixed state while
  // the window goes on running.
  fake::Seen seen = w.runtime.seen();

  // The runtime's side, in the order the window asks: environment, controller, the web view
  // set up (handlers, bridge, filter) before the first navigation.
  ASSERT_GE(seen.calls.size(), 3u);
  EXPECT_EQ(seen.calls.front(), "environment");
  EXPECT_EQ(seen.calls[1], "CreateCoreWebView2Controller");
  EXPECT_EQ(seen.calls.back(), "Navigate qv://app/index.html");
  // Only their presence is checked, not their order among themselves. Since the navigation is the
  // last call in the list, each one found was made before it.
  for (const char* c : {"add_WebResourceRequested", "add_WebMessageReceived",
                        "add_NavigationStarting", "add_FrameNavigationStarting",
                        "add_NewWindowRequested", "AddScriptToExecuteOnDocumentCreated"})
    EXPECT_NE(std::find(seen.calls.begin(), seen.calls.end(), c), seen.calls.end()) << c;
  EXPECT_EQ(seen.userDataFolder, L"C:\\users\\player\\AppData\\Roaming\\QvLauncher-test\\webview");
  EXPECT_EQ(seen.schemes, std::vector<std::wstring>{L"qv"});
  EXPECT_TRUE(seen.schemeSecure);
  EXPECT_TRUE(seen.schemeAuthority);
  EXPECT_EQ(seen.filters, (std::vector<std::wstring>{L"qv://*", L"https://app.qv.invalid/*"}));
  ASSERT_EQ(seen.scripts.size(), 1u);
  EXPECT_NE(seen.scripts[0].find(L"window.chrome.webview.postMessage"), std::wstring::npos);
  // A script added this way runs in frames as well as in the top document, so it has to make this
  // test itself before it sets up the bridge.
  EXPECT_NE(seen.scripts[0].find(L"window === window.top"), std::wstring::npos);
  EXPECT_NE(seen.scripts[0].find(L"'qv'"), std::wstring::npos);
  EXPECT_EQ(seen.settings["AreDevToolsEnabled"], FALSE);
  EXPECT_EQ(seen.settings["AreDefaultContextMenusEnabled"], FALSE);
  EXPECT_EQ(seen.settings["AreHostObjectsAllowed"], FALSE);
  EXPECT_EQ(seen.settings["IsWebMessageEnabled"], TRUE);
  // The same colour as the window's brush checked further down, and opaque, so the web view does
  // not flash another colour before the page paints.
  EXPECT_TRUE(seen.backgroundSet);
  EXPECT_EQ(seen.background.A, 255);
  EXPECT_EQ(seen.background.R, 9);
  EXPECT_EQ(seen.background.G, 10);
  EXPECT_EQ(seen.background.B, 14);
  EXPECT_TRUE(seen.visible);

  // The window: frameless, the design's size, centred, titled, its background and icon.
  HWND hwnd = w.hwnd();
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(seen.parent, hwnd);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), wide("Ardenfall «Тест»"));
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so this also fails for a window
  // with a thin border alone.
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
  const UINT dpi = GetDpiForSystem();
  RECT r{}, client{};
  GetWindowRect(hwnd, &r);
  GetClientRect(hwnd, &client);
  // WindowOptions sizes are in units of 96 dpi and the window is in physical pixels: at 144 dpi,
  // 900 by 600 becomes 1350 by 900.
  EXPECT_EQ(r.right - r.left, MulDiv(900, dpi, 96));
  EXPECT_EQ(r.bottom - r.top, MulDiv(600, dpi, 96));
  EXPECT_EQ(seen.bounds.right, client.right);
  EXPECT_EQ(seen.bounds.bottom, client.bottom);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  // The sum of two edges is twice the centre, so comparing sums avoids halving. One pixel is
  // allowed for an odd remainder: a 901-pixel window in a 1920-pixel area goes from 509 to 1410,
  // and 1919 against 1920 still passes.
  EXPECT_LE(std::abs((r.left + r.right) - (mi.rcWork.left + mi.rcWork.right)), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - (mi.rcWork.top + mi.rcWork.bottom)), 1);
  LOGBRUSH brush{};
  GetObjectW(reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND)), sizeof brush,
             &brush);
  EXPECT_EQ(brush.lbColor, RGB(9, 10, 14));
  // win.icon names a payload file, so a handle here means the icon was fetched through the assets
  // handler and parsed by Windows.
  EXPECT_TRUE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
  EXPECT_TRUE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
  EXPECT_FALSE(w.shell->dev());
}

TEST(WebView2Shell, ServesThePageAndThePayloadFiles) {
  Window w("qvlauncher-test-serve");
  w.start();
  w.waitForPage();

  fake::Served index = w.runtime.request(L"qv://app/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.reason, "OK");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  // The value from scriptHashes is put into the policy as given, with the sha256- prefix and the
  // quotes added.
  EXPECT_NE(index.header("Content-Security-Policy").find("'sha256-c2NyaXB0'"), std::string::npos);
  EXPECT_NE(index.header("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(index.body, "<!doctype html><p>launcher");

  fake::Served root = w.runtime.request(L"qv://app/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, index.body);

  // The query plays no part in finding the file; the bundle knows it as assets/app.js.
  fake::Served js = w.runtime.request(L"qv://app/assets/app.js?v=1");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  // The policy goes with the HTML document only, as it is the document's policy that governs the
  // page.
  EXPECT_EQ(js.header("Content-Security-Policy"), "");
  EXPECT_EQ(js.body, "console.log('qv')");

  // A byte range goes to the media host, which answers it with the same files.
  fake::Served moved = w.runtime.request(L"qv://app/media/clip.bin", L"GET", L"bytes=2-5");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("Location"), "https://app.qv.invalid/media/clip.bin");
  fake::Served part =
      w.runtime.request(L"https://app.qv.invalid/media/clip.bin", L"GET", L"bytes=2-5");
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.partial);
  EXPECT_EQ(part.header("Content-Range"), "bytes 2-5/10");
  // The media host is another origin than the page, so the answer has to name the page's origin
  // for a cross-origin read to be allowed.
  EXPECT_EQ(part.header("Access-Control-Allow-Origin"), "qv://app");
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(w.runtime.request(L"https://app.qv.invalid/%2e%2e/x").status, 404);

  // HEAD is looked up like GET but its answer carries no body.
  fake::Served head = w.runtime.request(L"qv://app/index.html", L"HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  // Dot segments are refused, not resolved: assets/../index.html would otherwise lead to a file
  // that exists. The encoded forms %2e and %5C are treated the same way, a folder is not a file,
  // and the host must match in full, so app.evil is not taken for app.
  for (const wchar_t* missing :
       {L"qv://app/%2e%2e/%2e%2e/windows/win.ini", L"qv://app/assets/../index.html",
        L"qv://app/assets/..%5Cindex.html", L"qv://app/assets/", L"qv://app/nothing.js",
        L"qv://other/index.html", L"qv://app.evil/index.html",
        L"https://app.qv.invalid/nothing.js"}) {
    fake::Served r = w.runtime.request(missing);
    EXPECT_EQ(r.status, 404) << narrow(missing);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(r.body, "not found");
  }
  EXPECT_EQ(w.runtime.request(L"qv://app/index.html", L"POST").status, 404);
}

TEST(WebView2Shell, BridgeAnswersTheTopDocumentOfTheAppOnly) {
  Window w("qvlauncher-test-bridge");
  std::atomic<int> echoes{0};
  // Written on the worker and read only after the answer has been seen, by which time the
  // operation has finished.
  std::thread::id ran;
  w.shell->bind("Echo", [&](const json::Value& args) -> Result<std::string> {
    ran = std::this_thread::get_id();
    ++echoes;
    // An operation returns JSON text, which goes into the answer as it is. That is why the result
    // below is an array and not a quoted string.
    return json::write(args);
  });
  w.shell->bind("Fail", [](const json::Value&) -> Result<std::string> {
    // The text of the error becomes the error field of the answer; the page gets a settled call in
    // either case.
    return std::unexpected(Error::text("нет папки"));
  });
  w.start();
  w.waitForPage();

  w.runtime.message(L"qv://app/index.html", wide(call(1, "Echo", R"(["hi",2])")));
  EXPECT_TRUE(w.posted(R"({"id":1,"ok":true,"result":["hi",2]})"));
  EXPECT_NE(ran, w.ui.get_id());  // a worker, not the window's thread
  w.runtime.message(L"qv://app/index.html", wide(call(2, "Fail", "[]")));
  EXPECT_TRUE(w.posted(R"({"id":2,"ok":false,"error":"нет папки"})"));

  // An event from another thread reaches the page through the window's thread.
  std::thread([&] { w.shell->emit("state", R"({"seq":7})"); }).join();
  EXPECT_TRUE(w.posted(R"({"event":"state","value":{"seq":7}})"));

  // A frame's document or another origin: refused, logged, and the call still settles.
  int id = 10;
  for (const wchar_t* source : {L"https://www.youtube.com/embed/x", L"qv://other/index.html",
                                L"about:blank", L"", L"qv://app.evil/index.html"}) {
    w.runtime.message(source, wide(call(id, "Echo", "[]")));
    EXPECT_TRUE(
        w.posted(R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":"call refused"})"))
        << narrow(source);
    // A new id for each source, 10 to 14, so that each wait can be met only by the refusal of its
    // own call and not by an earlier one.
    ++id;
  }
  EXPECT_EQ(echoes.load(), 1);  // the refused calls never ran
  {
    std::lock_guard lock(w.mu);
    EXPECT_NE(std::find(w.logged.begin(), w.logged.end(),
                        "окно: вызов со страницы https://www.youtube.com/embed/x отклонён"),
              w.logged.end());
  }
  // Nor may another origin open addresses or close the window.
  w.runtime.message(L"https://evil.example/", LR"({"method":"open","url":"https://x.example/"})");
  w.runtime.message(L"https://evil.example/", LR"({"method":"close"})");
  EXPECT_TRUE(w.opens().empty());
  EXPECT_FALSE(w.ended.load());

  // A drag whose button is already up starts no move loop: the page is still answered.
  w.runtime.message(L"qv://app/index.html", LR"({"method":"drag"})");
  // A move loop would keep the window's thread busy until the button is released. Getting this
  // answer shows that the thread went back to its messages.
  w.runtime.message(L"qv://app/index.html", wide(call(30, "Echo", "[]")));
  EXPECT_TRUE(w.posted(R"({"id":30,"ok":true,"result":[]})"));

  // The page's links to web addresses, through the bridge.
  w.runtime.message(L"qv://app/index.html",
                    LR"({"method":"open","url":"https://ardenfall.example/forum"})");
  w.runtime.message(L"qv://app/index.html", LR"({"method":"open","url":"file:///C:/x"})");
  EXPECT_TRUE(Window::until([&] { return w.opens().size() == 1; }));
  // Comparing the whole list also shows that neither the file: address nor the one sent by the
  // other origin was opened.
  EXPECT_EQ(w.opens(), std::vector<std::string>{"https://ardenfall.example/forum"});
}

TEST(WebView2Shell, NavigationsAndNewWindowsFollowTheSharedPolicy) {
  Window w("qvlauncher-test-navigate");
  w.start();
  w.waitForPage();
  struct Case {
    const wchar_t* url;
    bool topCancelled, frameCancelled, opened;
  };
  const Case cases[] = {
      {L"qv://app/index.html", false, true, false},
      {L"https://ardenfall.example/", true, false, true},
      {L"http://ardenfall.example/", true, false, true},
      {L"ftp://ardenfall.example/", true, true, false},
      {L"file:///C:/Windows/win.ini", true, true, false},
      {L"qv://other/index.html", true, true, false},
      {L"javascript:alert(1)", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.url));
    std::size_t before = w.opens().size();
    EXPECT_EQ(w.runtime.navigationStarting(c.url), c.topCancelled);
    EXPECT_EQ(w.runtime.frameNavigationStarting(c.url), c.frameCancelled);
    // window.open never opens a second window; a web address goes to the browser.
    EXPECT_TRUE(w.runtime.newWindowRequested(c.url));
    // A web address is opened twice per case, once for the top navigation and once for the new
    // window; the frame navigation opens nothing. With two opened before, the https or http case
    // must reach four.
    EXPECT_TRUE(Window::until([&] { return w.opens().size() == before + (c.opened ? 2 : 0); }));
  }
  // The page is still the app's.
  EXPECT_EQ(w.runtime.seen().source, L"qv://app/index.html");
}

TEST(WebView2Shell, PageMinimisesASecondStartBringsItBackAndClosingShutsDown) {
  Window w("qvlauncher-test-instance");
  w.start();
  w.waitForPage();

  w.runtime.message(L"qv://app/index.html", LR"({"method":"minimise"})");
  EXPECT_TRUE(Window::until([&] { return w.shell->isMinimised(); }));
  // The web view is hidden along with the window, so the runtime need not draw a page that is not
  // seen.
  EXPECT_FALSE(w.runtime.seen().visible);

  // A second start of the same server's launcher hands over and ends; the first comes back.
  Window second("qvlauncher-test-instance");
  // Runs on the test's own thread, since a second start must return at once. An Error that
  // converts to false means success: handing over is not a failure.
  EXPECT_FALSE(second.shell->run(second.win));
  EXPECT_TRUE(second.shell->handedOver());
  // The instance check comes before any work with the runtime, so a second start makes no
  // environment and does not touch the shared data folder.
  EXPECT_TRUE(second.runtime.seen().calls.empty());
  EXPECT_EQ(second.startups.load(), 0);
  // The first instance is told from outside and reacts on its own threads, so both the callback
  // and the restored window have to be waited for.
  EXPECT_TRUE(Window::until([&] { return w.seconds.load() == 1; }));
  EXPECT_TRUE(Window::until([&] { return !w.shell->isMinimised(); }));
  EXPECT_FALSE(w.shell->handedOver());

  // Another server's launcher is no second start.
  EXPECT_NE(windowClassName("qvlauncher-a"), windowClassName("qvlauncher-b"));
  EXPECT_NE(instanceMutexName("qvlauncher-a"), instanceMutexName("qvlauncher-b"));

  // The clipboard, from a worker as CopyReport writes it.
  EXPECT_FALSE(w.shell->setClipboard("отчёт\nQvLauncher"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(data);
  // The text arrives unchanged, with the lone newline kept as it was. The handle belongs to the
  // clipboard: it is unlocked here but must not be freed.
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(data))), wide("отчёт\nQvLauncher"));
  GlobalUnlock(data);
  CloseClipboard();

  // The page's close button: onShutdown after onStartup, the web view closed, run() returns.
  w.runtime.message(L"qv://app/index.html", LR"({"method":"close"})");
  // No quit() here: the page's message alone has to end run(). After this join the destructor
  // finds nothing left to close.
  w.ui.join();
  EXPECT_FALSE(w.result);
  EXPECT_EQ(w.startups.load(), 1);
  EXPECT_EQ(w.shutdowns.load(), 1);
  EXPECT_EQ(w.order, (std::vector<std::string>{"startup", "shutdown"}));
  fake::Seen seen = w.runtime.seen();
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(seen.calls.back(), "Close");
  EXPECT_FALSE(w.hwnd());

  // After the end nothing reaches the window.
  EXPECT_TRUE(w.shell->setClipboard("x"));
  w.shell->emit("state", "{}");
  EXPECT_EQ(w.shell->pickFolder("C:\\", "t").value_or("?"), "");
}

std::string fileText(const std::wstring& path) {
  std::string out;
  // A file that is not there yet reads as empty text, so callers can poll it until the shell has
  // written its first mark. Binary mode keeps the line ends as they are on disk.
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// The window draws its own splash over the web view until the page (its top document, no
// other) says its first frame is painted, or a page that never says so has had its time; the
// start-up marks record both moments in that order.
TEST(WebView2Shell, OwnSplashStaysUntilThePageSaysItIsShown) {
  struct Case {
    const char* name;
    bool pageTells;
  } cases[] = {{"told", true}, {"silent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    std::wstring marks = std::wstring(tmp) + L"qv-splash-marks-" + wide(c.name) + L".txt";
    DeleteFileW(marks.c_str());
    // Set before the window is made, so the variable is there when the shell records its first
    // mark. Each case has a file of its own, deleted beforehand, so old marks cannot be counted.
    _wputenv_s(L"QV_STARTUP_MARKS", marks.c_str());
    Window w(std::string("qvlauncher-test-splash-") + c.name, {},
             c.pageTells ? std::chrono::seconds(120) : std::chrono::seconds(2));
    w.win.splash =
        splashLook(R"({"colors":{"background":"#203040"},"effects":{"preloader":"plain"}})",
                   "Ardenfall", "", "Loading...");
    w.start();
    w.waitForPage();
    HWND splash = FindWindowExW(w.hwnd(), nullptr, L"QvLauncherSplash", nullptr);
    // Looked at closely only in this case: in the silent one the two seconds may be over before
    // the test gets here.
    if (c.pageTells) {
      ASSERT_TRUE(splash);
      EXPECT_TRUE(IsWindowVisible(splash));
      // Over the whole client area, above the web view's window.
      RECT client{}, over{};
      GetClientRect(w.hwnd(), &client);
      GetClientRect(splash, &over);
      EXPECT_EQ(over.right, client.right);
      EXPECT_EQ(over.bottom, client.bottom);
      // GW_CHILD gives the child at the top of the Z order, so this fails if the web view's window
      // lies above the splash.
      EXPECT_EQ(GetWindow(w.hwnd(), GW_CHILD), splash);
      // The mark stands for the splash having been drawn; reading the pixel before it could catch
      // an unpainted window.
      ASSERT_TRUE(Window::until(
          [&] { return fileText(marks).find("native-splash ") != std::string::npos; }));
      HDC dc = GetDC(splash);
      COLORREF px = GetPixel(dc, 5, 5);
      ReleaseDC(splash, dc);
      EXPECT_EQ(px, RGB(0x20, 0x30, 0x40));
      // A document that is not the page has no say.
      w.runtime.message(L"https://example.org/", LR"({"method":"shown"})");
      // This call is sent after the foreign message and must be answered, so once the answer is
      // there the splash check no longer races with that message.
      w.runtime.message(L"qv://app/index.html",
                        LR"({"method":"call","id":1,"name":"Nothing","args":[]})");
      EXPECT_TRUE(w.posted(R"({"id":1,"ok":false,"error":"unknown operation Nothing"})"));
      EXPECT_TRUE(IsWindow(splash));
      EXPECT_EQ(fileText(marks).find("page-shown"), std::string::npos);
      w.runtime.message(L"qv://app/index.html", LR"({"method":"shown"})");
    }
    EXPECT_TRUE(Window::until(
        [&] { return !FindWindowExW(w.hwnd(), nullptr, L"QvLauncherSplash", nullptr); }));
    std::vector<std::string> names;
    std::string text = fileText(marks);
    // Each line is a name, a space and a value; only the name is kept. A last line with no newline
    // still counts, and empty lines are skipped.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty()) names.push_back(line.substr(0, line.find(' ')));
    }
    // The exact list shows the order and that neither mark is written twice. The silent case also
    // records page-shown, at the moment the window gives up waiting.
    EXPECT_EQ(names, (std::vector<std::string>{"native-splash", "page-shown"})) << text;
    bool timedOut = false;
    {
      std::lock_guard lock(w.mu);
      for (const auto& l : w.logged)
        timedOut = timedOut || l.find("не сообщила") != std::string::npos;
    }
    // The window logs a line when its patience runs out, so that line must be there in the silent
    // case and absent in the other.
    EXPECT_EQ(timedOut, !c.pageTells);
    _wputenv_s(L"QV_STARTUP_MARKS", L"");
    DeleteFileW(marks.c_str());
  }
}

TEST(WebView2Shell, FolderPickerIsModalOverTheWindowAndEndsWithIt) {
  Window w("qvlauncher-test-folder");
  w.start();
  w.waitForPage();
  // Called from a worker, as BrowseFolder calls it. The dialog is the window's own; Wine's
  // dialog shows neither the title nor a way to accept from here, so it is cancelled, and then
  // left open while the window closes.
  auto dialog = [&] {
    HWND d = nullptr;
    EXPECT_TRUE(Window::until([&] {
      // #32770 is the system's class for dialogs, so a dialog of another program could match too;
      // the owner check ties it to this window, and also shows that it is modal over it.
      d = FindWindowW(L"#32770", nullptr);
      return d && GetWindow(d, GW_OWNER) == w.hwnd();
    }));
    return d;
  };
  // pickFolder blocks its caller until the dialog ends, so it needs another thread while this one
  // works the dialog.
  auto picked = std::async(std::launch::async,
                           [&] { return w.shell->pickFolder("C:\\windows", "Папка игры"); });
  PostMessageW(dialog(), WM_COMMAND, IDCANCEL, 0);
  Result<std::string> r = picked.get();
  ASSERT_TRUE(r);
  // Cancelling is a success with an empty path, not an error, so callers must check for the empty
  // string.
  EXPECT_EQ(*r, "");

  picked = std::async(std::launch::async,
                      [&] { return w.shell->pickFolder("C:\\windows", "Папка игры"); });
  ASSERT_TRUE(dialog());
  // The dialog is still open. Closing the window has to end it and release the waiting caller,
  // otherwise get() below would never return.
  w.shell->quit();
  r = picked.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  w.ui.join();
  EXPECT_FALSE(w.result);
  EXPECT_EQ(w.shutdowns.load(), 1);
}

TEST(WebView2Shell, EndOfSessionShutsDownBeforeTheProcessIsEnded) {
  Window w("qvlauncher-test-session");
  w.start();
  w.waitForPage();
  HWND hwnd = w.hwnd();
  EXPECT_TRUE(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
  // SendMessage to another thread's window returns only when the message has been handled, so the
  // next check needs no waiting.
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  // Done by the time the message is answered: the system may end the process right after.
  EXPECT_EQ(w.shutdowns.load(), 1);
  // The ordinary way out after the session message must not run onShutdown a second time.
  w.shell->quit();
  w.ui.join();
  EXPECT_EQ(w.shutdowns.load(), 1);
}

TEST(WebView2Shell, DevRunLoadsTheDevServerWithTools) {
  Window w("qvlauncher-test-dev", "http://127.0.0.1:5173/");
  w.shell->bind("Ready", [](const json::Value&) -> Result<std::string> { return "1"; });
  w.start();
  w.waitForPage(L"http://127.0.0.1:5173/");
  fake::Seen seen = w.runtime.seen();
  EXPECT_EQ(seen.calls.back(), "Navigate http://127.0.0.1:5173/");
  EXPECT_EQ(seen.settings["AreDevToolsEnabled"], TRUE);
  EXPECT_EQ(seen.settings["AreDefaultContextMenusEnabled"], TRUE);
  // The origin is taken from devURL without its closing slash. The app's origin stays in the list
  // beside it.
  EXPECT_EQ(seen.allowedOrigins,
            (std::vector<std::wstring>{L"qv://app", L"http://127.0.0.1:5173"}));
  EXPECT_TRUE(w.shell->dev());
  // The source differs from devURL in its path but has the same origin, which is enough. Port 5174
  // below is another origin, so its call is refused.
  w.runtime.message(L"http://127.0.0.1:5173/index.html", wide(call(1, "Ready", "[]")));
  EXPECT_TRUE(w.posted(R"({"id":1,"ok":true,"result":1})"));
  w.runtime.message(L"http://127.0.0.1:5174/", wide(call(2, "Ready", "[]")));
  EXPECT_TRUE(w.posted(R"({"id":2,"ok":false,"error":"call refused"})"));
}

TEST(WebView2Shell, ARuntimeThatFailsIsAnErrorAndStartsNothing) {
  Window w("qvlauncher-test-fail");
  // Options with nothing but the failing seam: log and openExternal are left unset, so the failure
  // path must cope without them. The Window only lends its WindowOptions, and its own shell is
  // never run.
  WebView2Options o;
  o.createEnvironment = [](const std::wstring&, ICoreWebView2EnvironmentOptions*,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
    // The call fails on the spot and the completion handler is never invoked, so the shell must go
    // by the return value and not wait for the handler.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  };
  WebView2Shell shell(std::move(o));
  Error e = shell.run(w.win);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("WebView2"), std::string::npos);
  EXPECT_EQ(w.startups.load(), 0);
  EXPECT_EQ(w.shutdowns.load(), 0);
  EXPECT_FALSE(shell.handedOver());
  EXPECT_FALSE(FindWindowW(windowClassName("qvlauncher-test-fail").c_str(), nullptr));
}

std::size_t logCount(Window& w, const std::string& part) {
  std::lock_guard lock(w.mu);
  // Counts lines that contain part, not occurrences: a line holding it twice counts once.
  return static_cast<std::size_t>(std::count_if(w.logged.begin(), w.logged.end(), [&](auto& l) {
    return l.find(part) != std::string::npos;
  }));
}

// What Microsoft's reference says the runtime does, as the stand-in does it, against the
// window's own code: one case per rule.
TEST(WebView2Shell, KeepsTheRuntimesDocumentedRules) {
  struct Case {
    const char* rule;
    std::function<void(Window&)> before;  // before the window starts
    std::function<void(Window&)> check;   // once the page is there
  };
  const std::wstring page = L"qv://app/index.html";
  const Case cases[] = {
      {"the page's own origin may make requests with an Origin header, no other may", nullptr,
       [&](Window& w) {
         EXPECT_EQ(w.runtime.seen().allowedOrigins, std::vector<std::wstring>{L"qv://app"});
         fake::Request module{L"qv://app/assets/app.js", L"GET", {{L"Origin", L"qv://app"}}};
         module.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
         fake::Served ok = w.runtime.request(module);
         EXPECT_TRUE(ok.raised);
         EXPECT_EQ(ok.status, 200);
         // The same request from a foreign origin. The runtime refuses it by the allowed list
         // before raising the event, so the window's code is never asked.
         module.headers[L"Origin"] = L"https://www.youtube.com";
         EXPECT_FALSE(w.runtime.request(module).raised);
         EXPECT_EQ(w.runtime.seen().refused, std::vector<std::string>{"qv://app/assets/app.js"});
       }},
      {"media is read by range from the http(s) host, never from the custom scheme", nullptr,
       [&](Window& w) {
         fake::Request video{L"qv://app/media/clip.bin", L"GET", {}};
         // The request has no Range header; the media context alone is enough to have it
         // redirected to the https host.
         video.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA;
         fake::Served moved = w.runtime.request(video);
         EXPECT_EQ(moved.status, 302);
         EXPECT_FALSE(moved.partial);
         video.uri = wide(moved.header("Location"));
         video.headers[L"Range"] = L"bytes=2-5";
         video.headers[L"Referer"] = L"qv://app/";
         fake::Served part = w.runtime.request(video);
         EXPECT_TRUE(part.partial);
         EXPECT_EQ(part.body, "2345");
       }},
      {"creation failing for a while after a kill is asked again",
       [](Window& w) { w.runtime.failCreations(3, HRESULT_FROM_WIN32(ERROR_INVALID_STATE)); },
       [&](Window& w) {
         // Three failures and the attempt that succeeds make four. Each failure is logged with its
         // code: ERROR_INVALID_STATE is 5023, or 139F in hex, which as an HRESULT is 0x8007139F.
         EXPECT_EQ(w.runtime.seen().environments, 4);
         EXPECT_EQ(logCount(w, "(0x8007139F)"), 3u);
       }},
      {"the page is loaded once the bridge script is ready",
       [](Window& w) { w.runtime.scriptCompletion(S_OK, std::chrono::milliseconds(400)); },
       [&](Window& w) {
         fake::Seen seen = w.runtime.seen();
         EXPECT_FALSE(seen.navigatedBeforeScript);
         auto ready = std::find(seen.calls.begin(), seen.calls.end(), "script ready");
         auto go = std::find(seen.calls.begin(), seen.calls.end(), "Navigate qv://app/index.html");
         // If "script ready" was never recorded, find gives end(), which is not below anything in
         // the list, so a missing entry fails here as well.
         EXPECT_LT(ready, go);
       }},
      {"response headers are delimited by a newline alone", nullptr,
       [&](Window& w) {
         fake::Served index = w.runtime.request(page);
         EXPECT_EQ(index.headers.find('\r'), std::string::npos);
         EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
       }},
      {"the browser is never opened inside an event handler", nullptr,
       [&](Window& w) {
         // The three ways an address can reach the browser: a top navigation, a new window and the
         // bridge. Each has to leave its handler first and open the address afterwards.
         w.runtime.navigationStarting(L"https://ardenfall.example/a");
         w.runtime.newWindowRequested(L"https://ardenfall.example/b");
         w.runtime.message(page, LR"({"method":"open","url":"https://ardenfall.example/c"})");
         EXPECT_TRUE(Window::until([&] { return w.opens().size() == 3; }));
         // Taken only after the wait, because opens() locks the same mutex and it is not
         // recursive.
         std::lock_guard lock(w.mu);
         EXPECT_EQ(w.openedInEvent, 0);
       }},
      {"a renderer that exited is reloaded; a hung one is logged once", nullptr,
       [&](Window& w) {
         w.runtime.processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
         EXPECT_TRUE(w.runtime.waitFor([](const fake::Seen& s) { return s.reloads == 1; }));
         // Reported repeatedly, as for a page that stays hung, yet logged a single time. The call
         // that follows shows the window is still serving the page.
         for (int i = 0; i < 3; ++i)
           w.runtime.processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
         w.runtime.message(page, wide(call(1, "Nothing", "[]")));
         EXPECT_TRUE(w.posted(R"({"id":1,"ok":false,"error":"unknown operation Nothing"})"));
         EXPECT_EQ(logCount(w, "не отвечает"), 1u);
         EXPECT_FALSE(w.ended.load());
       }},
      {"a framed page opens the browser only on a click and never reads the app's files", nullptr,
       [&](Window& w) {
         // The false says that no user action was behind the request. The window still marks it as
         // handled, so no popup appears, but passes nothing to the browser.
         EXPECT_TRUE(w.runtime.newWindowRequested(L"https://ads.example/", false));
         fake::Request img{L"qv://app/brand/mark.ico",
                           L"GET",
                           {{L"Referer", L"https://www.youtube.com/embed/x"}}};
         img.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
         fake::Served framed = w.runtime.request(img);
         EXPECT_EQ(framed.status, 403);
         EXPECT_EQ(framed.body, "");
         img.uri = L"https://app.qv.invalid/brand/mark.ico";
         EXPECT_EQ(w.runtime.request(img).status, 403);
         // The same request with the app's own page as referrer is served, so it was the referrer
         // and not the address that led to 403.
         img.headers[L"Referer"] = L"qv://app/index.html";
         EXPECT_EQ(w.runtime.request(img).status, 200);
         // Replaces all the headers, the good Referer included. A document with an opaque origin,
         // such as a sandboxed frame, sends Origin as null, and that does not count as the app.
         img.headers = {{L"Origin", L"null"}};
         img.uri = L"https://app.qv.invalid/brand/mark.ico";
         EXPECT_EQ(w.runtime.request(img).status, 403);
         EXPECT_TRUE(w.opens().empty());
       }},
      {"the runtime's variables are cleared outside a dev run",
       [](Window&) {
         _wputenv_s(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--remote-debugging-port=9222");
         _wputenv_s(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\evil");
       },
       [&](Window& w) {
         EXPECT_TRUE(w.runtime.seen().runtimeVariables.empty());
         // With no buffer the function returns the size it needs, closing NUL included, so 0 means
         // that the variable is gone from the process and not merely empty.
         EXPECT_EQ(GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr, 0),
                   0u);
       }},
      {"a message posted before the page's document exists is not sent",
       [](Window& w) {
         // The long delay keeps the page from loading while the event below is sent. This case
         // starts the window itself because it has to act before waitForPage() could succeed.
         w.runtime.scriptCompletion(S_OK, std::chrono::milliseconds(1500));
         w.start();
         // The web view is there, its first document is not.
         ASSERT_TRUE(w.runtime.waitFor([](const fake::Seen& s) {
           return std::find(s.calls.begin(), s.calls.end(),
                            "AddScriptToExecuteOnDocumentCreated") != s.calls.end();
         }));
         w.shell->emit("early", "1");
         EXPECT_TRUE(w.runtime.waitFor([](const fake::Seen& s) { return !s.dropped.empty(); }));
       },
       [&](Window& w) {
         // Still the only one dropped, and it is not queued for later: a page that needs the state
         // must ask for it once it has loaded.
         EXPECT_EQ(w.runtime.seen().dropped,
                   std::vector<std::string>{R"({"event":"early","value":1})"});
         w.shell->emit("late", "2");
         EXPECT_TRUE(w.posted(R"({"event":"late","value":2})"));
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // A fresh identifier per case, so a window is not taken for a second start of the one before
    // it.
    Window w("qvlauncher-test-rules-" + std::to_string(n++));
    if (c.before) c.before(w);
    // Skipped when the case's before step has already started the window.
    if (!w.ui.joinable()) w.start();
    w.waitForPage();
    c.check(w);
  }
}

// What the window does when the runtime fails it: an error from run(), never a hang.
TEST(WebView2Shell, FailuresOfTheRuntimeEndTheWindowWithAnError) {
  struct Case {
    const char* what;
    std::function<void(Window&)> before;
    std::function<void(Window&)> during;  // after the controller exists
    std::string error;
  };
  const Case cases[] = {
      {"the bridge script is refused",
       [](Window& w) { w.runtime.scriptCompletion(E_ACCESSDENIED, std::chrono::milliseconds(10)); },
       nullptr, "WebView2: the bridge was not added (0x80070005)"},
      {"the browser process exited", nullptr,
       [](Window& w) {
         w.runtime.processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
       },
       "webview2.crashed"},
      {"creation keeps failing for about ten seconds",
       [](Window& w) { w.runtime.failCreations(100, HRESULT_FROM_WIN32(ERROR_INVALID_STATE)); },
       nullptr, "WebView2: no environment (0x8007139F)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Window w("qvlauncher-test-failing-" + std::to_string(n++));
    if (c.before) c.before(w);
    w.start();
    // Only a failure after the page has loaded needs this wait. In the other cases the page never
    // comes and waitForPage() would fail.
    if (c.during) {
      w.waitForPage();
      c.during(w);
    }
    // Nobody calls quit(): the failure itself must end run(), and a window that hung would hold
    // the test here.
    w.ui.join();
    ASSERT_TRUE(w.result);
    EXPECT_EQ(w.result.key(), c.error);
    EXPECT_FALSE(w.runtime.seen().calls.empty());
    // A failure before the page is loaded must come before onStartup and before any navigation. In
    // the crashed case onStartup has already run.
    if (!c.during) {
      EXPECT_EQ(w.startups.load(), 0);
      EXPECT_FALSE(w.runtime.seen().navigatedBeforeScript);
    }
  }
}

// The window's self-test through the stand-in, which plays the test page: it asks for the
// page's files as Chromium would (module scripts, the style sheet and its font with an Origin,
// the video by range from the media context), the framed document is refused, and each
// check is reported through the bridge with what the window answered.
TEST(WebView2Shell, SelfTestPassesThroughTheStandIn) {
  fake::Runtime runtime;
  WebView2Options o;
  o.bundle = selfTestPage();
  o.createEnvironment = runtime.seam();
  o.openExternal = [](const std::string&) { return Error{}; };
  WebView2Shell shell(std::move(o));
  std::mutex mu;
  std::vector<std::string> lines;
  SelfTestOptions so;
  const unsigned char font[] = "wOF2 stand-in";
  // The self-test takes the font from this list and serves it as selftest/font.woff2, where its
  // body is compared with these bytes further down.
  const EmbeddedFile page[] = {{"assets/a.woff2", font, sizeof font - 1}, {nullptr, nullptr, 0}};
  so.pageBundle = page;
  so.out = [&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  };
  so.timeout = std::chrono::seconds(60);
  WindowOptions win;
  win.title = "self-test";
  // Starts at -1, so a run that never stored its result cannot pass for success, which is 0.
  std::atomic<int> status{-1};
  std::thread ui([&] { status = runSelfTest(shell, win, so); });

  ASSERT_TRUE(
      runtime.waitFor([](const fake::Seen& s) { return s.source == L"qv://app/index.html"; }));
  const std::wstring app = L"qv://app/";
  auto get = [&](const std::wstring& path, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool cors) {
    // Each request names the page as its referrer. With cors set it also has an Origin header, as
    // a browser sends for module scripts, fonts and links marked crossorigin.
    fake::Request r{app + path, L"GET", {{L"Referer", L"qv://app/index.html"}}, context};
    if (cors) r.headers[L"Origin"] = L"qv://app";
    return runtime.request(r);
  };
  auto report = [&](const char* name, bool ok) {
    // report("module", true) sends the arguments ["module",true,""], the last being the detail.
    // The id is the same each time because these answers are not waited for.
    runtime.message(L"qv://app/index.html", wide(call(1, "SelfTest.Report",
                                                      std::string("[\"") + name + "\"," +
                                                          (ok ? "true" : "false") + ",\"\"]")));
  };
  fake::Served index = get(L"index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false);
  EXPECT_NE(index.body.find("crossorigin"), std::string::npos);
  report("module", get(L"main.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, true).status == 200);
  report("import", get(L"dyn.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, true).status == 200);
  fake::Served css = get(L"style.css", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, true);
  report("style", css.status == 200 && css.header("Content-Type").starts_with("text/css"));
  fake::Served woff = get(L"selftest/font.woff2", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT, true);
  report("font", woff.status == 200 && woff.body == "wOF2 stand-in");
  fake::Served png = get(L"pixel.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, false);
  report("picture", png.status == 200 && png.body.starts_with("\x89PNG"));
  fake::Served moved = get(L"selftest/clip.webm", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA, false);
  ASSERT_EQ(moved.status, 302);
  // The second half of the video's way: the address from the redirect, asked for from byte 0 with
  // an open end. Even a range covering the whole file must be answered with 206.
  fake::Request ranged{wide(moved.header("Location")),
                       L"GET",
                       {{L"Range", L"bytes=0-"}},
                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA};
  fake::Served clip = runtime.request(ranged);
  EXPECT_EQ(clip.status, 206);
  EXPECT_TRUE(clip.partial);
  report("frame-refused", runtime.frameNavigationStarting(L"qv://app/frame.html"));
  runtime.message(L"qv://app/index.html", wide(call(2, "SelfTest.Echo", R"(["привет",2])")));
  // Waited for before the check is reported, so "bridge" is sent as passed only after the answer
  // has really arrived, with its Cyrillic text intact.
  ASSERT_TRUE(runtime.waitFor([](const fake::Seen& s) {
    return std::find(s.posted.begin(), s.posted.end(),
                     R"({"id":2,"ok":true,"result":["привет",2]})") != s.posted.end();
  }));
  report("bridge", true);
  runtime.message(L"qv://app/index.html", wide(call(3, "SelfTest.Ping", "[]")));
  ASSERT_TRUE(runtime.waitFor([](const fake::Seen& s) {
    return std::find(s.posted.begin(), s.posted.end(),
                     R"({"event":"selftest.ping","value":{"n":42}})") != s.posted.end();
  }));
  report("event", true);
  // Ends the self-test: runSelfTest returns its status and the UI thread can be joined.
  runtime.message(L"qv://app/index.html", wide(call(4, "SelfTest.Done", "[]")));
  ui.join();
  std::lock_guard lock(mu);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_EQ(status.load(), 0) << all;
  // Eight checks reported above, the video-range check that the self-test adds itself, and the
  // summary: ten lines, nine of them passed checks. The ranged request made above is the one
  // counted in the video-range detail.
  ASSERT_EQ(lines.size(), 10u) << all;
  EXPECT_EQ(lines[8],
            R"({"check":"video-range","ok":true,"detail":"1 ranged answers, first bytes=0-"})");
  EXPECT_EQ(lines.back(), R"({"summary":{"passed":9,"failed":0}})");
}

}  // namespace
}  // namespace qv::shell::webview2
