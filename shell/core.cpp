/*
 * Decides by plain text comparison where an address may load, and turns the bridge's messages from
 * and into JSON. Navigation rules come in two stages, one before a request and one for its answer;
 * topNavigation and frameNavigation chain both, and the stricter result wins. Nothing here keeps
 * state between calls except the list of origins, which is filled once at construction.
 */
#include "shell/core.h"

#include "core/crypto/sha256.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "shell/scheme.h"

namespace qv::shell {

namespace {

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string identifierKey(std::string_view id, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, because a byte of 0x80 or more could be negative as a plain char and index outside
  // kHex. Example: "qv" is 0x71 0x76 and gives "7176".
  for (unsigned char c : id) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  // The hashed key has 65 characters whatever the limit. Its "h" is no hex digit, so it can't
  // equal a key written in plain hex.
  if (hex.size() > limit) hex = "h" + crypto::sha256Hex(id);
  return hex;
}

bool webAddress(std::string_view url) {
  return startsWith(url, "https://") || startsWith(url, "http://");
}

bool appScheme(std::string_view url) {
  // The size check comes first, so that the character after the scheme exists before it is read.
  if (url.size() <= kScheme.size() || url[kScheme.size()] != ':') return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (lower(url[i]) != kScheme[i]) return false;
  return true;
}

std::string originOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

PageOrigins::PageOrigins(std::string_view devURL) : origins_{std::string(kOrigin)} {
  if (!devURL.empty()) origins_.push_back(originOf(devURL));
}

bool PageOrigins::contains(std::string_view url) const {
  for (const auto& o : origins_)
    if (url == o || (startsWith(url, o) && url.size() > o.size() && url[o.size()] == '/'))
      return true;
  return false;
}

Go navigation(std::string_view url, const PageOrigins& pages) {
  // Any web address passes here, even for the top frame; response is what later sends it to the
  // browser.
  if (pages.contains(url) || webAddress(url) || startsWith(url, "about:") ||
      startsWith(url, "data:") || startsWith(url, "blob:"))
    return Go::Load;
  return Go::Refuse;
}

Go newWindow(std::string_view url) {
  return webAddress(url) ? Go::Browser : Go::Refuse;
}

Go response(std::string_view url, bool topFrame, const PageOrigins& pages) {
  if (!topFrame) return appScheme(url) ? Go::Refuse : Go::Load;
  if (pages.contains(url)) return Go::Load;
  return webAddress(url) ? Go::Browser : Go::Refuse;
}

Go topNavigation(std::string_view url, const PageOrigins& pages) {
  // Both stages are needed: "data:" passes navigation and is refused by response.
  if (navigation(url, pages) == Go::Refuse) return Go::Refuse;
  return response(url, true, pages);
}

Go frameNavigation(std::string_view url, const PageOrigins& pages) {
  if (navigation(url, pages) == Go::Refuse) return Go::Refuse;
  return response(url, false, pages);
}

std::optional<Message> parseMessage(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->isObject()) return std::nullopt;
  const json::Value* method = doc->get("method");
  if (!method || !method->isString()) return std::nullopt;
  Message m;
  const std::string& how = method->text;
  if (how == "call") {
    const json::Value* name = doc->get("name");
    if (!name || !name->isString()) return std::nullopt;
    m.kind = Message::Kind::Call;
    m.name = name->text;
    if (const json::Value* id = doc->get("id")) m.id = id->asInt64();
    // Args of another type are ignored, not an error, and the call goes on with none.
    if (const json::Value* a = doc->get("args"); a && a->isArray()) m.args = *a;
  } else if (how == "open") {
    const json::Value* url = doc->get("url");
    if (!url || !url->isString()) return std::nullopt;
    m.kind = Message::Kind::Open;
    m.url = url->text;
  } else if (how == "minimise") {
    m.kind = Message::Kind::Minimise;
  } else if (how == "close") {
    m.kind = Message::Kind::Close;
  } else if (how == "drag") {
    m.kind = Message::Kind::Drag;
  } else if (how == "shown") {
    m.kind = Message::Kind::Shown;
  } else {
    return std::nullopt;
  }
  return m;
}

std::string replyText(std::int64_t id, const Result<std::string>& result) {
  json::Writer w;
  w.beginObject();
  w.key("id");
  w.integer(id);
  w.key("ok");
  w.boolean(result.has_value());
  if (result) {
    w.key("result");
    // The result goes in unescaped, so an operation must return valid JSON; an error is plain text
    // and is written as a JSON string.
    if (result->empty())
      w.null();
    else
      w.raw(*result);
  } else {
    w.key("error");
    w.string(result.error().message());
  }
  w.endObject();
  return w.take();
}

std::string eventText(std::string_view name, std::string_view json) {
  json::Writer w;
  w.beginObject();
  w.key("event");
  w.string(name);
  w.key("value");
  // The value is also inserted as it is, so the caller must pass valid JSON or nothing.
  w.raw(json.empty() ? std::string_view("null") : json);
  w.endObject();
  return w.take();
}

}  // namespace qv::shell
