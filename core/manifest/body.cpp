/*
 * Converts the release description to and from JSON, checks its values and handles its time texts.
 * DecodeBody needs only a document of the right shape with a parsable "created"; Validate is a
 * separate call for the rules on values. Created stays a string, so encoding a decoded body writes
 * the time as it was received.
 */
#include "core/manifest/body.h"

#include <cstdio>

#include "core/json/writer.h"
#include "core/manifest/decode.h"
#include "core/manifest/list.h"
#include "core/manifest/path.h"

namespace qv::manifest {

namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// n decimal digits at text[at]; false when any is not a digit.
bool digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  // A range past the end is a plain failure, so ParseTime can probe before it knows the length.
  if (at + n > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> ParseTime(std::string_view t) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // The size test comes before the first direct index. Twenty is the 19 characters of date and
  // time plus at least one for the zone, so t[19] exists below.
  if (!digits(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || t[10] != 'T' || !digits(t, 11, 2, h) || t[13] != ':' ||
      !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s))
    return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The parsed numbers cannot be negative, so upper bounds are enough; ok() refuses dates such as
  // 2023-02-29.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::size_t at = 19;
  // A fraction needs at least one digit, and its value is dropped.
  if (t[at] == '.') {
    std::size_t from = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == from) return std::nullopt;
  }
  if (at >= t.size()) return std::nullopt;
  minutes offset{0};
  if (t[at] == 'Z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    int oh, om;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !digits(t, at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (t[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone, even a space, fails the text.
  if (at != t.size()) return std::nullopt;
  // The text gives local time, so the offset is subtracted: 15:30:00+03:00 becomes 12:30:00 UTC,
  // and 12:30:00-11:30 becomes midnight of the next day.
  return sys_days(date) + hours{h} + minutes{mi} + seconds{s} - offset;
}

std::string FormatTime(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // Rounding down keeps the time of day non-negative before 1970: one second before the epoch is
  // 23:59:59 on the previous day.
  auto dayStart = floor<days>(t);
  year_month_day date(dayStart);
  hh_mm_ss tod(t - dayStart);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

Result<Body> DecodeBody(std::string_view data) {
  json::Value doc;
  auto body = detail::decodeJSON<Body>(data, &doc);
  if (!body) return body;
  // A time field is parsed by the decoder, so a text that is no time fails the whole body,
  // whichever spelling of the member carried it.
  for (const auto& [name, v] : doc.members) {
    // A null is let through here; a number has already failed in decodeJSON.
    if (!v.isString() || !json::detail::sameName(name, "created")) continue;
    if (!ParseTime(v.text))
      return fail(detail::broken("\"created\": \"" + v.text + "\" is not an RFC 3339 time"));
  }
  return body;
}

std::string EncodeBody(const Body& body) {
  if (!body.Created.empty()) return json::write(body);
  Body copy = body;
  copy.Created = kZeroTime;
  return json::write(copy);
}

Error Body::Validate() const {
  if (ID.empty() || Seq <= 0 || List.Format <= 0) return detail::broken("id/seq/list");
  if (Error e = List.Validate()) return e;
  if (Patch) {
    if (Patch->Format <= 0) return detail::broken("patch");
    if (Error e = Patch->Validate()) return e;
  }
  if (Launcher) {
    const auto& l = *Launcher;
    // A true result from CheckPath refuses the name. The blob's own error is replaced, so each
    // launcher fault gives the same key without arguments.
    if (l.Name.empty() || l.Name.find('/') != std::string::npos || CheckPath(l.Name) ||
        l.Build <= 0 || l.Validate())
      return Error::keyed("err.manifest_launcher");
  }
  for (const auto& m : Mirrors) {
    if (!m.starts_with("https://") && !m.starts_with("http://"))
      return detail::broken("mirror " + m);
  }
  return {};
}

bool Body::NeedsNewerLauncher(std::int64_t build) const {
  // Equality is enough: build 7 meets a minimum of 7.
  return List.Format > kListFormat || build < MinLauncher;
}

}  // namespace qv::manifest
