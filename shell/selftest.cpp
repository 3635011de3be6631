/*
 * Opens a real window on a test page and prints one JSON line for each check, then a summary. The
 * page reports through bound operations into a shared State, while the asset handler counts the
 * ranged requests for the clip itself. A waiter thread, started when the window starts, quits the
 * shell once the page says it is done or the time is up. Only after run has returned and the
 * waiter is joined are the results read and printed. Operations and handlers must be set before
 * run, which blocks until the window ends.
 */
#include "shell/selftest.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json/writer.h"

namespace qv::shell {

namespace selftestpage {
const EmbeddedFile* files();  // shell/selftest/, embedded by CMake
}

namespace {

// In the order they are printed: the page's, then the launcher's own.
constexpr const char* kChecks[] = {"module", "import",        "style", "font",       "picture",
                                   "bridge", "frame-refused", "event", "video-range"};

// Not a video: the element only has to ask for it by range.
const std::string& clip() {
  // Built once, on first use, and kept for the life of the process, because the responses hold
  // views into it. It has 262144 bytes.
  static const std::string c = [] {
    std::string s(256 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) >> 3);
    return s;
  }();
  return c;
}

// Copies nothing until a read, so the bytes must outlive the response. The offset may be at most
// the size, as substr throws beyond it.
std::optional<AssetResponse> whole(std::string_view bytes, std::string type) {
  return AssetResponse{200,
                       {{"Content-Type", std::move(type)}},
                       [bytes](std::uint64_t off, std::size_t n) -> Result<std::string> {
                         return std::string(bytes.substr(static_cast<std::size_t>(off), n));
                       },
                       bytes.size()};
}

// "bytes=A-" or "bytes=A-B" within size; false for anything else.
bool parseRange(const std::string& h, std::uint64_t size, std::uint64_t& from, std::uint64_t& to) {
  // For 262144 bytes, "bytes=0-" gives 0 to 262143, and "bytes=262140-999999" is cut to 262140 to
  // 262143. The suffix form "bytes=-500" is refused by the test for a dash at position 6. The
  // outputs may be half written on failure, so use them only when this returns true.
  if (!h.starts_with("bytes=")) return false;
  std::size_t dash = h.find('-', 6);
  if (dash == std::string::npos || dash == 6) return false;
  try {
    from = std::stoull(h.substr(6, dash - 6));
    to = dash + 1 < h.size() ? std::stoull(h.substr(dash + 1)) : size - 1;
  } catch (...) {
    return false;
  }
  if (to >= size) to = size - 1;
  return from <= to && from < size;
}

// Shared by the page's operations, the asset handler and the waiter, which may run on different
// threads; mu guards all the other fields.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::pair<bool, std::string>> results;
  bool done = false;
  int ranged = 0;  // ranged requests of the clip answered 206
  std::string firstRange;
};

}  // namespace

const EmbeddedFile* selfTestPage() {
  return selftestpage::files();
}

std::string selfTestLine(const std::string& check, bool ok, const std::string& detail) {
  json::Writer w;
  w.beginObject();
  w.key("check");
  w.string(check);
  w.key("ok");
  w.boolean(ok);
  w.key("detail");
  w.string(detail);
  w.endObject();
  return w.take();
}

WindowOptions selfTestWindow(WindowOptions base, const SelfTestOptions& o) {
  std::string_view font;
  // Takes the first WOFF2 font of the real page bundle. Without one the view stays empty and the
  // handler below declines the font's path.
  for (const EmbeddedFile* f = o.pageBundle; f && f->name; ++f)
    if (std::string_view(f->name).ends_with(".woff2")) {
      font = f->bytes();
      break;
    }
  // An ID of its own keeps the test window apart from a launcher window running under the ID in
  // base.
  base.singleInstanceID = "qvlauncher-window-selftest";
  base.icon.clear();
  base.scriptHashes.clear();
  base.assets = [font](const AssetRequest& r) -> std::optional<AssetResponse> {
    if (r.path == "/selftest/font.woff2" && !font.empty()) return whole(font, "font/woff2");
    return std::nullopt;
  };
  return base;
}

int runSelfTest(Shell& shell, WindowOptions base, const SelfTestOptions& o) {
  // Held by shared pointer because the shell may keep the bound operations after this function has
  // returned.
  auto st = std::make_shared<State>();
  WindowOptions win = selfTestWindow(std::move(base), o);
  // The clip by range, as the payload's media are served; what was asked is the check.
  AssetHandler fonts = win.assets;
  win.assets = [st, fonts](const AssetRequest& r) -> std::optional<AssetResponse> {
    // Everything but the clip goes to the handler copied above, before win.assets was replaced.
    if (r.path != "/selftest/clip.webm") return fonts(r);
    const std::string& c = clip();
    std::uint64_t from = 0, to = 0;
    // A request without a usable range gets the whole clip with status 200 and is not counted.
    // Accept-Ranges tells the player that it may ask for parts.
    if (r.range.empty() || !parseRange(r.range, c.size(), from, to)) {
      auto res = whole(c, "video/webm");
      res->headers.emplace_back("Accept-Ranges", "bytes");
      return res;
    }
    {
      std::lock_guard lock(st->mu);
      if (st->ranged++ == 0) st->firstRange = r.range;
    }
    // The end of a range is inclusive, hence the "+ 1": "bytes=0-99" sends 100 bytes, labelled
    // "bytes 0-99/262144".
    std::string_view part = std::string_view(c).substr(static_cast<std::size_t>(from),
                                                       static_cast<std::size_t>(to - from + 1));
    auto res = whole(part, "video/webm");
    res->status = 206;
    res->headers.emplace_back("Accept-Ranges", "bytes");
    res->headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                   std::to_string(to) + "/" +
                                                   std::to_string(c.size()));
    return res;
  };

  // Takes the check's name, its result and a detail. The first report for a name stands, as
  // try_emplace ignores a repeat.
  shell.bind("SelfTest.Report", [st](const json::Value& args) -> Result<std::string> {
    if (!args.isArray() || args.items.size() < 3 || !args.items[0].isString())
      return fail(Error::text("bad report"));
    std::lock_guard lock(st->mu);
    st->results.try_emplace(args.items[0].text, args.items[1].boolean, args.items[2].text);
    return std::string("null");
  });
  // Sends back strings and numbers and turns everything else into null: ["a",7,true] returns
  // ["a",7,null]. Numbers are written from their text, without a conversion.
  shell.bind("SelfTest.Echo", [](const json::Value& args) -> Result<std::string> {
    json::Writer w;
    w.beginArray();
    for (const auto& a : args.items) {
      if (a.isString())
        w.string(a.text);
      else if (a.isNumber())
        w.raw(a.text);
      else
        w.null();
    }
    w.endArray();
    return w.take();
  });
  // Emits the event before it answers the call. The shell is captured by reference and must
  // outlive the operation.
  shell.bind("SelfTest.Ping", [&shell](const json::Value&) -> Result<std::string> {
    shell.emit("selftest.ping", R"({"n":42})");
    return std::string("null");
  });
  shell.bind("SelfTest.Done", [st](const json::Value&) -> Result<std::string> {
    std::lock_guard lock(st->mu);
    st->done = true;
    st->cv.notify_all();
    return std::string("null");
  });

  // Ends the window once the page is done, or when its time is up.
  std::jthread waiter;
  win.onStartup = [&shell, st, &waiter, timeout = o.timeout] {
    waiter = std::jthread([&shell, st, timeout](std::stop_token stop) {
      std::unique_lock lock(st->mu);
      // The result of the wait does not matter, since the window is closed either way; checks not
      // reported by then count as failed later.
      st->cv.wait_for(lock, timeout, [&] { return st->done || stop.stop_requested(); });
      // Releases the mutex first, so that quit does not run while holding a lock the page's
      // operations also need.
      lock.unlock();
      shell.quit();
    });
  };
  // The launcher's own hooks in base must not run for the test window.
  win.onShutdown = nullptr;
  win.onSecondInstance = nullptr;

  Error e = shell.run(win);
  {
    // If the window was closed some other way, the waiter may still be waiting; this wakes it so
    // that the join does not last until the timeout.
    std::lock_guard lock(st->mu);
    st->done = true;
    st->cv.notify_all();
  }
  // There is no thread to join when run failed before onStartup was called.
  if (waiter.joinable()) waiter.join();

  int failed = 0, passed = 0;
  // Counts even when there is no output function, so the exit status does not depend on printing.
  auto emit = [&](const std::string& name, bool ok, const std::string& detail) {
    (ok ? passed : failed)++;
    if (o.out) o.out(selfTestLine(name, ok, detail));
  };
  // When the window could not run, one failed "window" line replaces all the checks.
  if (e) {
    emit("window", false, e.message());
  } else {
    std::lock_guard lock(st->mu);
    for (const char* name : kChecks) {
      if (std::string_view(name) == "video-range") {
        // Judged by the launcher's own count, so a report from the page under this name has no
        // effect.
        emit(name, st->ranged > 0,
             st->ranged > 0
                 ? std::to_string(st->ranged) + " ranged answers, first " + st->firstRange
                 : "the video was never asked for by range");
        continue;
      }
      // Walking kChecks rather than the map keeps the order fixed, turns a missing report into a
      // failure and leaves out names that are not listed.
      auto it = st->results.find(name);
      if (it == st->results.end())
        emit(name, false, "no answer from the page");
      else
        emit(name, it->second.first, it->second.second);
    }
  }
  // With all nine checks passed the last line reads {"summary":{"passed":9,"failed":0}}.
  if (o.out) {
    json::Writer w;
    w.beginObject();
    w.key("summary");
    w.beginObject();
    w.key("passed");
    w.integer(passed);
    w.key("failed");
    w.integer(failed);
    w.endObject();
    w.endObject();
    o.out(w.take());
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace qv::shell
