// The web view's module built against WebKitGTK 4.0 (what SteamOS carries) loads from memory and
// draws a page, under Xvfb. A process of its own: WebKitGTK 4.1's libsoup 3 and 4.0's libsoup 2
// refuse to share one, and gtkshell_test loads 4.1's.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/gtk/module.h"
#include "shell/gtk/web_view.h"
#include "testing/xdisplay.h"

namespace qv::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Reads the whole of the process's memory map, where Linux names the file behind each mapping; the
// test searches it for library names.
std::string maps() {
  std::ifstream in("/proc/self/maps");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WebView40, LoadsFromMemoryAndDrawsAPage) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  auto images = webViewModules();
  ASSERT_EQ(images.size(), 2u);
  ASSERT_STREQ(images[1].name, "qv-web-view-4.0");
  auto handle = openModule(images[1].bytes, images[1].name);
  ASSERT_TRUE(handle) << handle.error().message();
  auto entry = reinterpret_cast<WebViewEntry>(dlsym(*handle, kWebViewEntry));
  ASSERT_NE(entry, nullptr);
  std::string loaded = maps();
  // The right WebKitGTK must be mapped and the other one must not be, or the test would pass on
  // the wrong build. The memfd name shows that the module itself came from memory and not from a
  // file on disk.
  EXPECT_NE(loaded.find("libwebkit2gtk-4.0.so"), std::string::npos);
  EXPECT_EQ(loaded.find("libwebkit2gtk-4.1.so"), std::string::npos);
  EXPECT_NE(loaded.find("/memfd:qv-web-view-4.0"), std::string::npos);

  // A page of one colour from the scheme, with headers (libsoup 2's in this build).
  const std::string page =
      "<!doctype html><html style='background:#1e90ff'><body style='margin:0'></body></html>";
  std::string committed;
  WebViewHooks hooks;
  hooks.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  hooks.serve = [&](const std::string&, const std::string&, const std::string&) {
    // The status stays at its default of 200.
    SchemeAnswer a;
    a.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}};
    a.length = page.size();
    // The page is captured by copy because the reader may be called from another thread and after
    // this hook has returned. substr shortens the last piece by itself and gives an empty one at
    // the very end.
    a.read = [page](std::uint64_t at, std::size_t n, std::string& out) {
      out = page.substr(static_cast<std::size_t>(at), n);
      return true;
    };
    return a;
  };
  hooks.allow = [](ViewAsk, const std::string&) { return true; };
  hooks.message = [](const std::string&) {};
  // This writes to a local of the test, so the view must be gone before the test's scope ends.
  hooks.committed = [&](const std::string& uri) { committed = uri; };
  hooks.pressed = [](const GdkEvent*) {};
  WebViewSetup setup;
  setup.scheme = "qvtest";
  std::unique_ptr<WebView> view = entry()->open(setup, std::move(hooks));
  ASSERT_NE(view, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The process id keeps the title apart from windows of other runs on the same display.
  const std::string title = "qv-webview40-" + std::to_string(::getpid());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  gtk_container_add(GTK_CONTAINER(window), view->widget());
  gtk_widget_show_all(window);
  view->load("qvtest://app/index.html");

  // Handles the events that are waiting and returns without blocking, so the loop below keeps
  // control of its deadline.
  auto pump = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  testing::Rgb seen;
  bool drawn = false;
  // Looks about every 100 ms for up to 60 s and stops at the first match, so a slow start costs
  // time but doesn't fail the test.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !drawn && std::chrono::steady_clock::now() < until;) {
    pump();
    std::this_thread::sleep_for(100ms);
    std::string w = testing::findWindow("^" + title + "$");
    // A pixel read before the document is committed would only show the empty view.
    if (w.empty() || committed.empty()) continue;
    // The middle of the 320 by 240 window, where the page's background must show: #1e90ff is 0x1e,
    // 0x90, 0xff.
    seen = testing::pixel(w, 160, 120);
    drawn = seen.r == 0x1e && seen.g == 0x90 && seen.b == 0xff;
  }
  EXPECT_EQ(committed, "qvtest://app/index.html");
  EXPECT_TRUE(drawn) << "the page's colour is not on screen: " << seen.r << "," << seen.g << ","
                     << seen.b;
  // Destroying the window takes the view with it; the last pump lets the pending teardown run
  // while the hooks' locals still exist.
  gtk_widget_destroy(window);
  pump();
}

}  // namespace
}  // namespace qv::shell::gtk
