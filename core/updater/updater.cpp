/*
 * Builds the update engine's object and supplies what its transfers lean on: the mirror list and
 * its ranking, names for partial files, and the waiting and progress helpers. mirrorList fills the
 * shared list from the options and memory.json, mirrorOrder returns indexes into that list, best
 * first, and noteMirror counts failed attempts that shift the next order. They have to run in that
 * sequence, because mirrorOrder sizes the counters to the list and noteMirror drops an index
 * beyond them.
 */
#include "core/updater/updater.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/json/reader.h"

namespace qv::updater {

namespace {

constexpr std::int64_t kMemoryLimit = 1 << 20;

struct rememberedDoc {
  std::vector<std::string> Mirrors;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("mirrors", s.Mirrors);
  }
};

// The mirrors remembered in memory.json; none when it cannot be read.
std::vector<std::string> rememberedMirrors(const std::string& dataDir) {
  if (dataDir.empty()) return {};
  std::ifstream in(toPath(dataDir) / "memory.json", std::ios::binary);
  if (!in) return {};
  // One byte more than the limit is requested so that an oversized file shows itself: 1048576
  // bytes pass, 1048577 are refused.
  std::string data(kMemoryLimit + 1, '\0');
  in.read(data.data(), kMemoryLimit + 1);
  // A file shorter than the request sets eof and fail, which is the normal case here, so only
  // bad() counts as a read error.
  if (in.bad() || in.gcount() > kMemoryLimit) return {};
  data.resize(static_cast<std::size_t>(in.gcount()));
  auto doc = json::parse(data);
  if (!doc) return {};
  rememberedDoc mem;
  if (json::bind(*doc, mem).failed()) return {};
  return mem.Mirrors;
}

}  // namespace

bool realSleep(std::chrono::nanoseconds d, std::stop_token st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // The predicate is never true, so a spurious wake-up cannot shorten the wait, and wait_for
  // returns false on time-out and stop alike; the token tells them apart.
  return !cv.wait_for(lk, st, d, [] { return false; }) && !st.stop_requested();
}

Updater::Updater(Options o) : opt(std::move(o)) {}

std::unique_ptr<Updater> New(Options o) {
  // Has to precede the transport below, which is sized from it: Threads 0 becomes 4 and gives
  // NewTransport(12).
  if (o.Threads <= 0) o.Threads = 4;
  if (o.IdleTimeout <= std::chrono::nanoseconds::zero()) o.IdleTimeout = std::chrono::seconds(15);
  if (o.SaveEvery <= std::chrono::nanoseconds::zero()) o.SaveEvery = std::chrono::seconds(10);
  if (!o.Progress) o.Progress = [](const Progress&) {};
  if (!o.Sleep) o.Sleep = realSleep;
  if (!o.Client.transport) o.Client = http::Client{http::NewTransport(3 * o.Threads)};
  auto u = std::make_unique<Updater>(std::move(o));
  u->client = u->opt.Client;
  return u;
}

void Updater::SetPatch(bool patch) {
  opt.Patch = patch;
}

std::string Updater::modeName() const {
  return opt.Patch ? "patch" : "";
}

std::string normMirror(std::string_view url) {
  std::string s = toLower(trimSpace(url));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::vector<std::string> Updater::Mirrors() const {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  auto add = [&](const std::string& m) {
    std::string n = normMirror(m);
    if (std::find(seen.begin(), seen.end(), n) != seen.end()) return;
    seen.push_back(n);
    out.push_back(m);
  };
  // Configured mirrors are all kept as configured; remembered ones only when new.
  for (const auto& m : opt.Mirrors) {
    seen.push_back(normMirror(m));
    out.push_back(m);
  }
  for (const auto& m : rememberedMirrors(opt.MemoryDir)) add(m);
  return out;
}

std::vector<std::string> Updater::mirrorList() {
  {
    std::lock_guard lk(mu);
    if (!mirrors.empty()) return mirrors;
  }
  // memory.json is read outside the lock; the first list stored wins.
  std::vector<std::string> list = Mirrors();
  std::lock_guard lk(mu);
  // An empty list does not count as stored, so the next mirrorList call reads memory.json again.
  if (mirrors.empty()) mirrors = std::move(list);
  return mirrors;
}

std::vector<int> Updater::mirrorOrder() {
  std::lock_guard lk(mu);
  // A list of another length makes the old counts meaningless by index, so all start again from
  // zero.
  if (stats.size() != mirrors.size()) stats.assign(mirrors.size(), mirrorStat{});
  std::vector<int> order(mirrors.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Lower is better. A primary with one failure scores 0 and ties with an untouched mirror; with
  // one stall it scores 2 and falls behind a mirror that failed once. The stable sort leaves ties
  // in list order.
  auto score = [&](int i) {
    const auto& s = stats[static_cast<std::size_t>(i)];
    return 3 * s.stalls + s.fails - (static_cast<std::size_t>(i) == primary ? 1 : 0);
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return score(a) < score(b); });
  return order;
}

void Updater::noteMirror(std::size_t index, bool stalled) {
  std::lock_guard lk(mu);
  if (index >= stats.size()) return;
  if (stalled)
    ++stats[index].stalls;
  else
    ++stats[index].fails;
}

// The destination is part of the name so that one object going to two paths gets separate partial
// files.
std::string partID(const job& j) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : toLower(j.dest)) {
    h ^= c;
    h *= 16777619u;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "-%08x", h);
  return j.blob.Hash.substr(0, 32) + tail;
}

bool isChallenge(const http::Response& r) {
  if (r.header("cf-mitigated") == "challenge") return true;
  if (r.status() != 403 && r.status() != 503) return false;
  return toLower(r.header("Server")).find("cloudflare") != std::string::npos &&
         toLower(r.header("Content-Type")).find("text/html") != std::string::npos;
}

std::function<void()> ticker(std::function<void()> report) {
  struct State {
    std::mutex m;
    std::condition_variable_any cv;
    std::jthread thread;
  };
  auto s = std::make_shared<State>();
  s->thread = std::jthread([s = s.get(), report = std::move(report)](std::stop_token st) {
    std::unique_lock lk(s->m);
    while (!s->cv.wait_for(lk, st, std::chrono::milliseconds(150), [] { return false; })) {
      // wait_for returns false for a stop as well as for a time-out, so this test is what ends the
      // loop.
      if (st.stop_requested()) break;
      lk.unlock();
      report();
      lk.lock();
    }
    lk.unlock();
    report();
  });
  return [s] {
    // After the first call the thread is no longer joinable, which makes a repeated call do
    // nothing.
    if (s->thread.joinable()) {
      s->thread.request_stop();
      s->thread.join();
    }
  };
}

std::chrono::nanoseconds jitter(std::chrono::nanoseconds d) {
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> f(0.5, 1.5);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(d.count()) * f(rng)));
}

}  // namespace qv::updater
