// The floor of the launcher's start-up: the same GTK/WebKitGTK window the launcher opens (the
// shell's own code, its scheme and bridge), showing one line of text. Prints
// "floor-navigation <epoch ms>" and "floor-painted <epoch ms>" once the page's first frame with
// that line has been painted, then closes.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/base/embed.h"
#include "shell/gtk/gtk_shell.h"

namespace {

// One line of text in the launcher's window colours; the script reports the engine's first
// contentful paint, as the launcher's probe does for the splash.
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>floor</title>"
    "<style>html,body{margin:0;height:100%;background:#06070a;color:#e8e2d4;"
    "font:24px sans-serif}p{margin:40px}</style></head>"
    "<body><p id=\"line\">Ardenfall</p><script src=\"floor.js\"></script></body></html>";
constexpr char kScript[] =
    "new PerformanceObserver(function(l){l.getEntries().forEach(function(e){"
    "if(e.name==='first-contentful-paint')window.qv.call('Painted',performance.timeOrigin,"
    "performance.timeOrigin+e.startTime)})}).observe({type:'paint',buffered:true});";

const qv::EmbeddedFile kFiles[] = {
    {"index.html", reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1},
    {"floor.js", reinterpret_cast<const unsigned char*>(kScript), sizeof kScript - 1},
    {nullptr, nullptr, 0},
};

long long epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main() {
  qv::shell::gtk::prepareEnvironment();
  qv::shell::gtk::GtkOptions go;
  go.bundle = kFiles;
  qv::shell::gtk::GtkShell window(std::move(go));
  window.bind("Painted", [&window](const qv::json::Value& args) -> qv::Result<std::string> {
    // The engine's own record of the first painted frame with the text (first contentful
    // paint) and the page's navigation start, both in epoch milliseconds.
    auto ms = [&](std::size_t i) {
      if (!args.isArray() || i >= args.items.size() || !args.items[i].isNumber()) return epochMs();
      return std::stoll(args.items[i].text.substr(0, args.items[i].text.find('.')));
    };
    std::printf("floor-navigation %lld\nfloor-painted %lld\n", ms(0), ms(1));
    std::fflush(stdout);
    window.quit();
    return std::string("null");
  });
  qv::shell::WindowOptions opts;
  opts.title = "floor";
  opts.singleInstanceID = "qvlauncher-bench-floor";
  if (qv::Error e = window.run(opts)) {
    std::fprintf(stderr, "bench_floor: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
