// qvpublish preview: shows a design folder (config.json and public/, the folder that becomes the
// payload) in the launcher's own page, served on loopback in the page's preview mode. A small
// host page frames the launcher page and drives it with the designer's window messages; when a
// file in the folder changes, the host reloads the frame and sends the design again.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "core/launchercfg/config.h"
#include "launcher/app.h"
#include "launcher/assets.h"
#include "page/page.h"
#include "tools/qvpublish/command.h"
#include "tools/qvpublish/gamedir.h"
#include "tools/qvpublish/preview.h"

namespace qv::publish {

namespace fs = std::filesystem;

namespace {

// 4 << 20 is 4 MiB. A larger config.json is not parsed; designJSON reports it in its error member
// instead.
constexpr std::size_t kConfigLimit = 4 << 20;

// Returns nothing both for a file that cannot be opened and for one over the limit, so callers
// cannot tell the two apart from the result alone.
std::optional<std::string> readFile(const fs::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  // The last read usually fills only part of buf and so counts as failed; without the gcount test
  // that tail would be lost. A file of 70000 bytes arrives as 65536 and then 4464 bytes, and the
  // next read, with a count of 0, ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    // A file of exactly limit bytes still passes. Checking inside the loop keeps memory to at most
    // one buffer beyond the limit, however large the file is.
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

// The host page: the launcher page in a frame, driven by the preview messages.
constexpr std::string_view kHost = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>QvLauncher preview</title>
<style>
html,body{margin:0;height:100%;background:#111;overflow:hidden}
iframe{border:0;width:100%;height:100%;display:block}
#err{position:fixed;left:0;right:0;top:0;padding:8px 12px;background:#7a1f1f;color:#fff;
font:13px/1.4 sans-serif;white-space:pre-wrap;display:none;z-index:2}
</style></head>
<body><div id="err"></div><iframe id="page" title="launcher page"></iframe>
<script>
"use strict";
const frame = document.getElementById("page");
const err = document.getElementById("err");
let design = null;
let version = "";
async function loadDesign() {
  design = await (await fetch("/__qv/design.json", { cache: "no-store" })).json();
  err.textContent = design.error || "";
  err.style.display = design.error ? "block" : "none";
  const w = design.width, h = design.height;
  if (w && h) { frame.style.width = w + "px"; frame.style.height = h + "px"; }
}
function send() {
  if (!design || !frame.contentWindow) return;
  frame.contentWindow.postMessage(
    { type: "qv-preview", info: design.info, locale: design.locale, state: design.state }, "*");
}
window.addEventListener("message", (e) => {
  if (e.source !== frame.contentWindow || !e.data || typeof e.data !== "object") return;
  if (e.data.type === "qv-preview-ready") send();
  if (e.data.type === "qv-alive") document.body.dataset.alive = String(Date.now());
  if (e.data.type === "qv-code-error") {
    err.textContent = e.data.where + ": " + e.data.message;
    err.style.display = "block";
  }
});
async function poll() {
  try {
    const v = await (await fetch("/__qv/version", { cache: "no-store" })).text();
    if (v !== version) {
      version = v;
      await loadDesign();
      frame.src = "/preview.html?preview=1&v=" + encodeURIComponent(v);
    }
  } catch (e) {}
  setTimeout(poll, 600);
}
poll();
</script></body></html>
)HTML";

// A request path as a relative path under public/, or nothing when it would leave it.
std::optional<fs::path> publicPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A backslash separates folders on Windows, so it could hide a ".." from the split at '/' below,
  // and a NUL would end the path early in system calls.
  if (path.empty() || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos)
    return std::nullopt;
  fs::path rel;
  std::size_t start = 0;
  // The comparison is <= so that a trailing slash yields an empty last segment, which is refused.
  // For "media/" start becomes 6, equal to the size, and the segment is empty; for "media/bg.svg"
  // start goes to 6 and then 13, past the size of 12, and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    // A colon can name a drive or an alternate data stream on Windows. Refusing "." and empty
    // segments as well leaves one spelling for each file.
    if (seg.empty() || seg == "." || seg == ".." || seg.find(':') != std::string_view::npos)
      return std::nullopt;
    rel /= std::string(seg);
    start = end + 1;
  }
  return rel;
}

// The launcher's table of design files, and the page's own kinds besides.
std::string contentType(std::string_view path) {
  std::string type(app::mimeType(path));
  if (!type.empty()) return type;
  static constexpr std::pair<std::string_view, std::string_view> kPage[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
  };
  // The extension is compared in lower case, so "INDEX.HTML" is served as text/html too. The cast
  // to unsigned char is needed because tolower is undefined for negative values, which bytes of
  // UTF-8 names can be.
  std::string lower(path);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [ext, t] : kPage)
    if (lower.ends_with(ext)) return std::string(t);
  return "application/octet-stream";
}

const EmbeddedFile* pageFile(std::string_view path) {
  // The table ends at an entry without a name, and a null table counts as empty.
  for (const EmbeddedFile* f = page::preview::files(); f && f->name; ++f)
    if (path == f->name) return f;
  return nullptr;
}

}  // namespace

// Writes one "path:size:time;" entry for each file into a listing and hashes that. File contents
// are not read, which keeps it cheap enough for the host page to ask every 600 ms.
std::string designFingerprint(const fs::path& dir) {
  std::ostringstream out;
  std::error_code ec;
  auto note = [&](const fs::path& p) {
    // The overloads taking ec do not throw, so a file deleted between the listing and this call
    // does not end the request; its size is noted as 0.
    auto size = fs::file_size(p, ec);
    auto time = fs::last_write_time(p, ec);
    out << genericUtf8(p.lexically_relative(dir)) << ':' << (ec ? 0 : size) << ':'
        << time.time_since_epoch().count() << ';';
  };
  if (fs::is_regular_file(dir / "config.json", ec)) note(dir / "config.json");
  std::vector<fs::path> files;
  // When public/ is missing, the iterator starts out equal to end and the listing holds
  // config.json at most.
  for (fs::recursive_directory_iterator it(dir / "public", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  // Directory iteration has no fixed order. Unsorted, the same folder could give different texts,
  // and the host page would reload the frame without a change.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) note(f);
  // A short stable text of the listing.
  std::uint64_t h = 1469598103934665603ull;
  // Unsigned arithmetic wraps modulo 2^64, so overflow here is well defined. The result serves
  // only to be compared with an earlier one.
  for (unsigned char c : out.str()) h = (h ^ c) * 1099511628211ull;
  std::ostringstream hex;
  hex << std::hex << h;
  return hex.str();
}

// Always builds the whole object: when config.json is missing, too large or broken, the defaults
// below stay in place and error says why, so the host page can show the message above a page that
// still renders.
std::string designJSON(const fs::path& dir, const std::string& lang, const std::string& state) {
  // The catalogue's overrides are changed here; requests come on several threads.
  static std::mutex mu;
  std::lock_guard lock(mu);
  app::Info info;
  info.Theme.type = json::Type::Object;
  info.HasNews = true;
  info.HasStatus = true;
  std::string error;
  int width = 0, height = 0;
  if (auto data = readFile(dir / "config.json", kConfigLimit); !data) {
    error = "config.json: " +
            std::string(fs::exists(dir / "config.json") ? "too large or unreadable" : "missing");
  } else {
    launchercfg::Parsed p = launchercfg::Parse(*data);
    if (p.error) {
      error = p.error.message();
    } else {
      const auto& cfg = p.config;
      // The overrides of all languages go in, not just those of lang, because the locale below
      // also takes English texts. This has to come before the tables are read, or the answer would
      // carry the old texts.
      if (cfg.Languages.Texts)
        for (const auto& [code, texts] : *cfg.Languages.Texts) i18n::Override(code, texts);
      info.ServerName = cfg.ServerName;
      info.Tagline = cfg.Tagline.In(lang);
      info.Desc = cfg.Description.In(lang);
      for (const auto& l : cfg.Links) info.Links.push_back({l.Title.In(lang), l.URL, l.Icon});
      info.Build = cfg.Build;
      info.Accent = cfg.Accent;
      // A theme that does not parse or is not an object leaves the empty object set above, so the
      // page gets an object in either case.
      if (auto v = json::parse(cfg.Theme); v && v->isObject()) info.Theme = std::move(*v);
      info.HasNews = !cfg.NewsURL.empty() || !cfg.News.empty();
      info.HasStatus = !cfg.StatusURL.empty();
      // Both stay 0 when the configuration could not be read, and the host page then leaves the
      // frame at its full size.
      std::tie(width, height) = cfg.WindowSize();
    }
  }
  app::Locale locale;
  locale.Lang = lang;
  const auto& tables = i18n::Tables();
  // English is the base and lang is laid over it, so a key that the translation lacks shows its
  // English text instead of nothing.
  if (auto en = tables.find("en"); en != tables.end()) locale.Strings = en->second;
  if (auto cur = tables.find(lang); cur != tables.end())
    for (const auto& [k, v] : cur->second) locale.Strings[k] = v;

  std::string out =
      "{\"info\":" + json::write(info) + ",\"locale\":" + json::write(locale) + ",\"state\":";
  // The state and the error are quoted by the writer because a message may hold quotes or line
  // breaks, which would break the JSON if pasted in.
  json::appendQuoted(out, state);
  out += ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height);
  out += ",\"error\":";
  json::appendQuoted(out, error);
  out += "}";
  return out;
}

namespace {

// Checks all arguments before it opens a port, then serves until the server stops. The result is
// the exit status: 2 for bad arguments, 1 when it cannot listen or the server fails. The handlers
// hold references to locals of this function, which stay alive because listen_after_bind blocks.
int preview(const Args& args) {
  Flags f;
  if (!parseFlags(args, {"--port", "--state", "--lang"}, {}, f)) return 2;
  if (f.positional.size() != 1)
    return usageError("usage: qvpublish preview DIR [--port N] [--state NAME] [--lang CODE]");
  const fs::path dir = toPath(f.positional[0]);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return usageError(pathUtf8(dir) + ": not a folder");
  int port = 0;
  // stoi throws on text such as "abc" and on numbers too large for an int; -1 sends both to the
  // range check below. Port 0 is valid and asks for any free port.
  try {
    port = std::stoi(f.get("--port", "0"));
  } catch (...) {
    port = -1;
  }
  if (port < 0 || port > 65535) return usageError("bad port " + f.get("--port"));
  const std::string state = f.get("--state", "ready");
  static constexpr std::string_view kStates[] = {"ready",  "working", "install", "update",
                                                 "paused", "offline", "error"};
  if (std::find(std::begin(kStates), std::end(kStates), state) == std::end(kStates))
    return usageError("unknown state " + state +
                      " (ready, working, install, update, paused, offline, error)");
  // Diagnostics and the page's catalogue in the operator's language.
  const std::string lang = i18n::Match(f.get("--lang", "en"), {});
  if (lang.empty()) return usageError("unknown language " + f.get("--lang"));
  i18n::Set(lang);
  const std::string host = "127.0.0.1";

  httplib::Server svr;
  // Any web site the operator visits can point a name of its own at 127.0.0.1 and read the
  // answers (DNS rebinding); a browser always names the host it meant.
  std::string authority;  // set once bound, before the first request
  // Runs before routing, so it covers the design's files and the redirect as well as the /__qv/
  // paths. The count is compared too, so a request with a second Host header is refused instead of
  // being judged by the first.
  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == authority)
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 421;
    res.set_content("this preview answers only at http://" + authority + "/\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  svr.Get("/__qv/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(kHost), "text/html; charset=utf-8");
  });
  svr.Get("/__qv/design.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // Built anew for each request, so an edited config.json shows without a restart.
    res.set_content(designJSON(dir, lang, state), "application/json");
  });
  svr.Get("/__qv/version", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(designFingerprint(dir), "text/plain");
  });
  // httplib tries patterns in the order they were added. The catch-all below would match
  // /__qv/version too, so it has to come last.
  svr.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/__qv/"); });
  // The design's files first, then the page's own, as the launcher's asset server does.
  svr.Get(R"(/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // httplib has already decoded percent escapes here, so "%2e%2e" arrives as ".." and publicPath
    // judges the real segments.
    std::string_view path = req.path;
    // Only what attach would pack: a link could reach any file of the operator's.
    if (auto rel = publicPath(path); rel && plainFileBelow(dir, fs::path("public") / *rel)) {
      fs::path file = dir / "public" / *rel;
      // The limit is 1 GiB. A file that cannot be read or is larger falls through to the page's
      // own files, and then to 404.
      if (auto data = readFile(file, std::size_t{1} << 30)) {
        res.set_content(std::move(*data), contentType(pathUtf8(file)));
        return;
      }
    }
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // The lookup is by exact name among the embedded files, so nothing on disk can be reached
    // through it.
    if (const EmbeddedFile* file = pageFile(path)) {
      res.set_content(std::string(file->bytes()), contentType(path));
      return;
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  });

  // A failed bind_to_port is turned into -1, so that one check covers both ways of binding.
  int bound = port == 0 ? svr.bind_to_any_port(host) : (svr.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "qvpublish: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  // The port is known only after binding, and no request is handled before listen_after_bind, so
  // no handler thread can read authority while it is written.
  authority = host + ":" + std::to_string(bound);
  // endl flushes the line. Without it, output sent to a file or pipe could stay in the buffer for
  // as long as the server runs, and a program waiting for the address would not see it.
  std::cout << "http://" << authority << "/__qv/" << std::endl;
  if (!svr.listen_after_bind()) {
    std::cerr << "qvpublish: the server stopped with an error\n";
    return 1;
  }
  return 0;
}

}  // namespace

QV_COMMAND("preview", "preview DIR [--port N] [--state NAME] [--lang CODE]", preview);

}  // namespace qv::publish
