/*
 * Performs one HTTP request for a configured data source and turns whatever happens into an
 * APIResult. FetchAPI builds the request from the API entry, opens it, reads the body up to a
 * limit and hands it to readAnswer, which relies on Status being set to decide OK. Failures before
 * that point leave through the finish lambda, which adds the error text and the elapsed time.
 */
#include "core/launchercfg/api.h"

#include <map>
#include <regex>
#include <set>
#include <vector>

#include "core/base/strings.h"
#include "core/json/reader.h"

namespace qv::launchercfg {

// Case is ignored but spaces are not: "PoSt" is sent as POST, " POST " as GET.
std::string API::HTTPMethod() const {
  return toUpper(Method) == "POST" ? "POST" : "GET";
}

std::chrono::seconds API::Interval() const {
  constexpr std::int64_t kMin = 5, kDay = 86'400;
  // Negative gives zero and is kept apart from 0, the unset value, which gives a minute. The rest
  // is clamped: 3 becomes 5, 100000 becomes 86400.
  if (Every < 0) return std::chrono::seconds(0);
  if (Every == 0) return std::chrono::seconds(60);
  return std::chrono::seconds(std::clamp(Every, kMin, kDay));
}

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char shifted by 4 would index before the hex table. '&'
  // is 0x26 and gives "%26".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// "x-api-KEY" -> "X-Api-Key": the form a header name is sent in.
std::string canonicalHeader(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool headerAllowed(const std::string& name) {
  static const std::regex nameRe("^[A-Za-z0-9-]{1,60}$");
  static const std::set<std::string> forbidden = {"host", "content-length", "transfer-encoding",
                                                  "connection"};
  return std::regex_match(name, nameRe) && !forbidden.contains(toLower(name));
}

}  // namespace

APIResult FetchAPI(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                   const http::Client& client, const std::string& lang,
                   const std::string& userAgent, const API& api) {
  auto start = std::chrono::steady_clock::now();
  APIResult res;
  res.At = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // Works on res by reference, so fields filled before a failure, such as Status, Bytes and At,
  // stay in the returned copy.
  auto finish = [&](Error err) {
    res.Error = err.message();
    res.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    return res;
  };

  if (!validMirror(api.URL))
    return finish(Error::msg("адрес «%s» не годится: нужен http:// или https://", {api.URL}));
  http::Request req;
  req.url = api.URL;
  if (api.Lang && !lang.empty())
    req.url += std::string(req.url.find('?') == std::string::npos ? "?" : "&") +
               "lang=" + queryEscape(lang);
  req.method = api.HTTPMethod();
  // With GET the body stays empty, so no Content-Type is added below either.
  if (req.method == "POST") req.body = api.Body;
  req.deadline = deadline;
  if (!http::parseURL(req.url))
    return finish(Error::msg("запрос не составить: %v",
                             {Error::text("the address cannot be parsed: " + req.url)}));

  req.headers = {{"User-Agent", userAgent}, {"Accept", "application/json, text/plain, */*"}};
  if (!req.body.empty()) {
    // Trimmed only to look at the first character; the body itself is sent with its spaces.
    std::string_view b = trimSpace(req.body);
    req.headers.push_back({"Content-Type", b.starts_with('{') || b.starts_with('[')
                                               ? "application/json"
                                               : "application/x-www-form-urlencoded"});
  }
  // The configured headers (an API key, say) belong to the source's own site: a redirect to
  // another one goes on without them. Names in canonical form, so that one replaces a default
  // header of any spelling.
  for (const auto& [name, value] : api.Headers) {
    // A forbidden or malformed name is skipped silently, whereas a bad value below ends the whole
    // fetch.
    if (!headerAllowed(name)) continue;
    // The explicit length 3 keeps the NUL in the searched set; without it the view would end
    // before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return finish(Error::msg("запрос не составить: %v",
                               {Error::text("invalid value of the header " + name)}));
    std::string key = canonicalHeader(name);
    // Names differing only in case share one key, so the later one in iteration order wins.
    std::erase_if(req.originHeaders, [&](const http::Header& h) { return h.name == key; });
    req.originHeaders.push_back({key, value});
  }

  auto resp = client.open(req, stop);
  if (!resp) {
    if (is(resp.error(), http::errDeadline)) return finish(Error::msg("сервер не ответил вовремя"));
    return finish(Error::msg("не удалось подключиться: %v", {resp.error()}));
  }
  res.Status = (*resp)->status();
  std::string body;
  // One byte over the limit is read, so that a body of exactly 2 MiB can be told from a longer
  // one.
  constexpr std::size_t kLimit = kMaxAPIAnswer + 1;
  std::vector<char> buf(64 * 1024);
  while (body.size() < kLimit) {
    std::size_t want = std::min(buf.size(), kLimit - body.size());
    auto n = (*resp)->read(std::span<char>(buf.data(), want));
    if (!n) {
      res.Bytes = static_cast<std::int64_t>(body.size());
      return finish(Error::msg("ответ оборвался: %v", {n.error()}));
    }
    if (*n == 0) break;
    body.append(buf.data(), *n);
  }
  resp->reset();  // closed before the answer is looked at
  if (body.size() > static_cast<std::size_t>(kMaxAPIAnswer)) {
    // The real size is unknown, as reading stopped early, so the limit is reported.
    res.Bytes = kMaxAPIAnswer;
    return finish(Error::msg("ответ больше %d МБ - лаунчер такое не читает", {2}));
  }
  res.Bytes = static_cast<std::int64_t>(body.size());
  // Taken before parsing, so that Millis covers only the exchange.
  res.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();

  readAnswer(body, res);
  return res;
}

void readAnswer(std::string_view body, APIResult& res) {
  std::string_view content = trimSpace(body);
  if (content.size() > 2 && content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (!content.empty()) {
    if (auto v = json::parse(content)) {
      // A JSON null leaves Data unset, so the body "null" ends as an empty answer below.
      if (!v->isNull()) res.Data = std::move(*v);
    } else {
      res.Text = std::string(content.substr(0, kMaxAPIText));
    }
  }
  // Data or Text is already filled here, so an error page's content is returned along with the
  // error.
  if (res.Status < 200 || res.Status > 299) {
    res.Error = Error::msg("сайт ответил HTTP %d", {res.Status}).message();
    return;
  }
  res.OK = res.Data.has_value() || !res.Text.empty();
  if (!res.OK) res.Error = Error::msg("ответ пустой").message();
}

}  // namespace qv::launchercfg
