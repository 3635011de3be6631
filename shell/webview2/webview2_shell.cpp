#include "shell/webview2/webview2_shell.h"

#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <iterator>
#include <mutex>

#include "shell/bridge.h"
#include "shell/core.h"
#include "shell/scheme.h"
#include "shell/webview2/com.h"
#include "shell/webview2/objects.h"
#include "shell/webview2/splash_window.h"

namespace qv::shell::webview2 {

namespace {

// Messages of our own windows. kTask and kWake go to the task window, the others to the main one.
constexpr UINT kTask = WM_APP + 1;            // run queued work
constexpr UINT kSecondInstance = WM_APP + 2;  // another start of the same server's launcher
constexpr UINT kDrag = WM_APP + 3;            // the page asked to move the window
constexpr UINT_PTR kSplashTimer = 1;          // the page is shown even if it never says so
constexpr UINT_PTR kRetryTimer = 2;           // the environment is asked for again

// The runtime plays and seeks media only from http(s) answers: a custom scheme's 206 is not
// understood and the whole body is read. Ranged requests of the page's scheme are sent here,
// a host that never resolves (.invalid), answered by WebResourceRequested with the same files.
constexpr std::string_view kMediaOrigin = "https://app.qv.invalid";

// Variables the runtime reads at creation that could redirect it or open a debugging port into
// the page (a user-level variable would reach every program of the user).
constexpr const wchar_t* kRuntimeVariables[] = {
    L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    L"WEBVIEW2_USER_DATA_FOLDER",
    L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
    L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER",
};

// Creation after a kill or a quick restart on the same user data folder fails for a while
// (ERROR_INVALID_STATE while the old browser process lets go): asked again, for about 10 s.
constexpr int kRetryDelaysMs[] = {100, 200, 400, 800, 1500, 2000, 2500, 2500};

// Failures that asking again cannot mend: no runtime or a broken one.
bool lasting(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_VERSION) || hr == E_POINTER;
}

constexpr wchar_t kTaskClass[] = L"QvLauncherTasks";

// Class and object names stop at 256 and 260 characters; long identifiers go by their hash.
std::string hexID(std::string_view id) {
  return identifierKey(id, 160);
}

std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

Error openWithShell(const std::string& url) {
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r > 32) return {};
  return Error::text("ShellExecute failed (" + std::to_string(r) + ")");
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    default:
      return status < 400 ? "OK" : "Error";
  }
}

// An icon from PNG or ICO bytes at the size asked for; null when the bytes are neither or the
// system refuses them.
HICON iconFrom(const std::string& bytes, int size) {
  auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  if (bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return CreateIconFromResourceEx(const_cast<BYTE*>(data), static_cast<DWORD>(bytes.size()), TRUE,
                                    0x00030000, size, size, LR_DEFAULTCOLOR);
  // ICO: a directory of images; the one nearest the size (the smallest larger one first).
  if (bytes.size() < 6 || data[0] || data[1] || data[2] != 1 || data[3]) return nullptr;
  std::size_t count = data[4] | (data[5] << 8);
  if (bytes.size() < 6 + 16 * count) return nullptr;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(data[at + 3]) << 24));
  };
  std::size_t best = count;
  int bestScore = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    int w = data[e] ? data[e] : 256;
    std::uint64_t len = u32(e + 8), at = u32(e + 12);
    if (len == 0 || at + len > bytes.size()) continue;
    int score = w >= size ? 100000 - (w - size) : w;
    if (best == count || score > bestScore) best = i, bestScore = score;
  }
  if (best == count) return nullptr;
  const std::size_t e = 6 + 16 * best;
  return CreateIconFromResourceEx(const_cast<BYTE*>(data + u32(e + 12)), u32(e + 8), TRUE,
                                  0x00030000, size, size, LR_DEFAULTCOLOR);
}

}  // namespace

std::wstring windowClassName(std::string_view singleInstanceID) {
  return L"QvLauncher." + wide(hexID(singleInstanceID));
}

std::wstring instanceMutexName(std::string_view singleInstanceID) {
  return L"Local\\QvLauncher." + wide(hexID(singleInstanceID));
}

struct WebView2Shell::Core : std::enable_shared_from_this<Core> {
  WebView2Options opts;
  WindowOptions win;
  std::unique_ptr<Bridge> bridge;

  std::mutex mu;  // guards tasks, taskWindow and finished
  std::deque<std::function<void()>> tasks;
  HWND taskWindow = nullptr;
  bool finished = false;  // run() has ended: nothing more reaches the window's thread

  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> uiThread{0};
  std::atomic<bool> handedOver{false};

  // The window's thread only.
  ComPtr<ICoreWebView2Environment> env;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  PageOrigins pages;
  std::string policy;
  std::string preload;  // Link header of the page's document: what its splash draws with
  std::wstring className;
  HBRUSH background = nullptr;
  HWND splash = nullptr;  // the window's own splash, over the web view until the page is shown
  HICON icons[2] = {nullptr, nullptr};
  Error failed;               // the web view could not be made
  bool closed = false;        // the main window is gone
  int attempts = 0;           // environment creations asked for
  bool unresponsive = false;  // logged once
  bool ended = false;  // onShutdown has run (at the end of run(), or at the end of the session)
  std::shared_ptr<const std::atomic<bool>> startupDone;

  void log(const std::string& s) {
    if (opts.log) opts.log(s);
  }
  bool onUIThread() const { return GetCurrentThreadId() == uiThread.load(); }

  // Queues fn for the window's thread; false when run() has ended and fn is dropped. Any thread.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (finished) return false;
    tasks.push_back(std::move(fn));
    if (taskWindow) PostMessageW(taskWindow, kTask, 0, 0);
    return true;
  }
  void runTasks() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (tasks.empty()) return;
        fn = std::move(tasks.front());
        tasks.pop_front();
      }
      fn();
    }
  }
  // Runs fn on the window's thread and waits for its answer; fallback when run() has ended.
  template <class T>
  T onUI(std::function<T()> fn, T fallback) {
    if (onUIThread()) return fn();
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    if (!post([p, fn] { p->set_value(fn()); })) return fallback;
    return f.get();
  }
  // Turns the window's messages until done is set.
  void pumpUntil(const std::atomic<bool>& done) {
    MSG msg;
    while (!done.load()) {
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  Error createWindow(HINSTANCE instance);
  void loadIcon();
  void startWebView();
  void environmentFailed(HRESULT hr);
  void navigate();
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  HRESULT onController(ICoreWebView2Controller* c);
  void setUp();
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void onMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void deliver(const std::string& text);
  void external(const std::string& url);
  // Opens the browser after the runtime's event handler that asked has returned.
  void openLater(const std::string& url) {
    post([self = shared_from_this(), url] { self->external(url); });
  }
  void carryOut(Go go, const std::string& uri, const char* what,
                ICoreWebView2NavigationStartingEventArgs* args);
  void closeWindow() {
    if (HWND w = window.load()) DestroyWindow(w);
  }
  void fail(Error e) {
    if (!failed) failed = std::move(e);
    closeWindow();
  }
  void pageShown(bool reported);
  void shutdown();
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

void WebView2Shell::Core::deliver(const std::string& text) {
  if (view) view->PostWebMessageAsString(wide(text).c_str());
}

// Called on the window's thread outside the runtime's event handlers (ShellExecute may pump
// messages, and the runtime must not be re-entered from its own events): see openLater.
void WebView2Shell::Core::external(const std::string& url) {
  if (!webAddress(url)) return;
  auto open = opts.openExternal ? opts.openExternal : openWithShell;
  if (Error e = open(url)) log("окно: не удалось открыть " + url + ": " + e.message());
}

void WebView2Shell::Core::loadIcon() {
  if (win.icon.empty()) return;
  AssetRequest req{"GET", win.icon.front() == '/' ? win.icon : "/" + win.icon, ""};
  AssetResponse res = serveScheme(req, win.assets, opts.bundle);
  if (res.status != 200 || !res.read || res.length == 0 || res.length > 4 << 20) return;
  auto bytes = res.read(0, static_cast<std::size_t>(res.length));
  if (!bytes) return;
  const int sizes[2] = {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CXSMICON)};
  for (int i = 0; i < 2; ++i) icons[i] = iconFrom(*bytes, sizes[i]);
  HWND w = window.load();
  if (icons[0]) SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons[0]));
  if (icons[1]) SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons[1]));
}

Error WebView2Shell::Core::createWindow(HINSTANCE instance) {
  const auto* bg = win.background;
  background = CreateSolidBrush(RGB(bg[0], bg[1], bg[2]));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = +[](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* c = reinterpret_cast<Core*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return c ? c->handle(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
  };
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // Painted by the system before the page's first frame.
  wc.hbrBackground = background;
  wc.lpszClassName = className.c_str();
  if (!RegisterClassExW(&wc))
    return Error::text("RegisterClassEx failed (" + std::to_string(GetLastError()) + ")");

  // The design's size in device-independent pixels, centred on the monitor under the pointer.
  const UINT dpi = GetDpiForSystem();
  const int w = MulDiv(win.width, static_cast<int>(dpi), 96);
  const int h = MulDiv(win.height, static_cast<int>(dpi), 96);
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  RECT work{0, 0, w, h};
  if (GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &mi)) work = mi.rcWork;
  const int x = work.left + (work.right - work.left - w) / 2;
  const int y = work.top + (work.bottom - work.top - h) / 2;
  // A popup has no frame; the minimise box and the system menu keep the taskbar's minimise
  // and restore working.
  DWORD style = WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU;
  style |= win.frameless ? WS_POPUP : WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX;
  if (!win.resizable) style &= ~WS_THICKFRAME;
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, className.c_str(), wide(win.title).c_str(), style, x,
                              y, w, h, nullptr, nullptr, instance, this);
  if (!hwnd) return Error::text("CreateWindowEx failed (" + std::to_string(GetLastError()) + ")");
  window = hwnd;
  if (win.darkTheme) {
    BOOL dark = TRUE;
    DwmSetWindowAttribute(hwnd, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof dark);
  }
  loadIcon();
  // The splash first, drawn by the window itself; the web view comes up beneath it.
  splash = createSplashWindow(hwnd, win.splash, win.assets, [] { startupMark("native-splash"); });
  SetTimer(hwnd, kSplashTimer, static_cast<UINT>(opts.splashTimeout.count()), nullptr);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  if (splash) UpdateWindow(splash);
  return {};
}

void WebView2Shell::Core::startWebView() {
  ++attempts;
  std::wstring folder = wide(opts.dataDir);
  if (folder.empty()) {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    folder = std::wstring(tmp, n) + L"QvLauncher-WebView2";
  }
  const bool devRun = !opts.devURL.empty();
  if (!devRun)
    for (const wchar_t* v : kRuntimeVariables) SetEnvironmentVariableW(v, nullptr);
  // Every request with an Origin header (module scripts, crossorigin style sheets, fonts) must
  // come from a listed origin, the scheme's own included.
  std::vector<std::wstring> origins{wide(kOrigin)};
  if (devRun) origins.push_back(wide(originOf(opts.devURL)));
  auto options = environmentOptions({wide(kScheme)}, origins);
  auto self = shared_from_this();
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [self](HRESULT hr, ICoreWebView2Environment* e) -> HRESULT {
        Core& c = *self;
        if (c.closed) return S_OK;
        if (FAILED(hr) || !e) {
          c.environmentFailed(FAILED(hr) ? hr : E_UNEXPECTED);
          return S_OK;
        }
        c.env = ComPtr<ICoreWebView2Environment>(e);
        auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [self](HRESULT hr, ICoreWebView2Controller* ctl) -> HRESULT {
              if (self->closed) {
                if (ctl) ctl->Close();
                return S_OK;
              }
              if (FAILED(hr) || !ctl) {
                self->fail(Error::text("WebView2: no web view (" + hresultText(hr) + ")"));
                return S_OK;
              }
              return self->onController(ctl);
            });
        hr = c.env->CreateCoreWebView2Controller(c.window.load(), created.get());
        if (FAILED(hr)) c.fail(Error::text("WebView2: no web view (" + hresultText(hr) + ")"));
        return S_OK;
      });
  auto create = opts.createEnvironment ? opts.createEnvironment : createInstalledEnvironment;
  HRESULT hr = create(folder, options.get(), done.get());
  if (FAILED(hr)) environmentFailed(hr);
}

void WebView2Shell::Core::environmentFailed(HRESULT hr) {
  log("окно: среда WebView2 не создана, попытка " + std::to_string(attempts) + " (" +
      hresultText(hr) + ")");
  const int retries = static_cast<int>(std::size(kRetryDelaysMs));
  HWND w = window.load();
  if (lasting(hr) || attempts > retries || !w) {
    fail(Error::text("WebView2: no environment (" + hresultText(hr) + ")"));
    return;
  }
  SetTimer(w, kRetryTimer, static_cast<UINT>(kRetryDelaysMs[attempts - 1]), nullptr);
}

HRESULT WebView2Shell::Core::onController(ICoreWebView2Controller* ctl) {
  controller = ComPtr<ICoreWebView2Controller>(ctl);
  HRESULT hr = controller->get_CoreWebView2(view.put());
  if (FAILED(hr) || !view) {
    fail(Error::text("WebView2: no web view (" + hresultText(hr) + ")"));
    return S_OK;
  }
  setUp();
  if (closed || failed) return S_OK;
  // The web view's window is the newest child, so on top: the splash goes back above it.
  if (splash) SetWindowPos(splash, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return S_OK;
}

void WebView2Shell::Core::setUp() {
  const bool devRun = !opts.devURL.empty();
  if (auto c2 = controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    const auto* bg = win.background;
    c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{bg[3], bg[0], bg[1], bg[2]});
  }
  ComPtr<ICoreWebView2Settings> settings;
  auto view11 = view.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(devRun);
    // Copy and paste in text fields (filtered below); everything in a development run.
    settings->put_AreDefaultContextMenusEnabled(devRun || view11);
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(devRun);
  }
  auto self = shared_from_this();
  EventRegistrationToken token;
  if (view11 && !devRun)
    view11->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
              ComPtr<ICoreWebView2ContextMenuTarget> target;
              BOOL editable = FALSE;
              if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target)
                target->get_IsEditable(&editable);
              if (!editable) args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);

  // window.qv in the top document only; frames have no use for it, and their messages are
  // refused anyway.
  std::string script =
      "if (window === window.top && window.chrome && window.chrome.webview) " +
      bridgeScript("(text) => window.chrome.webview.postMessage(text)",
                   "(deliver) => window.chrome.webview.addEventListener('message', "
                   "(e) => deliver(e.data))");
  // The script is ready only once its completion handler has run: the page is loaded from
  // there, and a page without its bridge is no window.
  HRESULT added = view->AddScriptToExecuteOnDocumentCreated(
      wide(script).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [self](HRESULT hr, LPCWSTR) -> HRESULT {
            if (self->closed) return S_OK;
            if (FAILED(hr)) {
              self->log("окно: мост страницы не добавлен (" + hresultText(hr) + ")");
              self->fail(
                  Error::text("WebView2: the bridge was not added (" + hresultText(hr) + ")"));
              return S_OK;
            }
            self->navigate();
            return S_OK;
          })
          .get());
  if (FAILED(added)) {
    fail(Error::text("WebView2: the bridge was not added (" + hresultText(added) + ")"));
    return;
  }

  view->AddWebResourceRequestedFilter((wide(kScheme) + L"://*").c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->AddWebResourceRequestedFilter((wide(kMediaOrigin) + L"/*").c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            self->serve(args);
            return S_OK;
          })
          .get(),
      &token);
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            self->onMessage(args);
            return S_OK;
          })
          .get(),
      &token);
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::string url = taken(uri);
            self->carryOut(topNavigation(url, self->pages), url, "переход отклонён: ", args);
            return S_OK;
          })
          .get(),
      &token);
  view->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::string url = taken(uri);
            Go go = frameNavigation(url, self->pages);
            // A frame never sends anyone to the browser.
            self->carryOut(go == Go::Browser ? Go::Refuse : go, url,
                           "документ не открыт во фрейме: ", args);
            return S_OK;
          })
          .get(),
      &token);
  // window.open and target="_blank": never a second window; a web address goes to the browser.
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::string url = taken(uri);
            // The page's own links go through the bridge; a framed page opens the browser only
            // when the player clicked, not from a script of its own.
            BOOL user = FALSE;
            if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
            if (newWindow(url) == Go::Browser && user)
              self->openLater(url);
            else
              self->log("окно: новое окно не открыто: " + url);
            return S_OK;
          })
          .get(),
      &token);
  // Reading the clipboard is never granted, whichever frame asks.
  view->add_PermissionRequested(
      handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PERMISSION_KIND kind{};
            if (SUCCEEDED(args->get_PermissionKind(&kind)) &&
                kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ)
              args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &token);
  view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            // Acted on after the handler has returned.
            self->post([self, kind] { self->processFailed(kind); });
            return S_OK;
          })
          .get(),
      &token);
}

void WebView2Shell::Core::navigate() {
  RECT bounds{};
  GetClientRect(window.load(), &bounds);
  controller->put_Bounds(bounds);
  controller->put_IsVisible(TRUE);
  view->Navigate(wide(opts.devURL.empty() ? std::string(kPageURL) : opts.devURL).c_str());
  // The window is up with its page on the way: the application starts, as GTK's activate
  // starts it.
  startupDone = bridge->spawn([fn = win.onStartup] {
    if (fn) fn();
  });
}

void WebView2Shell::Core::processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (closed || !view) return;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The page is gone, the web view is not: load it again.
      log("окно: процесс страницы завершился, страница загружается снова");
      view->Reload();
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view is dead with its browser process.
      log("окно: процесс WebView2 завершился, окно закрывается");
      fail(Error::keyed("webview2.crashed"));
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Raised every few seconds while the page hangs.
      if (!std::exchange(unresponsive, true)) log("окно: страница не отвечает");
      return;
    default:
      log("окно: процесс WebView2 завершился (" + std::to_string(static_cast<int>(kind)) + ")");
      return;
  }
}

void WebView2Shell::Core::carryOut(Go go, const std::string& uri, const char* what,
                                   ICoreWebView2NavigationStartingEventArgs* args) {
  if (go == Go::Load) return;
  args->put_Cancel(TRUE);
  log(std::string("окно: ") + what + uri);
  if (go == Go::Browser) openLater(uri);
}

void WebView2Shell::Core::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR uri = nullptr, method = nullptr;
  request->get_Uri(&uri);
  request->get_Method(&method);
  std::string url = taken(uri), how = taken(method), ranged, origin, referrer;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    auto header = [&](const wchar_t* name) {
      BOOL has = FALSE;
      LPWSTR v = nullptr;
      if (SUCCEEDED(headers->Contains(name, &has)) && has) headers->GetHeader(name, &v);
      return taken(v);
    };
    ranged = header(L"Range");
    origin = header(L"Origin");
    referrer = header(L"Referer");
  }
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
  args->get_ResourceContext(&context);

  const bool media = url.starts_with(std::string(kMediaOrigin) + "/");
  AssetResponse res;
  std::vector<std::pair<std::string, std::string>> extra;
  if ((!origin.empty() && !pages.contains(origin + "/")) ||
      (!referrer.empty() && !pages.contains(referrer))) {
    // Only the app's own documents use its files: a framed page neither fetches nor shows them.
    log("окно: запрос " + url + " со страницы " + (referrer.empty() ? origin : referrer) +
        " отклонён");
    res = AssetResponse{403, {{"Content-Type", "text/plain; charset=utf-8"}}, {}, 0};
  } else if (!media && (!ranged.empty() || context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA) &&
             url.starts_with(std::string(kOrigin) + "/")) {
    // Media and byte ranges from the http(s) host that the runtime reads by range.
    res = AssetResponse{
        302, {{"Location", std::string(kMediaOrigin) + url.substr(kOrigin.size())}}, {}, 0};
  } else {
    std::string as = media ? std::string(kOrigin) + url.substr(kMediaOrigin.size()) : url;
    res = serveScheme(schemeRequest(how, as, ranged), win.assets, opts.bundle, policy, preload);
    // The page's origin may read the media host's answers (a crossorigin video, a fetch).
    if (media) extra.emplace_back("Access-Control-Allow-Origin", std::string(kOrigin));
  }
  // The runtime takes the headers one a line, split on "\n".
  std::string head;
  for (const auto& [k, v] : res.headers) head += k + ": " + v + "\n";
  for (const auto& [k, v] : extra) head += k + ": " + v + "\n";
  if (!head.empty()) head.pop_back();
  const int status = res.status;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = env->CreateWebResourceResponse(bodyStream(std::move(res)).get(), status,
                                              wide(reasonPhrase(status)).c_str(),
                                              wide(head).c_str(), response.put());
  if (SUCCEEDED(hr) && response)
    args->put_Response(response.get());
  else
    log("окно: ответ на " + url + " не создан (" + hresultText(hr) + ")");
}

void WebView2Shell::Core::onMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr, text = nullptr;
  args->get_Source(&source);
  std::string from = taken(source);
  // Only text messages belong to the bridge (window.qv sends nothing else).
  if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return;
  std::string message = taken(text);
  Bridge::WindowActions actions;
  actions.open = [this](const std::string& url) { openLater(url); };
  actions.minimise = [this] {
    if (HWND w = window.load()) ShowWindow(w, SW_MINIMIZE);
  };
  actions.close = [this] {
    // After the handler has returned: the web view is closed along with the window.
    if (HWND w = window.load()) PostMessageW(w, WM_CLOSE, 0, 0);
  };
  actions.drag = [this] {
    if (HWND w = window.load()) PostMessageW(w, kDrag, 0, 0);
  };
  actions.shown = [this] { pageShown(true); };
  // WebMessageReceived of the web view carries only the top document's messages; its source is
  // that document's address.
  bridge->receive(message, pages.contains(from), from, actions);
}

// The page has painted its first frame (or never said so in time): it replaces the splash.
void WebView2Shell::Core::pageShown(bool reported) {
  if (HWND w = window.load()) KillTimer(w, kSplashTimer);
  if (!splash) return;
  if (!reported)
    log("окно: страница не сообщила о первом кадре за " +
        std::to_string(opts.splashTimeout.count()) + " мс, показана как есть");
  DestroyWindow(std::exchange(splash, nullptr));
  startupMark("page-shown");
}

void WebView2Shell::Core::shutdown() {
  // A window that never showed the page started nothing, so there is nothing to stop.
  if (ended || !startupDone) return;
  ended = true;
  // onShutdown runs on a worker once onStartup has returned (a quick close must not overtake
  // the start); the loop keeps turning so the calls they make are answered.
  if (startupDone) pumpUntil(*startupDone);
  if (win.onShutdown) pumpUntil(*bridge->spawn(win.onShutdown));
}

LRESULT WebView2Shell::Core::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (controller) {
        if (wp == SIZE_MINIMIZED) {
          controller->put_IsVisible(FALSE);
        } else {
          RECT r{};
          GetClientRect(hwnd, &r);
          controller->put_Bounds(r);
          controller->put_IsVisible(TRUE);
        }
      }
      if (splash && wp != SIZE_MINIMIZED)
        SetWindowPos(splash, nullptr, 0, 0, LOWORD(lp), HIWORD(lp), SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    case WM_TIMER:
      if (wp == kSplashTimer) {
        pageShown(false);
        return 0;
      }
      if (wp == kRetryTimer) {
        KillTimer(hwnd, kRetryTimer);
        if (!env && !closed) startWebView();
        return 0;
      }
      break;
    case WM_MOVE:
      if (controller) controller->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      if (controller && LOWORD(wp) != WA_INACTIVE)
        controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kSecondInstance:
      if (win.onSecondInstance) bridge->spawn(win.onSecondInstance);
      return 0;
    case kDrag: {
      // The system's own move loop, as a press on a title bar starts it; only while the button
      // is still down (the page's message comes after the press, and may come after the release).
      if (!(GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000))
        return 0;
      POINT p{};
      GetCursorPos(&p);
      ReleaseCapture();
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends (logoff, shutdown): the process may not live past this message, so
      // the application shuts down here.
      if (wp) {
        log("окно: сеанс завершается");
        shutdown();
      }
      return 0;
    case WM_DESTROY:
      splash = nullptr;  // a child: destroyed with the window
      closed = true;
      window = nullptr;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

WebView2Shell::WebView2Shell(WebView2Options options) : core_(std::make_shared<Core>()) {
  core_->opts = std::move(options);
  Core* c = core_.get();
  core_->bridge = std::make_unique<Bridge>(
      Bridge::Hooks{[c](std::function<void()> fn) { return c->post(std::move(fn)); },
                    [c](const std::string& text) { c->deliver(text); },
                    [c] {
                      std::lock_guard lock(c->mu);
                      if (c->taskWindow) PostMessageW(c->taskWindow, WM_NULL, 0, 0);
                    },
                    [c](const std::string& line) { c->log(line); }});
}

WebView2Shell::~WebView2Shell() = default;

void WebView2Shell::bind(std::string name, Operation op) {
  core_->bridge->bind(std::move(name), std::move(op));
}

Error WebView2Shell::run(const WindowOptions& options) {
  Core& c = *core_;
  c.win = options;
  c.pages = PageOrigins(c.opts.devURL);
  c.policy = documentPolicy(options.scriptHashes);
  c.preload = splashPreloads(options.splash, c.opts.bundle);
  c.className = windowClassName(options.singleInstanceID);

  // One window per server: the first start holds the name for as long as it runs.
  HANDLE instance =
      CreateMutexW(nullptr, FALSE, instanceMutexName(options.singleInstanceID).c_str());
  if (instance && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(instance);
    // The first may still be making its window: look for a few seconds.
    HWND first = nullptr;
    for (int i = 0; i < 100 && !first; ++i) {
      first = FindWindowW(c.className.c_str(), nullptr);
      if (!first) Sleep(50);
    }
    if (first) {
      DWORD pid = 0;
      GetWindowThreadProcessId(first, &pid);
      // We were started by the player, so we may hand the foreground on.
      AllowSetForegroundWindow(pid);
      PostMessageW(first, kSecondInstance, 0, 0);
    } else {
      c.log("окно: первая копия лаунчера не найдена");
    }
    c.handedOver = true;
    return {};
  }
  if (!instance) c.log("окно: без защиты от второй копии (" + std::to_string(GetLastError()) + ")");

  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  c.uiThread = GetCurrentThreadId();
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW tc{};
  tc.cbSize = sizeof tc;
  tc.lpfnWndProc = +[](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    if (msg == kTask) {
      reinterpret_cast<Core*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->runTasks();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  };
  tc.hInstance = module;
  tc.lpszClassName = kTaskClass;
  RegisterClassExW(&tc);  // already there when a second shell of this process runs
  // A message-only window: posted work is run in modal loops too (the folder dialog, a drag).
  HWND tasks =
      CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, &c);
  {
    std::lock_guard lock(c.mu);
    c.taskWindow = tasks;
    if (!c.tasks.empty()) PostMessageW(tasks, kTask, 0, 0);
  }

  Error err = c.createWindow(module);
  if (!err) {
    c.startWebView();
    MSG msg;
    while (!c.closed && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    err = c.failed;
  }

  if (c.controller) c.controller->Close();
  c.view.reset();
  c.controller.reset();
  c.env.reset();
  c.shutdown();
  {
    std::lock_guard lock(c.mu);
    c.finished = true;
  }
  // What was queued before still runs (the window is gone, so it does nothing but answer).
  c.runTasks();
  c.bridge->join();
  c.runTasks();
  {
    std::lock_guard lock(c.mu);
    c.taskWindow = nullptr;
  }
  DestroyWindow(tasks);
  UnregisterClassW(c.className.c_str(), module);
  for (HICON& i : c.icons)
    if (i) DestroyIcon(std::exchange(i, nullptr));
  if (c.background) DeleteObject(std::exchange(c.background, nullptr));
  if (SUCCEEDED(com)) CoUninitialize();
  if (instance) CloseHandle(instance);
  return err;
}

void WebView2Shell::emit(std::string_view name, std::string json) {
  core_->bridge->emit(name, json);
}

void WebView2Shell::minimise() {
  core_->post([c = core_.get()] {
    if (HWND w = c->window.load()) ShowWindow(w, SW_MINIMIZE);
  });
}

void WebView2Shell::restore() {
  core_->post([c = core_.get()] {
    if (HWND w = c->window.load(); w && IsIconic(w)) ShowWindow(w, SW_RESTORE);
  });
}

void WebView2Shell::show() {
  core_->post([c = core_.get()] {
    HWND w = c->window.load();
    if (!w) return;
    ShowWindow(w, IsIconic(w) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(w);
  });
}

bool WebView2Shell::isMinimised() {
  HWND w = core_->window.load();
  return w && IsIconic(w);
}

void WebView2Shell::quit() {
  core_->post([c = core_.get()] { c->closeWindow(); });
}

Error WebView2Shell::setClipboard(std::string text) {
  const Error closed = Error::text("the window is closed");
  return core_->onUI<Error>(
      [c = core_.get(), text, closed]() -> Error {
        HWND w = c->window.load();
        if (!w) return closed;
        // Another program may hold the clipboard for a moment.
        bool open = false;
        for (int i = 0; i < 20 && !(open = OpenClipboard(w)); ++i) Sleep(10);
        if (!open) return Error::text("the clipboard is busy");
        std::wstring t = wide(text);
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (t.size() + 1) * sizeof(wchar_t));
        Error e;
        if (auto* p = mem ? static_cast<wchar_t*>(GlobalLock(mem)) : nullptr) {
          std::memcpy(p, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
          GlobalUnlock(mem);
          EmptyClipboard();
          if (!SetClipboardData(CF_UNICODETEXT, mem)) {
            GlobalFree(mem);
            e = Error::text("SetClipboardData failed (" + std::to_string(GetLastError()) + ")");
          }
        } else {
          if (mem) GlobalFree(mem);
          e = Error::text("out of memory");
        }
        CloseClipboard();
        return e;
      },
      closed);
}

Result<std::string> WebView2Shell::pickFolder(std::string start, std::string title) {
  return core_->onUI<Result<std::string>>(
      [c = core_.get(), start, title]() -> Result<std::string> {
        HWND w = c->window.load();
        if (!w) return std::string();
        ComPtr<IFileOpenDialog> dialog;
        HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
        if (FAILED(hr))
          return std::unexpected(Error::text("no folder dialog (" + hresultText(hr) + ")"));
        FILEOPENDIALOGOPTIONS o = 0;
        dialog->GetOptions(&o);
        dialog->SetOptions(o | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        if (!title.empty()) dialog->SetTitle(wide(title).c_str());
        if (!start.empty()) {
          ComPtr<IShellItem> folder;
          if (SUCCEEDED(SHCreateItemFromParsingName(wide(start).c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(folder.put()))))
            dialog->SetFolder(folder.get());
        }
        hr = dialog->Show(w);
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED) || !c->window.load()) return std::string();
        if (FAILED(hr))
          return std::unexpected(Error::text("the folder dialog failed (" + hresultText(hr) + ")"));
        ComPtr<IShellItem> chosen;
        LPWSTR path = nullptr;
        if (FAILED(dialog->GetResult(chosen.put())) ||
            FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)))
          return std::string();
        return taken(path);
      },
      std::string());
}

void WebView2Shell::openURL(std::string url) {
  if (!webAddress(url)) return;
  core_->post([c = core_.get(), url] { c->external(url); });
}

bool WebView2Shell::dev() {
  return !core_->opts.devURL.empty();
}

bool WebView2Shell::handedOver() const {
  return core_->handedOver.load();
}

}  // namespace qv::shell::webview2
