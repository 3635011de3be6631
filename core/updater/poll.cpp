/*
 * Poll timing and conditional requests both rest on whole units of Unix time here. The cache
 * breaker and the schedule round the clock down to a multiple of the interval, counted from the
 * epoch, so launchers agree on the boundaries without talking to each other. The date functions
 * turn HTTP dates into seconds to decide whether a Last-Modified is old enough to keep, and the
 * mutex-guarded map holds what was kept for each address.
 */
#include "core/updater/poll.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::updater {

std::string cacheBreaker(std::chrono::system_clock::time_point now, std::chrono::seconds interval) {
  using namespace std::chrono;
  // This also keeps a zero interval away from the division below.
  if (interval <= seconds::zero())
    return std::to_string(duration_cast<nanoseconds>(now.time_since_epoch()).count());
  std::int64_t s = floor<seconds>(now.time_since_epoch()).count();
  // Division truncates toward zero, hence the separate negative case: -7 with an interval of 5
  // gives (-7 - 5 + 1) / 5 = -2, so -10.
  std::int64_t n = interval.count();
  // Rounded down also before the epoch, so a clock set far back still shares its interval.
  std::int64_t start = (s >= 0 ? s / n : (s - n + 1) / n) * n;
  return std::to_string(start);
}

std::chrono::milliseconds nextPoll(std::chrono::system_clock::time_point now,
                                   std::chrono::milliseconds every, double u) {
  using namespace std::chrono;
  const std::int64_t w = std::max<std::int64_t>(every.count(), 1);
  const std::int64_t t = floor<milliseconds>(now.time_since_epoch()).count();
  const std::int64_t windowStart = (t >= 0 ? t / w : (t - w + 1) / w) * w;
  // Staying below 1 keeps the offset short of w, inside the next window.
  u = std::clamp(u, 0.0, std::nextafter(1.0, 0.0));
  const auto offset = static_cast<std::int64_t>(u * static_cast<double>(w));
  // With every = 5000, a clock 3250 ms into its window and u = 0.5, the wait is 5000 + 2500 - 3250
  // = 4250 ms. It is at least 1 ms, since t lies before the window's end.
  return milliseconds(windowStart + w + offset - t);
}

std::shared_ptr<const Validated> Validators::get(const std::string& address) const {
  std::lock_guard lock(mu_);
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? nullptr : it->second;
}

void Validators::put(const std::string& address, Validated v) {
  // Entries are immutable and replaced whole, so a reader holding one from get keeps it intact
  // after a later put or drop.
  auto entry = std::make_shared<const Validated>(std::move(v));
  std::lock_guard lock(mu_);
  byAddress_[address] = std::move(entry);
}

void Validators::drop(const std::string& address) {
  std::lock_guard lock(mu_);
  byAddress_.erase(address);
}

namespace {

// Signs, spaces and empty text fail. Callers pass at most four characters, so out cannot overflow.
bool digits(std::string_view s, int& out) {
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return !s.empty();
}

}  // namespace

std::optional<std::int64_t> parseHTTPDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT")
    return std::nullopt;
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (std::find(kDays.begin(), kDays.end(), s.substr(0, 3)) == kDays.end()) return std::nullopt;
  auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  int day = 0, year = 0, h = 0, m = 0, sec = 0;
  if (!digits(s.substr(5, 2), day) || !digits(s.substr(12, 4), year) ||
      !digits(s.substr(17, 2), h) || !digits(s.substr(20, 2), m) || !digits(s.substr(23, 2), sec))
    return std::nullopt;
  // Second 60 admits a leap second, which counts as the first second of the next minute.
  if (h > 23 || m > 59 || sec > 60) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year},
                     std::chrono::month{static_cast<unsigned>(month - kMonths.begin() + 1)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // Rejects days the month lacks, such as 30 Feb, with leap years considered.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd).time_since_epoch() / seconds(1) + h * 3600 + m * 60 + sec;
}

bool settledLastModified(std::string_view lastModified, std::string_view date) {
  auto lm = parseHTTPDate(lastModified);
  auto at = parseHTTPDate(date);
  // A missing or unreadable date on either side counts as unsettled.
  return lm && at && *at >= *lm + 1;
}

}  // namespace qv::updater
