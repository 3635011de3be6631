#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/i18n/catalog.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "shell/bridge.h"
#include "shell/core.h"
#include "shell/gtk/module.h"
#include "shell/gtk/splash_view.h"
#include "shell/gtk/web_view.h"
#include "shell/scheme.h"

namespace qv::shell::gtk {

namespace scripts {
const EmbeddedFile* files();  // relay.js, embedded by CMake
}

namespace {

// The web view is made once the splash is on screen, or after this many milliseconds.
constexpr guint kViewAtLatest = 500;

// The isolated script world that holds the application's message handler.
constexpr const char* kWorld = "qv-bridge";

std::string script(std::string_view name) {
  for (const EmbeddedFile* f = scripts::files(); f->name; ++f)
    if (name == f->name) return std::string(f->bytes());
  return {};
}

bool displayConfigured() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

Error openWithGio(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
  Error e = Error::text(err ? err->message : "no browser");
  if (err) g_error_free(err);
  return e;
}

}  // namespace

struct GtkShell::Core : std::enable_shared_from_this<Core> {
  GtkOptions opts;
  WindowOptions win;

  std::mutex mu;          // guards finished
  bool finished = false;  // run() has ended: nothing more reaches the main loop
  // Calls and events; its hooks post to the main loop. Made by the constructor.
  std::unique_ptr<Bridge> bridge;

  std::atomic<bool> minimised{false};
  std::atomic<bool> handedOver{false};

  // Main thread only.
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  std::unique_ptr<WebView> view;  // in its module (web_view.h)
  GtkWidget* overlay = nullptr;
  GtkWidget* splash = nullptr;  // the window's own splash, over the view until the page is shown
  guint splashTimer = 0;
  guint viewTimer = 0;            // makes the web view if the splash has not been drawn by then
  GdkEvent* lastPress = nullptr;  // the last button press on the page, for window drags
  PageOrigins pages;              // top-level pages that may use the bridge
  std::string committed;          // the address of the top frame's current document
  std::string policy;             // Content-Security-Policy of the scheme's documents
  std::string preload;            // the page document's Link header: what its splash draws with
  std::vector<std::shared_ptr<std::promise<std::string>>> picks;  // open folder dialogs
  bool clipboardSet = false;
  Error failed;  // the window closed because the web view could not be made
  std::shared_ptr<const std::atomic<bool>> startupDone;  // set when onStartup has returned

  void log(const std::string& s) {
    if (opts.log) opts.log(s);
  }

  // Queues fn for the main loop; false when run() has ended and fn is dropped. Any thread.
  bool post(std::function<void(Core&)> fn);
  // Runs fn on the main loop and waits for its answer; fallback when run() has ended.
  template <class T>
  T onMain(std::function<T(Core&)> fn, T fallback);
  // Starts fn on a worker thread of its own. Any thread.
  std::shared_ptr<const std::atomic<bool>> spawn(std::function<void()> fn) {
    return bridge->spawn(std::move(fn));
  }

  void open();
  void openView();
  void pageShown(bool reported);
  void closeWindow();
  // Tells the player that no WebKitGTK could be loaded and what to install; waits for Close.
  void missingWebView();
  void deliver(const std::string& text);
  void onMessage(const std::string& text);
  bool bridgeAllowed();
  WebViewHooks viewHooks();
  SchemeAnswer serve(const std::string& method, const std::string& uri, const std::string& range);
  bool allow(ViewAsk ask, const std::string& uri);
  bool carryOut(Go go, const std::string& uri, const char* what);
  void external(const std::string& url);
};

namespace {

struct Task {
  std::shared_ptr<GtkShell::Core> core;
  std::function<void(GtkShell::Core&)> fn;
};

gboolean runTask(gpointer p) {
  auto* t = static_cast<Task*>(p);
  t->fn(*t->core);
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer p) {
  delete static_cast<Task*>(p);
}

bool onMainThread() {
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace

bool GtkShell::Core::post(std::function<void(Core&)> fn) {
  std::lock_guard lock(mu);
  if (finished) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task{shared_from_this(), std::move(fn)},
                  deleteTask);
  return true;
}

template <class T>
T GtkShell::Core::onMain(std::function<T(Core&)> fn, T fallback) {
  if (onMainThread()) return fn(*this);
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  if (!post([p, fn](Core& c) { p->set_value(fn(c)); })) return fallback;
  return f.get();
}

void GtkShell::Core::deliver(const std::string& text) {
  if (!view) return;
  std::string js = "window.__qvDeliver && window.__qvDeliver(";
  json::appendQuoted(js, text);
  js += ")";
  view->evaluate(js);
}

// Messages come only from the relay in the top frame's isolated world, so the document that
// sent one is the top frame's committed document (not the address a pending navigation shows).
bool GtkShell::Core::bridgeAllowed() {
  return view && pages.contains(committed);
}

void GtkShell::Core::onMessage(const std::string& text) {
  Bridge::WindowActions actions;
  actions.open = [this](const std::string& url) { external(url); };
  actions.minimise = [this] {
    if (window) gtk_window_iconify(GTK_WINDOW(window));
  };
  actions.close = [this] { closeWindow(); };
  actions.shown = [this] { pageShown(true); };
  actions.drag = [this] {
    if (window && lastPress)
      gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(lastPress->button.button),
                                 static_cast<gint>(lastPress->button.x_root),
                                 static_cast<gint>(lastPress->button.y_root),
                                 lastPress->button.time);
  };
  bridge->receive(text, bridgeAllowed(), committed, actions);
}

void GtkShell::Core::closeWindow() {
  if (window) gtk_widget_destroy(window);
}

void GtkShell::Core::missingWebView() {
  if (!window) return;
  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", i18n::T("webkit.missing").c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s",
                                           i18n::T("webkit.missing_detail").c_str());
  gtk_window_set_title(GTK_WINDOW(d), win.title.c_str());
  // A close of the window (SIGTERM) takes the dialog with it.
  g_object_add_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer*>(&d));
  gtk_dialog_run(GTK_DIALOG(d));
  if (d) gtk_widget_destroy(d);
}

void GtkShell::Core::external(const std::string& url) {
  if (!webAddress(url)) return;
  auto open = opts.openExternal ? opts.openExternal : openWithGio;
  if (Error e = open(url)) log("окно: не удалось открыть " + url + ": " + e.message());
}

SchemeAnswer GtkShell::Core::serve(const std::string& method, const std::string& uri,
                                   const std::string& range) {
  AssetResponse res =
      serveScheme(schemeRequest(method, uri, range), win.assets, opts.bundle, policy, preload);
  SchemeAnswer out{res.status, std::move(res.headers), nullptr, res.length};
  if (res.read)
    out.read = [read = std::move(res.read)](std::uint64_t at, std::size_t n, std::string& bytes) {
      auto r = read(at, n);
      bytes = r ? std::move(*r) : r.error().message();
      return r.has_value();
    };
  return out;
}

// Carries out the shared policy's answer: true when the view is to go on.
bool GtkShell::Core::carryOut(Go go, const std::string& uri, const char* what) {
  if (go == Go::Load) return true;
  log(std::string("окно: ") + what + uri);
  if (go == Go::Browser) external(uri);
  return false;
}

bool GtkShell::Core::allow(ViewAsk ask, const std::string& uri) {
  switch (ask) {
    case ViewAsk::TopResponse:
      return carryOut(response(uri, true, pages), uri, "страница не открыта в окне: ");
    case ViewAsk::FrameResponse:
      return carryOut(response(uri, false, pages), uri, "документ не открыт во фрейме: ");
    case ViewAsk::NewWindow:
      return carryOut(newWindow(uri), uri, "новое окно не открыто: ");
    case ViewAsk::Navigation:
      return carryOut(navigation(uri, pages), uri, "переход отклонён: ");
    case ViewAsk::Create:
      // No second window; a web address goes to the browser.
      if (newWindow(uri) == Go::Browser)
        external(uri);
      else
        log("окно: новое окно не открыто: " + uri);
      return false;
  }
  return false;
}

WebViewHooks GtkShell::Core::viewHooks() {
  WebViewHooks h;
  h.log = [this](const std::string& line) { log(line); };
  h.serve = [this](const std::string& method, const std::string& uri, const std::string& range) {
    return serve(method, uri, range);
  };
  h.allow = [this](ViewAsk ask, const std::string& uri) { return allow(ask, uri); };
  h.message = [this](const std::string& text) { onMessage(text); };
  h.committed = [this](const std::string& uri) { committed = uri; };
  h.pressed = [this](const GdkEvent* e) {
    if (lastPress) gdk_event_free(lastPress);
    lastPress = gdk_event_copy(e);
  };
  return h;
}

// The page has painted its first frame (or never said so in time): it replaces the splash.
void GtkShell::Core::pageShown(bool reported) {
  if (splashTimer) g_source_remove(splashTimer);
  splashTimer = 0;
  if (!splash) return;
  if (!reported)
    log("окно: страница не сообщила о первом кадре за " +
        std::to_string(opts.splashTimeout.count()) + " мс, показана как есть");
  gtk_widget_destroy(splash);
  splash = nullptr;
  startupMark("page-shown");
}

void GtkShell::Core::open() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_application_add_window(app, GTK_WINDOW(window));
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, win.title.c_str());
  gtk_window_set_decorated(w, !win.frameless);
  gtk_window_set_resizable(w, win.resizable);
  gtk_window_set_default_size(w, win.width, win.height);
  if (!win.resizable) gtk_widget_set_size_request(window, win.width, win.height);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  GdkRGBA bg{win.background[0] / 255.0, win.background[1] / 255.0, win.background[2] / 255.0,
             win.background[3] / 255.0};
  // Painted before the page's first frame, so the window never flashes white.
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%g); }",
                win.background[0], win.background[1], win.background[2], bg.alpha);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  if (!win.icon.empty() && win.assets) {
    AssetRequest req{"GET", "/" + win.icon, ""};
    if (auto r = win.assets(req); r && r->status == 200 && r->read) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      std::uint64_t at = 0;
      bool good = true;
      while (good && at < r->length && at < (8u << 20)) {
        auto chunk = r->read(at, 65536);
        if (!chunk || chunk->empty()) break;
        good = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(chunk->data()),
                                       chunk->size(), nullptr);
        at += chunk->size();
      }
      if (gdk_pixbuf_loader_close(loader, nullptr) && good)
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(w, pb);
      g_object_unref(loader);
    }
  }

  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer d) -> gboolean {
                     static_cast<Core*>(d)->minimised =
                         (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* c = static_cast<Core*>(d);
                     c->window = nullptr;
                     c->view = nullptr;
                     for (guint* t : {&c->splashTimer, &c->viewTimer})
                       if (*t) g_source_remove(std::exchange(*t, 0u));
                   }),
                   this);

  // The splash first, drawn by the window itself; the web view comes up beneath it once the
  // splash is on screen (making it takes longer than drawing the splash), and stays covered
  // until the page has painted its own.
  overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  std::string fontDir = opts.dataDir.empty() ? std::string() : opts.dataDir + "/fonts";
  splash = splashViewNew(win.splash, SplashSources{opts.bundle, win.assets, fontDir}, [this] {
    startupMark("native-splash");
    openView();
  });
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), splash);
  g_signal_connect(
      splash, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer d) { static_cast<Core*>(d)->splash = nullptr; }), this);
  gtk_widget_show_all(window);
  splashTimer = g_timeout_add(
      static_cast<guint>(opts.splashTimeout.count()),
      +[](gpointer d) -> gboolean {
        auto* c = static_cast<Core*>(d);
        c->splashTimer = 0;
        c->pageShown(false);
        return G_SOURCE_REMOVE;
      },
      this);
  // A window that is not drawn (started minimised, on a busy desktop) gets its page anyway.
  viewTimer = g_timeout_add(
      kViewAtLatest,
      +[](gpointer d) -> gboolean {
        auto* c = static_cast<Core*>(d);
        c->viewTimer = 0;
        c->openView();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::Core::openView() {
  if (viewTimer) g_source_remove(viewTimer);
  viewTimer = 0;
  if (view || !window) return;
  // WebKit's libraries, first needed now (module.h).
  auto module = webViewModule();
  if (!module) {
    log("окно: модуль WebKit не загружен: " + module.error().message());
    failed = errNoWebView;
    // Not from inside the splash's paint, which may have called this.
    post([](Core& c) {
      c.missingWebView();
      c.closeWindow();
    });
    return;
  }
  const bool devRun = !opts.devURL.empty();
  WebViewSetup setup;
  setup.scheme = std::string(kScheme);
  setup.dev = devRun;
  setup.dataDir = opts.dataDir;
  // Requests leave as a DOM event for the relay; answers come back through __qvDeliver, which
  // the page cannot replace.
  setup.pageScript = bridgeScript(
      "(text) => document.dispatchEvent(new CustomEvent('qv-bridge', { detail: text }))",
      "(deliver) => Object.defineProperty(window, '__qvDeliver', { value: deliver })");
  setup.relayScript = script("relay.js");
  setup.world = kWorld;
  for (int i = 0; i < 4; ++i) setup.background[i] = win.background[i] / 255.0;

  view = (*module)->open(setup, viewHooks());
  gtk_container_add(GTK_CONTAINER(overlay), view->widget());
  gtk_widget_show(view->widget());
  view->load(devRun ? opts.devURL : std::string(kPageURL));
}

GtkShell::GtkShell(GtkOptions options) : core_(std::make_shared<Core>()) {
  core_->opts = std::move(options);
  Core* c = core_.get();
  core_->bridge = std::make_unique<Bridge>(Bridge::Hooks{
      [c](std::function<void()> fn) { return c->post([fn = std::move(fn)](Core&) { fn(); }); },
      [c](const std::string& text) { c->deliver(text); },
      [] { g_main_context_wakeup(g_main_context_default()); },
      [c](const std::string& line) { c->log(line); }});
}

GtkShell::~GtkShell() = default;

void GtkShell::bind(std::string name, Operation op) {
  core_->bridge->bind(std::move(name), std::move(op));
}

Error GtkShell::run(const WindowOptions& options) {
  Core& c = *core_;
  c.win = options;
  std::string id = applicationID(options.singleInstanceID);
  // The window's class (X11) and application id (Wayland) are the program name: the same id
  // names the launcher's desktop entry, so the desktop finds its name and icon.
  g_set_prgname(id.c_str());
  gdk_set_program_class(id.c_str());
  if (!displayConfigured() || !gtk_init_check(nullptr, nullptr)) return errNoDisplay;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               options.darkTheme ? TRUE : FALSE, nullptr);

  c.pages = PageOrigins(c.opts.devURL);
  c.policy = documentPolicy(options.scriptHashes);
  c.preload = splashPreloads(options.splash, c.opts.bundle);

  c.app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(c.app), nullptr, &err)) {
    c.log(std::string("окно: без защиты от второй копии: ") + (err ? err->message : "?"));
    if (err) g_error_free(err);
    g_object_unref(c.app);
    c.app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(c.app), nullptr, nullptr);
  } else if (!g_application_get_dbus_connection(G_APPLICATION(c.app))) {
    c.log("окно: без защиты от второй копии: нет сеансовой шины D-Bus");
  }

  if (g_application_get_is_remote(G_APPLICATION(c.app))) {
    // The same server's launcher runs: its window comes up instead of a second one.
    g_application_activate(G_APPLICATION(c.app));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(c.app)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(c.app);
    c.app = nullptr;
    c.handedOver = true;
    return {};
  }

  g_signal_connect(c.app, "activate", G_CALLBACK(+[](GApplication*, gpointer d) {
                     auto* core = static_cast<Core*>(d);
                     if (!core->window && !core->view) {
                       core->open();
                       core->startupDone = core->spawn([fn = core->win.onStartup] {
                         if (fn) fn();
                       });
                     } else if (core->win.onSecondInstance) {
                       core->spawn(core->win.onSecondInstance);
                     }
                   }),
                   &c);
  auto quitOnSignal = +[](gpointer d) -> gboolean {
    static_cast<Core*>(d)->closeWindow();
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, quitOnSignal, &c);
  guint sigint = g_unix_signal_add(SIGINT, quitOnSignal, &c);

  g_application_run(G_APPLICATION(c.app), 0, nullptr);

  g_source_remove(sigterm);
  g_source_remove(sigint);
  if (c.window) gtk_widget_destroy(c.window);
  // Hand the copied text to the desktop's clipboard keeper, so it outlives the launcher.
  if (c.clipboardSet) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));

  // onShutdown runs on a worker once onStartup has returned (a quick close must not overtake
  // the start); the loop keeps turning so the calls they make are answered.
  while (c.startupDone && !c.startupDone->load()) g_main_context_iteration(nullptr, TRUE);
  if (c.win.onShutdown) {
    auto done = c.spawn(c.win.onShutdown);
    while (!done->load()) g_main_context_iteration(nullptr, TRUE);
  }
  {
    std::lock_guard lock(c.mu);
    c.finished = true;
  }
  // What was queued before still runs (the window is gone, so it does nothing but answer).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  for (auto& p : c.picks) p->set_value(std::string());
  c.picks.clear();
  c.bridge->join();
  if (c.lastPress) gdk_event_free(c.lastPress);
  c.lastPress = nullptr;
  g_object_unref(c.app);
  c.app = nullptr;
  return c.failed;
}

void GtkShell::emit(std::string_view name, std::string json) {
  core_->bridge->emit(name, json);
}

void GtkShell::minimise() {
  core_->post([](Core& c) {
    if (c.window) gtk_window_iconify(GTK_WINDOW(c.window));
  });
}

void GtkShell::restore() {
  core_->post([](Core& c) {
    if (c.window) gtk_window_deiconify(GTK_WINDOW(c.window));
  });
}

void GtkShell::show() {
  core_->post([](Core& c) {
    if (c.window) gtk_window_present(GTK_WINDOW(c.window));
  });
}

bool GtkShell::isMinimised() {
  return core_->minimised.load();
}

void GtkShell::quit() {
  core_->post([](Core& c) { c.closeWindow(); });
}

Error GtkShell::setClipboard(std::string text) {
  return core_->onMain<Error>(
      [text](Core& c) -> Error {
        if (!c.window) return Error::text("the window is closed");
        GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_set_can_store(clip, nullptr, 0);
        c.clipboardSet = true;
        return {};
      },
      Error::text("the window is closed"));
}

Result<std::string> GtkShell::pickFolder(std::string start, std::string title) {
  auto p = std::make_shared<std::promise<std::string>>();
  auto f = p->get_future();
  bool posted = core_->post([p, start, title](Core& c) {
    if (!c.window) {
      p->set_value(std::string());
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), GTK_WINDOW(c.window),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!start.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    c.picks.push_back(p);
    struct Pick {
      std::shared_ptr<Core> core;
      std::shared_ptr<std::promise<std::string>> promise;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* pick = static_cast<Pick*>(data);
          std::string chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = name;
              g_free(name);
            }
          }
          auto& picks = pick->core->picks;
          if (std::erase(picks, pick->promise)) pick->promise->set_value(chosen);
          g_object_unref(d);
        }),
        new Pick{c.shared_from_this(), p},
        +[](gpointer data, GClosure*) { delete static_cast<Pick*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!posted) return std::string();
  return f.get();
}

void GtkShell::openURL(std::string url) {
  if (!webAddress(url)) return;
  core_->post([url](Core& c) { c.external(url); });
}

bool GtkShell::dev() {
  return !core_->opts.devURL.empty();
}

bool GtkShell::handedOver() const {
  return core_->handedOver.load();
}

}  // namespace qv::shell::gtk
