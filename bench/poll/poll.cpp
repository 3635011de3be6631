// Polls against a CDN: a real nginx serving the mirror folder (the origin), a real nginx with
// proxy_cache in front of it (the CDN's edge), and N launchers' polls made by the engine's own
// poll code (Updater::Peek with the launcher's poll options, the validators, the schedule). After
// a steady stretch a new release is published with `qvpublish release` into the origin's folder.
// For each way of polling: the origin's pointer requests per second and the bytes it sent while
// nothing changed (from its access log), and how long until every poller saw the release.
//
//   bench_poll [--pollers N] [--interval S] [--seconds S] [--ways W,...] [--workers K]
//              [--work DIR]
//
// Ways: new-cdn, old-cdn (the polls of earlier builds: the breaker of the moment,
// no-cache, no validators, the delay times 0.8 to 1.2), new-direct and old-direct (no cache:
// the launchers poll the origin itself, where validators turn full answers into 304s).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/strings.h"
#include "core/manifest/envelope.h"
#include "core/manifest/key.h"
#include "core/updater/poll.h"
#include "core/updater/updater.h"
#include "testing/nginx.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace std::chrono;

namespace {

const std::string kServer = "bench";

struct Settings {
  int pollers = 1000;
  int interval = 5;  // seconds
  int steady = 120;  // seconds of polling before the release
  int workers = 8;
  std::vector<std::string> ways = {"old-cdn", "new-cdn", "new-direct", "old-direct"};
  fs::path work = fs::temp_directory_path() / "qv-bench-poll";
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::cerr << "failed (" << rc << "): " << cmd << "\n";
  return rc;
}

std::string shellQuoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// One launcher: its own validators, and when it first saw the new release.
struct Poller {
  std::shared_ptr<updater::Validators> validators = std::make_shared<updater::Validators>();
  bool saw = false;
  system_clock::time_point seenAt;
  int failures = 0;
};

struct Due {
  steady_clock::time_point at;
  int poller;
  bool operator>(const Due& o) const { return at > o.at; }
};

// The pollers of one way, each polling on its own schedule, on a few worker threads.
class Fleet {
 public:
  Fleet(const Settings& s, bool fresh, std::string mirror, std::string key)
      : s_(s),
        fresh_(fresh),
        mirror_(std::move(mirror)),
        key_(std::move(key)),
        pollers_(s.pollers) {
    transport_ = http::NewTransport(
        s.workers, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto now = steady_clock::now();
    for (int i = 0; i < s.pollers; ++i) queue_.push({now + delay(unit(rng_)), i});
    for (int i = 0; i < s.workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Fleet() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  // How many have seen release 2; the moments they saw it.
  std::vector<system_clock::time_point> seen() {
    std::lock_guard lock(mu_);
    std::vector<system_clock::time_point> out;
    for (const auto& p : pollers_)
      if (p.saw) out.push_back(p.seenAt);
    return out;
  }
  int failures() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& p : pollers_) n += p.failures;
    return n;
  }

 private:
  // The launcher's schedule (one poll in each interval), or the one before it.
  milliseconds delay(double u) {
    milliseconds every = seconds(s_.interval);
    if (fresh_) return updater::nextPoll(system_clock::now(), every, u);
    return milliseconds(
        static_cast<std::int64_t>(static_cast<double>(every.count()) * (0.8 + 0.4 * u)));
  }

  void work() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopping_) return;
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Due next = queue_.top();
      if (next.at > steady_clock::now()) {
        cv_.wait_until(lock, next.at);
        continue;
      }
      queue_.pop();
      std::shared_ptr<updater::Validators> v = pollers_[next.poller].validators;
      lock.unlock();

      // What App::pollUpdater makes, on the shared transport.
      updater::Options o;
      o.Mirrors = {mirror_};
      o.Keys = {key_};
      o.ServerID = kServer;
      o.Threads = 1;
      o.Client = http::Client{transport_};
      if (fresh_) {
        o.PollInterval = seconds(s_.interval);
        o.Validators = v;
      }
      auto u = updater::New(std::move(o));
      std::stop_source deadline;
      auto body = u->Peek(deadline.get_token());

      lock.lock();
      Poller& p = pollers_[next.poller];
      if (!body) ++p.failures;
      if (body && body->Seq >= 2) {
        // A quiet run takes over from here; the poller rests, as in "update".
        p.saw = true;
        p.seenAt = system_clock::now();
        continue;
      }
      queue_.push({steady_clock::now() + delay(unit(rng_)), next.poller});
      cv_.notify_one();
    }
  }

  const Settings& s_;
  const bool fresh_;
  const std::string mirror_, key_;
  std::shared_ptr<http::Transport> transport_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue_;
  std::vector<Poller> pollers_;
  std::mt19937_64 rng_{42};
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

double unixSeconds(system_clock::time_point t) {
  return duration<double>(t.time_since_epoch()).count();
}

struct Figures {
  std::string way;
  double originRps = 0, originBytesPerSec = 0, edgeRps = 0;
  std::int64_t origin200 = 0, origin304 = 0, originBytes = 0;
  double steadySeconds = 0;
  int saw = 0;
  double medianSeen = 0, p99Seen = 0, maxSeen = 0;
  int failures = 0;
};

Figures measure(const Settings& s, const std::string& way, const std::string& qvpublish) {
  Figures f;
  f.way = way;
  const bool fresh = way.starts_with("new");
  const bool cdn = way.ends_with("-cdn");
  fs::path dir = s.work / way;
  fs::remove_all(dir);
  fs::create_directories(dir / "game");
  std::ofstream(dir / "game" / "client.bin") << std::string(100000, 'x');
  std::ofstream(dir / "game" / "readme.txt") << "release\n";
  fs::path keyFile = dir / "bench.key";
  if (run(shellQuoted(qvpublish) + " keygen --out " + shellQuoted(keyFile) + " > " +
          shellQuoted(dir / "keygen.txt")))
    std::exit(1);
  std::string out = slurp(dir / "keygen.txt");
  auto at = out.find("public key: ");
  auto raw = manifest::ParsePublicKey(out.substr(at + 12, out.find('\n', at) - at - 12));
  if (!raw) {
    std::cerr << "no public key in: " << out << "\n";
    std::exit(1);
  }
  auto publish = [&](int seq) {
    std::ofstream(dir / "game" / "readme.txt") << "release " << seq << "\n";
    if (run(shellQuoted(qvpublish) + " release --key " + shellQuoted(keyFile) + " --id " + kServer +
            " --seq " + std::to_string(seq) + " --version 1." + std::to_string(seq) + " --in " +
            shellQuoted(dir / "game") + " --out " + shellQuoted(dir / "mirror") + " > /dev/null"))
      std::exit(1);
  };
  publish(1);

  auto origin = testing::Nginx::origin(dir / "origin", dir / "mirror");
  if (!origin) {
    std::cerr << origin.error().message() << "\n";
    std::exit(1);
  }
  std::unique_ptr<testing::Nginx> edge;
  if (cdn) {
    auto c = testing::Nginx::cache(dir / "cdn", (*origin)->url(), seconds(s.interval));
    if (!c) {
      std::cerr << c.error().message() << "\n";
      std::exit(1);
    }
    edge = std::move(*c);
  }
  const std::string mirror = cdn ? edge->url() : (*origin)->url();

  std::cerr << way << ": " << s.pollers << " pollers, interval " << s.interval << " s, " << s.steady
            << " s steady\n";
  Fleet fleet(s, fresh, mirror, *raw);
  // Every poller's first poll (no validators yet) falls within two intervals of the start; the
  // steady stretch begins after them.
  std::this_thread::sleep_for(seconds(2 * s.interval));
  auto from = system_clock::now();
  std::this_thread::sleep_for(seconds(s.steady));
  auto to = system_clock::now();
  publish(2);
  auto released = file_clock::to_sys(fs::last_write_time(dir / "mirror" / "manifest.json"));
  // Give the pollers four intervals and a margin; the figure says how many saw it.
  auto cap = steady_clock::now() + seconds(4 * s.interval + 10);
  while (steady_clock::now() < cap && static_cast<int>(fleet.seen().size()) < s.pollers)
    std::this_thread::sleep_for(100ms);
  fleet.stop();

  f.steadySeconds = duration<double>(to - from).count();
  double a = unixSeconds(from), b = unixSeconds(to);
  for (const auto& l : (*origin)->requests()) {
    if (!l.uri.starts_with("/manifest.json") || l.at < a || l.at >= b) continue;
    ++(l.status == 304 ? f.origin304 : f.origin200);
    f.originBytes += l.bytes;
  }
  f.originRps = static_cast<double>(f.origin200 + f.origin304) / f.steadySeconds;
  f.originBytesPerSec = static_cast<double>(f.originBytes) / f.steadySeconds;
  if (edge) {
    std::int64_t n = 0;
    for (const auto& l : edge->requests())
      if (l.uri.starts_with("/manifest.json") && l.at >= a && l.at < b) ++n;
    f.edgeRps = static_cast<double>(n) / f.steadySeconds;
  } else {
    f.edgeRps = f.originRps;
  }
  std::vector<double> took;
  for (auto t : fleet.seen()) took.push_back(duration<double>(t - released).count());
  std::sort(took.begin(), took.end());
  f.saw = static_cast<int>(took.size());
  if (!took.empty()) {
    f.medianSeen = took[took.size() / 2];
    f.p99Seen = took[std::min(took.size() - 1, took.size() * 99 / 100)];
    f.maxSeen = took.back();
  }
  f.failures = fleet.failures();
  return f;
}

void usage() {
  std::cerr << "usage: bench_poll [--pollers N] [--interval S] [--seconds S] [--ways W,...] "
               "[--workers K] [--work DIR]\n"
               "  ways: new-cdn, old-cdn, new-direct, old-direct\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Settings s;
  if (args.size() % 2) {
    usage();
    return 2;
  }
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& k = args[i];
    const std::string& v = args[i + 1];
    if (k == "--pollers")
      s.pollers = std::stoi(v);
    else if (k == "--interval")
      s.interval = std::stoi(v);
    else if (k == "--seconds")
      s.steady = std::stoi(v);
    else if (k == "--workers")
      s.workers = std::stoi(v);
    else if (k == "--ways")
      s.ways = split(v, ",");
    else if (k == "--work")
      s.work = v;
    else {
      usage();
      return 2;
    }
  }
  if (testing::Nginx::program().empty()) {
    std::cerr << "nginx is not installed (bench/setup installs it)\n";
    return 1;
  }

  std::vector<Figures> all;
  for (const auto& way : s.ways) {
    if (way != "new-cdn" && way != "old-cdn" && way != "new-direct" && way != "old-direct") {
      usage();
      return 2;
    }
    all.push_back(measure(s, way, QVPUBLISH));
  }

  std::printf(
      "\n%d pollers, poll interval %d s, %.0f s steady; the release seen by the first "
      "poll after it\n\n",
      s.pollers, s.interval, all.empty() ? 0.0 : all[0].steadySeconds);
  std::printf(
      "| way | polls/s at the edge | origin pointer requests/s | per interval | origin 200 "
      "| origin 304 | origin bytes/s | saw the release | median (s) | p99 (s) | all (s) | "
      "all (intervals) | failed polls |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& f : all)
    std::printf(
        "| %s | %.1f | %.2f | %.2f | %lld | %lld | %.0f | %d/%d | %.2f | %.2f | %.2f | "
        "%.2f | %d |\n",
        f.way.c_str(), f.edgeRps, f.originRps, f.originRps * s.interval,
        static_cast<long long>(f.origin200), static_cast<long long>(f.origin304),
        f.originBytesPerSec, f.saw, s.pollers, f.medianSeen, f.p99Seen, f.maxSeen,
        f.maxSeen / s.interval, f.failures);
  return 0;
}
