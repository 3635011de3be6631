// Launch statistics: the installation number and the ping task. Behind the build-time switch
// statsFeature(), which is off in the launcher we ship.

#include <algorithm>
#include <fstream>
#include <regex>

#include "core/base/strings.h"
#include "core/crypto/random.h"
#include "core/stats/stats.h"
#include "launcher/app.h"
#include "platform/fs.h"

namespace qv::app {

namespace {

// The empty string is refused because std::stoi would throw on it in loopbackV4.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool loopbackV4(std::string_view h) {
  auto parts = split(h, ".");
  if (parts.size() != 4) return false;
  for (const auto& p : parts)
    if (!allDigits(p) || p.size() > 3 || std::stoi(p) > 255) return false;
  return std::stoi(parts[0]) == 127;
}

// ::1 in any spelling, and IPv4 loopback addresses written as IPv6 (::ffff:127.0.0.1).
bool loopbackV6(std::string_view h) {
  if (h.find(':') == std::string_view::npos) return false;
  std::vector<std::string> head, tail;
  std::string_view rest = h;
  bool gap = false;
  // Splits the address around the "::" gap: "0:0::1" gives head {0, 0} and tail {1}. An empty side
  // is not split, so it adds no groups.
  if (auto at = h.find("::"); at != std::string_view::npos) {
    gap = true;
    if (at > 0) head = split(h.substr(0, at), ":");
    rest = h.substr(at + 2);
    if (!rest.empty()) tail = split(rest, ":");
  } else {
    head = split(h, ":");
  }
  // A dotted IPv4 part may only stand at the very end, which is in tail after a gap and in head
  // without one. Anywhere else its dots make parse fail.
  std::vector<std::string>& last = gap ? tail : head;
  std::vector<unsigned> groups, tailGroups;
  bool v4 = false;
  if (!last.empty() && last.back().find('.') != std::string::npos) {
    if (!loopbackV4(last.back())) return false;
    v4 = true;
    last.pop_back();
  }
  auto parse = [](const std::vector<std::string>& in, std::vector<unsigned>& out) {
    for (const auto& g : in) {
      // Four digits at most keep each group within 16 bits. Capitals are refused, so the caller
      // has to pass lower case, as mirrorHost returns it.
      if (g.empty() || g.size() > 4 || g.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
      out.push_back(static_cast<unsigned>(std::stoul(g, nullptr, 16)));
    }
    return true;
  };
  if (!parse(head, groups) || !parse(tail, tailGroups)) return false;
  // A dotted part takes the place of two of the eight groups.
  std::size_t want = v4 ? 6 : 8;
  std::size_t have = groups.size() + tailGroups.size();
  // A gap has to stand for at least one group; without a gap the count has to be exact. This also
  // keeps the subtraction in the resize below from wrapping around.
  if (gap ? have >= want : have != want) return false;
  // Fills the gap with zeros: "0:0::1" grows from two groups to seven, and the tail brings it to
  // eight.
  groups.resize(want - tailGroups.size(), 0);
  groups.insert(groups.end(), tailGroups.begin(), tailGroups.end());
  if (v4)  // ::ffff:127.x.x.x
    return std::all_of(groups.begin(), groups.begin() + 5, [](unsigned g) { return g == 0; }) &&
           groups[5] == 0xffff;
  return std::all_of(groups.begin(), groups.end() - 1, [](unsigned g) { return g == 0; }) &&
         groups.back() == 1;
}

}  // namespace

std::string mirrorHost(std::string_view mirror) {
  std::string h = toLower(trimSpace(mirror));
  if (auto at = h.find("://"); at != std::string::npos) {
    h = h.substr(at + 3);
    if (auto end = h.find_first_of("/?#"); end != std::string::npos) h.resize(end);
    if (auto user = h.rfind('@'); user != std::string::npos) h = h.substr(user + 1);
  }
  if (auto end = h.find_first_of("/?#"); end != std::string::npos) h.resize(end);
  // Colons inside brackets belong to the address, so the port is cut after ']'. Without brackets a
  // single colon marks a port, and several mean a bare IPv6 address that is kept whole.
  if (h.starts_with('[')) {
    if (auto close = h.find(']'); close != std::string::npos) h.resize(close + 1);
  } else if (std::count(h.begin(), h.end(), ':') == 1) {
    h.resize(h.find(':'));
  }
  if (h.ends_with('.')) h.pop_back();
  std::erase(h, '[');
  std::erase(h, ']');
  return h;
}

// One mirror elsewhere is enough for false, and so is an empty list. Names are not looked up:
// apart from "localhost", only literal loopback addresses count.
bool localOnly(const std::vector<std::string>& mirrors) {
  if (mirrors.empty()) return false;
  for (const auto& m : mirrors) {
    std::string h = mirrorHost(m);
    if (h != "localhost" && !loopbackV4(h) && !loopbackV6(h)) return false;
  }
  return true;
}

// Returns the stored number if it is 32 lower-case hex digits after trimming; otherwise it draws
// 16 random bytes and replaces the file. An empty result means no number could be made or kept.
std::string installID(const fs::path& dataDir) {
  static const std::regex idRe("^[0-9a-f]{32}$");
  if (dataDir.empty()) return {};
  fs::path file = dataDir / "install-id";
  std::string have;
  if (std::ifstream in(file, std::ios::binary); in) {
    char buf[256];
    in.read(buf, sizeof buf);
    // A short file sets the stream's fail state, but gcount still gives the bytes read, 33 for a
    // number and its line break.
    have.assign(buf, static_cast<std::size_t>(in.gcount()));
  }
  std::string id(trimSpace(have));
  if (std::regex_match(id, idRe)) return id;
  auto raw = crypto::randomBytes(16);
  if (!raw) return {};
  id = hexLower(*raw);
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) return {};
  // A number that could not be saved is not used, since the next call would draw a different one.
  if (platform::writePrivateFile(file, id + "\n")) return {};
  return id;
}

Error sendStats(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                const http::Client& client, std::string_view base, const fs::path& dataDir,
                std::int64_t build, const std::string& launcher) {
  std::string id = installID(dataDir);
  // Having no number is not reported as an error, so startStats logs nothing for it.
  if (id.empty()) return {};
  return stats::Report(std::move(stop), deadline, client, base, id, build, launcher);
}

bool App::statsEnabled() {
  return statsFeature() && !cfg_.StatsURL.empty() && stats::ValidBase(cfg_.StatsURL) && !cfgErr_ &&
         !dev_ && !statsOff_ && !localOnly(cfg_.Mirrors);
}

void App::startStats() {
  if (!statsEnabled()) return;
  statsThread_ = std::jthread([this] {
    std::stop_token life = life_.get_token();
    // A false result means the App is shutting down, which ends the thread here and in the wait
    // below.
    if (!hooks_.wait(hooks_.statsFirst, life)) return;
    for (;;) {
      // Asked again before each attempt, so SetStats takes effect without restarting the thread. A
      // failed attempt is logged and not repeated before the next period.
      if (statsEnabled()) {
        http::Client client{http::NewTransport(3, hooks_.proxy), std::chrono::seconds(12)};
        Error e = sendStats(life, std::chrono::steady_clock::now() + std::chrono::seconds(12),
                            client, cfg_.StatsURL, dataDir_, cfg_.Build, cfg_.ID);
        if (e) log_.Printf("счётчик запусков: %v", e);
      }
      if (!hooks_.wait(hooks_.statsEvery, life)) return;
    }
  });
}

std::pair<SettingsInfo, Error> App::SetStats(bool on) {
  // Set before saving, so the choice holds for this run even if the settings cannot be written.
  statsOff_ = !on;
  Error e = settings_->update([&](Settings& s) { s.NoStats = !on; });
  if (e) e = Error::keyed("err.save_settings", {"err", e});
  return {GetSettings(), e};
}

}  // namespace qv::app
