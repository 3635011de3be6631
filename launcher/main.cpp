// The launcher's entry point: the watchdog switch first, then configuration, the App, the
// start-up log lines, leftovers of a self-update, and one window (or the headless shell).

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/version.h"
#include "core/i18n/catalog.h"
#include "core/tr/tr.h"
#include "launcher/app.h"
#include "launcher/leftovers.h"
#include "launcher/loadconfig.h"
#include "launcher/watchdog.h"
#include "page/page.h"
#include "platform/console.h"
#include "platform/process.h"
#include "shell/headless.h"
#include "shell/selftest.h"
#ifdef _WIN32
#include "shell/webview2/missing_runtime.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/webview2_shell.h"
#else
#include "shell/gtk/window.h"
#endif

namespace {

// The window could not be opened (no display, GTK refused, the web view could not be made).
constexpr int ExitNoWindow = 1;

// --window-selftest: the window on its built-in test page, one JSON line per check on the
// standard output; 0 only when every check passed. Nothing of the launcher's own state is used.
int windowSelfTest() {
  using namespace qv;
  platform::useStartersConsole();
  i18n::load();
  auto print = [](const std::string& line) { std::cout << line << std::endl; };
  shell::SelfTestOptions so;
  so.pageBundle = page::files();
  so.out = print;
  shell::WindowOptions win;
  win.title = "QvLauncher window self-test";
  win.width = 800;
  win.height = 600;
  win.frameless = false;
#ifdef _WIN32
  std::wstring runtime = shell::webview2::installedRuntimeVersion();
  std::string version;  // digits and dots
  for (wchar_t ch : runtime) version += static_cast<char>(ch);
  if (runtime.empty() || !shell::webview2::supportsCustomSchemes(runtime)) {
    print(shell::selfTestLine("runtime", false,
                              runtime.empty() ? "Microsoft Edge WebView2 Runtime is not installed"
                                              : "WebView2 Runtime " + version + " is too old"));
    print(R"({"summary":{"passed":0,"failed":1}})");
    return ExitNoWindow;
  }
  print(shell::selfTestLine("runtime", true, version));
  shell::webview2::WebView2Options wo;
  wo.bundle = shell::selfTestPage();
  wo.log = [](const std::string& line) { std::cerr << line << std::endl; };
  shell::webview2::WebView2Shell window(std::move(wo));
#else
  shell::gtk::prepareEnvironment();
  auto module = shell::gtk::windowModule();
  if (!module) {
    std::cerr << "qvlauncher: the window did not open: " << module.error().message() << "\n";
    return ExitNoWindow;
  }
  shell::gtk::GtkOptions go;
  go.bundle = shell::selfTestPage();
  go.log = [](const std::string& line) { std::cerr << line << std::endl; };
  std::unique_ptr<shell::gtk::Window> shown = (*module)->open(std::move(go));
  shell::gtk::Window& window = *shown;
#endif
  return shell::runSelfTest(window, win, so);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  // A question about the file itself: answered before anything else starts.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    platform::useStartersConsole();
    std::cout << versionLine("qvlauncher") << std::endl;
    return 0;
  }
  // First of all, for the watchdog too: a start's clean-up must see the file as in use.
  platform::holdOwnProgram();
  std::vector<std::string> args = platform::arguments(argc, argv);
  if (!args.empty() && args[0] == "--watchdog") {
    // The builds a headless chain's watchdog starts print to the console it holds for them.
    platform::useStartersConsole();
    return app::runWatchdog(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (!args.empty() && args[0] == "--window-selftest") return windowSelfTest();

  bool headless = false;
  for (const auto& a : args) headless = headless || a == "--headless";
  if (headless) {
    // Before anything is printed: the Windows launcher has no console of its own.
    platform::useStartersConsole();
    shell::HeadlessShell::blockSignals();
  }
#ifndef _WIN32
  if (!headless) shell::gtk::prepareEnvironment();
#endif

  i18n::load();
  tr::load();
  std::filesystem::path exe = platform::executablePath(argc > 0 ? argv[0] : nullptr);
  app::LoadedConfig loaded = app::loadConfig(exe);
  // Declared before the App, so it is destroyed after it: the App's destructor waits for a run
  // that outlived shutdown, and that run may still reach for the shell.
  std::optional<shell::HeadlessShell> sh;
#ifdef _WIN32
  std::unique_ptr<shell::webview2::WebView2Shell> window;
#else
  std::unique_ptr<shell::gtk::Window> window;
#endif
  app::App a(exe, loaded.config, loaded.fatal, loaded.warnings);

  bool rolledBack = false, afterUpdate = false;
  std::string signal, lang;
  std::vector<std::string> headlessArgs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--rolled-back")
      rolledBack = true;
    else if (s == "--after-update")
      afterUpdate = true;
    else if (s == "--signal" && i + 1 < args.size())
      signal = args[++i];
    else if (s == "--headless") {
      headlessArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      for (std::size_t k = i + 1; k + 1 < args.size(); ++k)
        if (args[k] == "--lang") lang = args[k + 1];
      break;
    }
  }
  a.setSignal(signal);
  // A headless run that replaces itself has its new build, or the old one after a rollback,
  // started headless with the same action: no window is needed to prove a build healthy.
  if (headless) {
    std::vector<std::string> handOn{"--headless"};
    handOn.insert(handOn.end(), headlessArgs.begin(), headlessArgs.end());
    a.setHandOn(std::move(handOn));
  }
  if (!lang.empty()) {
    std::string code = i18n::Match(lang, a.config().Languages.Codes);
    if (!code.empty()) i18n::Set(code);
  }

  a.log().Printf("запуск: сборка %d, %s %v", a.config().Build, pathUtf8(exe), app::listText(args));
  if (loaded.fatal) a.log().Printf("настройки: %v", loaded.fatal);
  for (const auto& w : loaded.warnings) a.log().Printf("настройки (не мешает): %v", w);
  if (rolledBack) a.setNotice(Error::keyed("msg.rolled_back"));
  app::Leftovers leftovers(exe, afterUpdate, !signal.empty(), &a.log());

  shell::WindowOptions opts = a.windowOptions();

  std::string devURL;
  for (std::size_t i = 0; !headless && i + 1 < args.size(); ++i)
    if (args[i] == "--dev-url") devURL = args[i + 1];
  if (!devURL.empty() && !devURL.starts_with("http://") && !devURL.starts_with("https://")) {
    std::cerr << "qvlauncher: --dev-url needs an http:// or https:// address\n";
    return shell::ExitUsage;
  }

#ifdef _WIN32
  // Without the WebView2 runtime there is no window: the player is told what to install.
  if (!headless) {
    std::wstring runtime = shell::webview2::installedRuntimeVersion();
    if (runtime.empty()) {
      a.log().Printf(
          "окно не открылось: не установлена среда WebView2 (Microsoft Edge WebView2 Runtime)");
      shell::webview2::showMissingRuntime(opts.title);
      return ExitNoWindow;
    }
    // Without custom scheme registration the page cannot be served at all.
    if (!shell::webview2::supportsCustomSchemes(runtime)) {
      std::string version;  // digits and dots
      for (wchar_t ch : runtime) version += static_cast<char>(ch);
      a.log().Printf("окно не открылось: среда WebView2 %s устарела", version);
      shell::webview2::showMissingRuntime(opts.title, shell::webview2::openInBrowser, true);
      return ExitNoWindow;
    }
  }
  if (!headless) {
    shell::webview2::WebView2Options wo;
    wo.bundle = page::files();
    wo.devURL = devURL;
    // The web view's cache and storage live with the launcher's other per-user data.
    if (!a.dataDir().empty()) wo.dataDir = pathUtf8(a.dataDir() / "webview");
    wo.log = [&a](const std::string& line) { a.log().Printf("%s", line); };
    window = std::make_unique<shell::webview2::WebView2Shell>(std::move(wo));
    if (!devURL.empty()) a.log().Printf("окно: страница для разработки с %s", devURL);
    a.bind(*window);
    opts.onStartup = [&] { a.startup(window.get()); };
    opts.onShutdown = [&] { a.shutdown(); };
    Error e = window->run(opts);
    if (e) {
      a.log().Printf("окно не открылось: %v", e);
      std::cerr << "qvlauncher: the window did not open: " << e.message() << "\n";
      return ExitNoWindow;
    }
    if (window->handedOver()) a.log().Printf("второй запуск: окно уже открытого лаунчера поднято");
    return 0;
  }
#else
  if (!headless) {
    // GTK's libraries, first needed now: without them the player is told on standard error.
    auto module = shell::gtk::windowModule();
    if (!module) {
      a.log().Printf("окно не открылось: нет библиотек GTK: %v", module.error());
      std::cerr << "qvlauncher: the window did not open: " << module.error().message() << "\n";
      return ExitNoWindow;
    }
    shell::gtk::GtkOptions go;
    go.bundle = page::files();
    go.devURL = devURL;
    if (!a.dataDir().empty()) go.dataDir = pathUtf8(a.dataDir() / "webview");
    go.log = [&a](const std::string& line) { a.log().Printf("%s", line); };
    window = (*module)->open(std::move(go));
    if (!devURL.empty()) a.log().Printf("окно: страница для разработки с %s", devURL);
    a.bind(*window);
    opts.onStartup = [&] {
      a.startup(window.get());
      // The menu entry is what a player starts the launcher from next time, and what the
      // desktop matches the window to (its icon in the dock); kept current whenever the window
      // opens (a start that hands over to an open window or finds no display writes nothing).
      a.installMenuEntry(shell::gtk::applicationID(opts.singleInstanceID));
    };
    opts.onShutdown = [&] { a.shutdown(); };
    Error e = window->run(opts);
    if (e) {
      a.log().Printf("окно не открылось: %v", e);
      if (is(e, shell::gtk::errNoDisplay))
        std::cerr << "qvlauncher: no display to open the window on (DISPLAY and "
                     "WAYLAND_DISPLAY are not usable); use --headless ACTION to run without "
                     "a window\n";
      else
        std::cerr << "qvlauncher: the window did not open: " << e.message() << "\n";
      return ExitNoWindow;
    }
    if (window->handedOver()) a.log().Printf("второй запуск: окно уже открытого лаунчера поднято");
    return 0;
  }
#endif

  shell::HeadlessPlan plan;
  std::string err;
  if (!shell::parseHeadless(headlessArgs, plan, err)) {
    std::cerr << "qvlauncher: " << err << "\n"
              << "usage: qvlauncher --headless check|install|verify|play|watch|info [--dir FOLDER] "
                 "[--mode full|patch] [--lang CODE] [--retries N]\n";
    return shell::ExitUsage;
  }
  sh.emplace(plan, std::cout);
  a.bind(*sh);
  opts.onStartup = [&] { a.startup(&*sh); };
  opts.onShutdown = [&] { a.shutdown(); };
  if (Error e = sh->run(opts)) {
    a.log().Printf("окно не открылось: %v", e);
    return 1;
  }
  return sh->exitCode();
}
