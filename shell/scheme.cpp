/*
 * Turns a request for an address of the page's scheme into a response with a status, headers and a
 * reader for the body. An address first becomes a path, and serveScheme then checks the method,
 * lets serveFiles find the bytes and adds the headers that belong to documents. The path is
 * checked by bundlePath before the payload's handler or the bundle is consulted, and that order
 * must stay. Nothing here keeps mutable state between calls; readers hold views of static bytes.
 */
#include "shell/scheme.h"

#include <cstring>
#include <string>

namespace qv::shell {

namespace {

struct Mime {
  std::string_view ext, type;
};

// Extensions are written in lower case with their dot, because contentType folds only the path's
// side before it compares.
constexpr Mime kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".avif", "image/avif"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
};

// Returns -1 for anything but a hex digit, so callers must test before combining: "2F" gives 2 *
// 16 + 15 = 47, a slash.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// The reader captures nothing because kBody is static. It checks the offset first, since substr
// throws when the offset lies past the end.
AssetResponse notFound() {
  static constexpr std::string_view kBody = "not found";
  AssetResponse r;
  r.status = 404;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.length = kBody.size();
  r.read = [](std::uint64_t offset, std::size_t n) -> Result<std::string> {
    if (offset >= kBody.size()) return std::string();
    return std::string(kBody.substr(offset, n));
  };
  return r;
}

}  // namespace

std::string_view contentType(std::string_view path) {
  // Only the last segment is searched for a dot, so a dotted folder such as "a.b/README" does not
  // lend the file an extension.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& m : kTypes)
      if (m.ext == ext) return m.type;
  }
  return "application/octet-stream";
}

std::string bundlePath(std::string_view urlPath) {
  // The query and fragment go before decoding, so an encoded "%3F" stays part of the file name.
  urlPath = urlPath.substr(0, urlPath.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < urlPath.size(); ++i) {
    char c = urlPath[i];
    if (c == '%') {
      // Both digits must exist: in "/%4" the escape starts at 1 and 1 + 2 reaches the size of 3,
      // so the path is refused.
      if (i + 2 >= urlPath.size()) return {};
      int hi = hexDigit(urlPath[i + 1]), lo = hexDigit(urlPath[i + 2]);
      if (hi < 0 || lo < 0) return {};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%00" and "%5c" are refused like the plain characters.
    if (c == '\0' || c == '\\') return {};
    path += c;
  }
  if (path.empty() || path == "/") return "index.html";
  if (path.front() != '/' || path.back() == '/') return {};
  path.erase(0, 1);
  // Segments are refused, not resolved: a request that names ".." wants out.
  std::size_t start = 0;
  // Splits the decoded path, so "..%2f" counts as a ".." segment. Decoding happens once only:
  // "%252e" becomes the literal text "%2e". A doubled slash shows up as an empty segment and is
  // refused too.
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view seg = std::string_view(path).substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return {};
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

std::optional<std::string> assetBytes(const AssetHandler& assets, const std::string& path,
                                      std::uint64_t cap) {
  // The path comes without a leading slash, as one is added for the handler.
  if (path.empty() || !assets) return std::nullopt;
  auto r = assets(AssetRequest{"GET", "/" + path, ""});
  if (!r || r->status != 200 || !r->read || r->length > cap) return std::nullopt;
  std::string bytes;
  // The bytes gathered so far are the next offset. An empty chunk before the promised length fails
  // the whole read, otherwise the loop would never end.
  while (bytes.size() < r->length) {
    auto chunk = r->read(bytes.size(), 65536);
    if (!chunk || chunk->empty()) return std::nullopt;
    bytes += *chunk;
  }
  return bytes;
}

AssetRequest schemeRequest(std::string_view method, std::string_view url, std::string_view range) {
  AssetRequest req{std::string(method.empty() ? "GET" : method), {}, std::string(range)};
  if (url.substr(0, kOrigin.size()) == kOrigin &&
      (url.size() == kOrigin.size() || url[kOrigin.size()] == '/' || url[kOrigin.size()] == '?'))
    req.path = std::string(url.substr(kOrigin.size()));
  else
    req.path = "/..";
  if (req.path.empty() || req.path[0] != '/') req.path.insert(0, "/");
  return req;
}

std::string documentPolicy(const std::vector<std::string>& scriptHashes) {
  std::string p = "script-src 'self'";
  for (const auto& h : scriptHashes) p += " 'sha256-" + h + "'";
  return p + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

namespace {

// The first Content-Type header decides. Parameters are cut off and case is ignored, so
// "TEXT/HTML; charset=utf-8" is a document.
bool isDocument(const AssetResponse& r) {
  for (const auto& [k, v] : r.headers) {
    if (!equalsIgnoreCase(k, "Content-Type")) continue;
    std::string type = lower(v.substr(0, v.find(';')));
    return type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml";
  }
  return false;
}

AssetResponse withPolicy(AssetResponse r, std::string_view policy) {
  if (!policy.empty() && isDocument(r))
    r.headers.emplace_back("Content-Security-Policy", std::string(policy));
  return r;
}

AssetResponse serveFiles(const AssetRequest& req, const AssetHandler& front,
                         const EmbeddedFile* bundle) {
  std::string path = bundlePath(req.path);
  if (path.empty()) return notFound();
  // The handler gets the request as it came, still encoded and with its range, and its answer is
  // returned unchanged.
  if (front) {
    if (auto r = front(req)) return std::move(*r);
  }
  for (const EmbeddedFile* f = bundle; f && f->name; ++f) {
    if (path != f->name) continue;
    AssetResponse r;
    r.headers = {{"Content-Type", std::string(contentType(path))},
                 {"Content-Length", std::to_string(f->size)},
                 {"Cache-Control", "no-cache"}};
    // HEAD announces the real size in Content-Length but has a body length of 0.
    r.length = req.method == "HEAD" ? 0 : f->size;
    // The reader keeps a view, not a copy, so the embedded bytes must outlive the response.
    std::string_view bytes = f->bytes();
    r.read = [bytes](std::uint64_t offset, std::size_t n) -> Result<std::string> {
      if (offset >= bytes.size()) return std::string();
      return std::string(bytes.substr(offset, n));
    };
    return r;
  }
  return notFound();
}

}  // namespace

AssetResponse serveScheme(const AssetRequest& req, const AssetHandler& front,
                          const EmbeddedFile* bundle, std::string_view policy,
                          std::string_view preload) {
  if (req.method != "GET" && req.method != "HEAD") return notFound();
  AssetResponse r = withPolicy(serveFiles(req, front, bundle), policy);
  // Comparing the decoded path makes "/", "/index.html" and "/index.html?v=3" all count as the
  // page. The status test keeps the header off errors and partial answers.
  if (!preload.empty() && r.status == 200 && bundlePath(req.path) == "index.html")
    r.headers.emplace_back("Link", std::string(preload));
  return r;
}

}  // namespace qv::shell
