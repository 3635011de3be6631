// News, server status and data sources: what the page shows about the server.

#include "launcher/info.h"

#include <charconv>
#include <regex>
#include <set>

#include "core/base/strings.h"
#include "core/i18n/catalog.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "launcher/app.h"

namespace qv::app {

namespace {

// A number as plain decimal text: 1000, 1.5, never an exponent.
std::string plainNumber(const json::Value& v) {
  // Integers are tried first, so 1000 keeps its exact digits. A double in fixed form fits in 400
  // characters even near 1e-308, and to_chars writes no terminating zero, hence the range
  // constructor. Where no number comes out, the text as received is returned.
  if (auto i = v.asInt64()) return std::to_string(*i);
  auto d = v.asDouble();
  if (!d) return v.text;
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
  if (ec != std::errc()) return v.text;
  return std::string(buf, end);
}

std::string rateText(const json::Value& v) {
  switch (v.type) {
    case json::Type::String:
      return v.text;
    case json::Type::Number:
      return plainNumber(v);
    case json::Type::Bool:
      return v.boolean ? "true" : "false";
    default:
      return json::write(v);
  }
}

// The member for name, or null when absent or JSON null.
const json::Value* member(const json::Value& v, std::string_view name) {
  const json::Value* m = v.get(name);
  return m && !m->isNull() ? m : nullptr;
}

}  // namespace

// Takes each value from the first usable of several member names. A null document leaves out as it
// was. A type error in a member does not end the reading, so the caller must look at b.failed()
// before using out.
void jsonBind(const json::Value& v, ServerStatus& out, json::Binder& b) {
  if (v.isNull()) return;
  if (!v.isObject()) {
    b.typeError(v, json::Expect::Object);
    return;
  }
  // A fraction such as 7.5 has no integer value and is refused like a text. The Scope puts the
  // member's name into the error's field, so it must be alive when typeError runs.
  auto integer = [&](const char* name) -> std::optional<std::int64_t> {
    const json::Value* m = member(v, name);
    if (!m) return std::nullopt;
    auto n = m->isNumber() ? m->asInt64() : std::nullopt;
    if (!n) {
      json::Binder::Scope s(b, name);
      b.typeError(*m, json::Expect::Number);
    }
    return n;
  };
  auto boolean = [&](const char* name) -> std::optional<bool> {
    const json::Value* m = member(v, name);
    if (!m) return std::nullopt;
    if (!m->isBool()) {
      json::Binder::Scope s(b, name);
      b.typeError(*m, json::Expect::Bool);
      return std::nullopt;
    }
    return m->boolean;
  };
  auto text = [&](const char* name) -> std::optional<std::string> {
    const json::Value* m = member(v, name);
    if (!m) return std::nullopt;
    if (!m->isString()) {
      json::Binder::Scope s(b, name);
      b.typeError(*m, json::Expect::Text);
      return std::nullopt;
    }
    return std::string(trimSpace(m->text));
  };

  // "online" may be a flag or a player count. Other types raise no error: {"online": "yes"} sets
  // neither, and the other names decide.
  std::optional<bool> onlineFlag;
  std::optional<std::int64_t> onlineCount;
  if (const json::Value* o = member(v, "online")) {
    if (o->isBool())
      onlineFlag = o->boolean;
    else if (o->isNumber())
      onlineCount = o->asInt64();  // a fraction is ignored like any other value
  }
  // All five are read before any choice, so a wrong type in one is reported even when another
  // member would win.
  std::optional<bool> isOnline = boolean("isOnline");
  std::optional<std::int64_t> players = integer("players");
  std::optional<std::int64_t> count = integer("onlineCount");
  std::optional<std::string> start = text("start_date");
  std::optional<std::string> startAlt = text("startDate");

  // A count means online by being present, not by its value: {"online": 0} is online with 0
  // players. An explicit isOnline beats it, so {"online": 3, "isOnline": false} is offline with 3
  // players.
  out.Online = onlineFlag ? *onlineFlag : isOnline ? *isOnline : onlineCount.has_value();
  out.Players = players ? players : count ? count : onlineCount;
  // Both texts are already trimmed, so a start_date of spaces is empty here and gives way to
  // startDate.
  out.Start = start && !start->empty() ? *start : startAlt.value_or("");
  const json::Value* rate = member(v, "rate");
  if (!rate) rate = member(v, "serverRate");
  out.Rate = rate ? shortRate(rateText(*rate)) : "";
}

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// The optional "x", "X" or "×" in front of a rate; its length in bytes.
std::size_t ratePrefix(std::string_view t) {
  if (t.starts_with('x') || t.starts_with('X')) return 1;
  if (t.starts_with("\xC3\x97")) return 2;
  return 0;
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), digit);
}

}  // namespace

// Scanned by hand: the text comes from the operator's site, and a regular expression engine
// that recurses per character would let a long rate text overflow the stack.
std::string shortRate(std::string_view in) {
  std::string_view t = trimSpace(in);
  std::size_t p = ratePrefix(t);
  // Length 6 or 7 leaves two or three digits before ".000": "x50.000" becomes "x50K", while
  // "x1.000" goes on to the fraction rules and ends as "x1". This test has to come first, since
  // trimming zeros would turn "x50.000" into "x50".
  std::string_view prefix = t.substr(0, p), rest = t.substr(p);
  // "x50.000": a thousands group.
  if (rest.size() >= 6 && rest.size() <= 7 && rest.ends_with(".000") &&
      allDigits(rest.substr(0, rest.size() - 4)))
    return std::string(prefix) + std::string(rest.substr(0, rest.size() - 4)) + "K";

  // Trailing zeros of every fraction: ".500" -> ".5", ".0" -> ".". The byte after the digits is
  // taken along, so a point right after them does not start the next fraction.
  std::string a;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '.') {
      a += t[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < t.size() && digit(t[end])) ++end;
    std::string_view run = t.substr(i + 1, end - i - 1);
    // Copies just the point; the digits follow through the branch above, so "1.05" stays whole.
    if (!run.ends_with('0')) {
      a += t[i++];
      continue;
    }
    a += '.';
    a += run.substr(0, run.find_last_not_of('0') + 1);  // npos + 1 == 0: all zeros
    // In "1.0.0" this pass makes "1..0": the second point is taken along here, so its zero is not
    // trimmed. The next loop then drops the first point and gives "1.0".
    if (end < t.size()) a += t[end++];
    i = end;
  }
  // A point with no digit after it goes, again taking the next byte along.
  std::string b;
  for (std::size_t i = 0; i < a.size();) {
    if (a[i] == '.' && (i + 1 == a.size() || !digit(a[i + 1]))) {
      if (i + 1 < a.size()) b += a[i + 1];
      i += 2;
      continue;
    }
    b += a[i++];
  }
  // "x50000" -> "x50K".
  std::size_t q = ratePrefix(b);
  std::string_view digits = std::string_view(b).substr(q);
  // At least four digits, so "000" is not cut down to a bare "K". One group is cut: "1000000"
  // gives "1000K".
  if (digits.size() >= 4 && digits.ends_with("000") && allDigits(digits))
    return b.substr(0, q) + std::string(digits.substr(0, digits.size() - 3)) + "K";
  return b;
}

namespace {

constexpr std::size_t kMaxNews = 20;
constexpr std::size_t kMaxJSON = 4 * 1024 * 1024;
// Counts configured entries before filtering, so an entry with an unusable code still takes a
// place.
constexpr std::size_t kMaxSources = 20;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error typeErrorText(const json::TypeError& e) {
  // The order must match the enumerators of json::Expect, which index this table.
  static const char* const kinds[] = {"a boolean", "a number", "a list", "a text", "an object"};
  std::string field = e.field.empty() ? "the document" : "\"" + e.field + "\"";
  return Error::text("json: " + field + " is not " + kinds[static_cast<int>(e.expected)] +
                     " (offset " + std::to_string(e.offset) + ")");
}

}  // namespace

// Reads one JSON document into dst, which is assigned after everything has succeeded and keeps its
// old value on any error.
template <class T>
Error App::getJSON(const std::string& url, T& dst) {
  if (url.empty()) return Error::text("no url");
  std::string query =
      "lang=" + launchercfg::queryEscape(i18n::Current()) + "&t=" + std::to_string(unixNow());
  http::Request req;
  req.url = url + (url.find('?') == std::string::npos ? "?" : "&") + query;
  req.headers = {{"User-Agent", "QvLauncher/" + std::to_string(cfg_.Build)}};
  auto resp = infoClient_.open(req, life_.get_token());
  if (!resp) return resp.error();
  if ((*resp)->status() != 200) return Error::text("HTTP " + std::to_string((*resp)->status()));

  // One JSON value, read no further than its end and never past the limit.
  std::string body;
  json::FirstValueEnd scan;
  std::optional<std::size_t> end;
  std::vector<char> buf(64 * 1024);
  bool eof = false;
  while (!end && body.size() < kMaxJSON) {
    // Asking for no more than the room left keeps body within kMaxJSON.
    auto n =
        (*resp)->read(std::span<char>(buf.data(), std::min(buf.size(), kMaxJSON - body.size())));
    if (!n) return n.error();
    if (*n == 0) {
      eof = true;
      break;
    }
    end = scan.feed(std::string_view(buf.data(), *n));
    body.append(buf.data(), *n);
  }
  // Gives up the response before parsing. What follows the first value stays unread, so a server
  // that keeps the connection open does not delay the answer.
  resp->reset();
  if (end)
    body.resize(*end);
  else if (!eof)
    return Error::text("json: the document does not end within " + std::to_string(kMaxJSON) +
                       " bytes");
  auto v = json::parseFirst(body);
  if (!v) return v.error().toError();
  T out{};
  json::Binder b = json::bind(*v, out);
  if (b.failed()) return typeErrorText(*b.error());
  dst = std::move(out);
  return {};
}

std::pair<std::vector<NewsItem>, Error> App::GetNews() {
  std::string lang = i18n::Current();
  std::vector<NewsItem> items;
  for (const auto& n : cfg_.News) {
    std::string title(trimSpace(n.Title.In(lang)));
    if (title.empty()) continue;
    items.push_back(
        {title, std::string(trimSpace(n.Date)), n.Text.In(lang), std::string(trimSpace(n.URL))});
  }
  if (!cfg_.NewsURL.empty()) {
    std::vector<NewsItem> fetched;
    // A failed fetch is returned as an error when there is no configured item to show; otherwise
    // it goes to the log.
    if (Error e = getJSON(cfg_.NewsURL, fetched)) {
      if (items.empty()) return {{}, e};
      log_.Printf("новости по адресу: %v", e);
    } else {
      items.insert(items.end(), std::make_move_iterator(fetched.begin()),
                   std::make_move_iterator(fetched.end()));
    }
  }
  // Cut after joining, so configured items keep their places: 3 configured and 22 fetched leave 17
  // fetched.
  if (items.size() > kMaxNews) items.resize(kMaxNews);
  return {std::move(items), Error()};
}

std::pair<std::optional<ServerStatus>, Error> App::GetStatus() {
  ServerStatus st;
  if (Error e = getJSON(cfg_.StatusURL, st)) return {std::nullopt, e};
  return {st, Error()};
}

launchercfg::APIResult App::FetchAPI(const std::string& id) {
  const launchercfg::API* src = nullptr;
  // The first entry with this code wins. The pattern in apiList is not applied here, so a source
  // left out of that list can still be fetched.
  for (std::size_t i = 0; i < std::min(kMaxSources, cfg_.APIs.size()) && !src; ++i)
    if (cfg_.APIs[i].ID == id) src = &cfg_.APIs[i];
  if (!src) {
    launchercfg::APIResult r;
    r.Error = Error::msg("источника данных «%s» нет в настройках лаунчера", {id}).message();
    r.At = unixNow();
    return r;
  }
  {
    // The 2 seconds are measured on the injected clock, and a failed result is served from the
    // cache like a good one. The lock ends with this block, before the slow fetch.
    std::lock_guard lock(apiMu_);
    if (auto it = apiCache_.find(id);
        it != apiCache_.end() && hooks_.now() - it->second.at < std::chrono::seconds(2))
      return it->second.result;
  }
  // Fetched with the cache unlocked: two calls at once may both fetch, the later store wins.
  auto r = launchercfg::FetchAPI(
      life_.get_token(), std::chrono::steady_clock::now() + std::chrono::seconds(12), infoClient_,
      src->Lang ? i18n::Current() : "", "QvLauncher/" + std::to_string(cfg_.Build), *src);
  if (!r.OK) log_.Printf("источник данных %s: %s", id, r.Error);
  std::lock_guard lock(apiMu_);
  apiCache_[id] = apiEntry{hooks_.now(), r};
  return r;
}

std::vector<InfoAPI> App::apiList() const {
  static const std::regex codeRe("^[a-z][a-z0-9_]{0,29}$");
  std::vector<InfoAPI> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < std::min(kMaxSources, cfg_.APIs.size()); ++i) {
    const auto& a = cfg_.APIs[i];
    // The code is checked before it enters seen, and of repeated codes the first stays, matching
    // FetchAPI.
    if (!std::regex_match(a.ID, codeRe) || !seen.insert(a.ID).second) continue;
    out.push_back({a.ID, a.Interval().count()});
  }
  return out;
}

}  // namespace qv::app
