/*
 * Answers page requests with members stored under "public/" in the payload, returning nullopt for
 * whatever is left to the next handler. A request goes through the method check, percent-decoding
 * and path cleaning; then the member is opened, its type chosen and the Range header weighed
 * against its size, giving a full, partial or 416 response. tailAssets puts a reader behind that
 * path, and shellAssets wraps such a handler so that the body stream becomes a read callback.
 * Decoding has to come before cleaning, and the size must be known before a range can be judged.
 */
#include "launcher/assets.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "core/base/strings.h"

namespace qv::app {

namespace {

struct Mime {
  std::string_view ext, type;
};

// The design's media; the page sets its own look on these, so they are fixed here.
constexpr Mime kTable[] = {
    {".png", "image/png"},    {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},  {".gif", "image/gif"},  {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"}, {".mp4", "video/mp4"},  {".webm", "video/webm"},
    {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
    {".otf", "font/otf"},
};

// Other files a design may carry, typed by extension before falling back to their content.
constexpr Mime kMore[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".xml", "text/xml; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
};

// Looks for the dot in the last segment only, so "a.b/c" has no extension. The result keeps its
// dot, as the tables do.
std::string extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : toLower(name.substr(dot));
}

// Matches exactly, so ext must already be lower-cased. The returned view points at a literal in
// the table and outlives the call.
std::string_view lookup(const auto& table, std::string_view ext) {
  for (const auto& m : table)
    if (m.ext == ext) return m.type;
  return {};
}

// The type by content, from the first bytes.
std::string sniff(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.starts_with(p); };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // RIFF is a container for several formats; the one inside is named at bytes 8 to 11. The size
  // test comes first because substr throws when its offset is past the end.
  if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  if (starts("\x1A\x45\xDF\xA3")) return "video/webm";
  if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return "video/mp4";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("OggS")) return "application/ogg";
  if (starts("ID3")) return "audio/mpeg";
  std::string head = toLowerASCII(trimSpace(b.substr(0, 64)));
  if (head.starts_with("<!doctype html") || head.starts_with("<html"))
    return "text/html; charset=utf-8";
  // Bytes from 0x80 up pass, so UTF-8 text counts as text; so does an empty file.
  for (unsigned char c : b)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B)
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The length test runs first and keeps both digit reads in bounds: in "bg%2" the '%' is at 2,
    // and 2 + 2 reaches the size of 4. One bad escape rejects the whole path.
    if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
    i += 2;
  }
  return out;
}

// Lexical cleaning of a rooted "/"-separated path: no empty or "." segments, ".." resolved.
std::string cleanRooted(std::string_view p) {
  std::vector<std::string> out;
  for (auto& seg : split(p, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root there is nothing to pop, so "/../config.json" becomes "/config.json" and
      // cannot climb higher.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(seg));
  }
  return "/" + join(out, "/");
}

// A Range header against a file of the given size.
struct Whole {};          // absent, unknown unit, malformed or several ranges: send everything
struct Unsatisfiable {};  // 416
// parseRange keeps length at least 1 and start + length within the file, so the last byte is start
// + length - 1.
struct Span {
  std::uint64_t start, length;
};
using RangeAnswer = std::variant<Whole, Unsatisfiable, Span>;

// Decimal digits; saturates instead of overflowing.
std::optional<std::uint64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The bound leaves room for one more digit of up to 9. Once saturated, v stays above it, so
    // further digits change nothing.
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

RangeAnswer parseRange(const std::optional<std::string>& header, std::uint64_t size) {
  if (!header) return Whole{};
  std::string_view h = trimSpace(*header);
  if (!h.starts_with("bytes=")) return Whole{};
  std::string_view spec = trimSpace(h.substr(6));
  if (spec.find(',') != std::string_view::npos) return Whole{};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return Whole{};
  std::string_view a = trimSpace(spec.substr(0, dash)), b = trimSpace(spec.substr(dash + 1));
  if (a.empty()) {  // the last b bytes
    auto n = digits(b);
    if (!n) return Whole{};
    if (*n == 0 || size == 0) return Unsatisfiable{};
    // A suffix longer than the file is cut to it: 50000 of 20000 bytes gives start 0, length
    // 20000.
    std::uint64_t len = std::min(*n, size);
    return Span{size - len, len};
  }
  auto start = digits(a);
  if (!start) return Whole{};
  // An empty file has no last byte, and size - 1 would wrap round; any start is then refused
  // below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto end = digits(b);
    if (!end || *end < *start) return Whole{};
    last = std::min(last, *end);
  }
  // Must precede the subtraction: with start past the end, last has been clamped below it and the
  // length would wrap.
  if (*start >= size) return Unsatisfiable{};
  return Span{*start, last - *start + 1};
}

std::optional<AssetResponse> serve(const payload::Reader& reader, const AssetRequest& req) {
  if (req.method != "GET" && req.method != "HEAD") return std::nullopt;
  std::string_view raw = req.path;
  // The query is cut before decoding, so an encoded "%3F" stays part of the name.
  raw = raw.substr(0, raw.find_first_of("?#"));
  auto decoded = percentDecode(raw);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  // Cleaning the decoded text means "%2e%2e" is resolved like a plain "..". For example
  // "//media/./bg.png" becomes "media/bg.png".
  std::string path = cleanRooted("/" + *decoded).substr(1);
  // After cleaning, ".." can remain only within a name such as "bg..png", which is passed on too.
  if (path.empty() || path.find("..") != std::string::npos) return std::nullopt;

  auto s = reader.Seeker("public/" + path);
  if (!s) return std::nullopt;
  const std::uint64_t size = s->size;

  AssetResponse res;
  std::string type(mimeType(path));
  if (type.empty()) type = lookup(kMore, extension(path));
  if (type.empty()) {
    char head[512];
    // The read count bounds the view, so a file shorter than the buffer is judged on its own bytes
    // alone.
    auto n = s->stream->readAt(head, sizeof head, 0);
    if (!n) return std::nullopt;
    type = sniff(std::string_view(head, *n));
  }

  RangeAnswer range = parseRange(req.range, size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    res.status = 416;
    res.headers = {{"Content-Range", "bytes */" + std::to_string(size)}, {"Content-Length", "0"}};
    return res;
  }
  res.headers.emplace_back("Content-Type", type);
  res.headers.emplace_back("Accept-Ranges", "bytes");
  std::uint64_t start = 0, length = size;
  if (auto* span = std::get_if<Span>(&range)) {
    res.status = 206;
    start = span->start;
    length = span->length;
    // The header's end is inclusive: start 0 with length 10 gives "bytes 0-9/20000".
    res.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(start + length - 1) + "/" +
                                                  std::to_string(size));
  }
  res.headers.emplace_back("Content-Length", std::to_string(length));
  // HEAD gets the same headers as GET, the length included, but no stream.
  if (req.method == "GET")
    res.body = start == 0 && length == size ? std::move(s->stream)
                                            : payload::Section(std::move(s->stream), start, length);
  return res;
}

}  // namespace

const std::string* AssetResponse::header(std::string_view name) const {
  // The pointer is into headers and holds only while that vector is unchanged. With repeated names
  // the first one wins.
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return &v;
  return nullptr;
}

std::string_view mimeType(std::string_view path) {
  // Consults the fixed table alone, so a ".css" path gives an empty result here although serve
  // types it from kMore.
  return lookup(kTable, extension(path));
}

shell::AssetHandler shellAssets(AssetHandler handler) {
  return [h = std::move(handler)](
             const shell::AssetRequest& req) -> std::optional<shell::AssetResponse> {
    AssetRequest in{req.method, req.path, std::nullopt};
    // The shell's empty string stands for an absent header, which the handler expects as nullopt.
    if (!req.range.empty()) in.range = req.range;
    std::optional<AssetResponse> r = h(in);
    if (!r) return std::nullopt;
    shell::AssetResponse out;
    out.status = r->status;
    out.headers = std::move(r->headers);
    if (r->body) {
      // The length has to be taken before the next statement moves the body away.
      out.length = r->body->size();
      // Shared ownership keeps the lambda copyable, which a captured unique_ptr would not; all
      // copies read the one stream.
      std::shared_ptr<payload::SeekStream> body = std::move(r->body);
      out.read = [body](std::uint64_t offset, std::size_t n) -> Result<std::string> {
        std::string buf(n, '\0');
        auto got = body->readAt(buf.data(), n, offset);
        if (!got) return std::unexpected(got.error());
        buf.resize(*got);
        return buf;
      };
    }
    return out;
  };
}

AssetHandler tailAssets(std::optional<payload::Reader> reader) {
  if (!reader) return [](const AssetRequest&) { return std::optional<AssetResponse>(); };
  // The closure owns the reader, so it lives as long as the handler and serves every call.
  return [r = std::move(*reader)](const AssetRequest& req) { return serve(r, req); };
}

}  // namespace qv::app
