// The scan, plan and apply of the update engine against the standard tools, side by side:
//
//   bench_engine hash  [--mb M] [--rounds R]    hashAll over M MiB of cached files against
//                                               openssl dgst -sha256, two-way parallel
//   bench_engine plan  [--files N] [--rounds R] Plan of an unchanged N-file folder with a
//                                               complete trusted state against find -printf
//   bench_engine apply [--files N] [--mb M] [--rounds R]
//                                               Plan and Apply of an N-file, M MiB release from a
//                                               loopback mirror into an empty folder against
//                                               curl --parallel fetching the same objects
//
// [--work DIR] picks the scratch folder (default: the system's temporary folder). The tools take
// turns; each table gives the median. The apply runs in a child process so that its peak
// resident memory is its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/strings.h"
#include "core/manifest/blob.h"
#include "core/manifest/hash.h"
#include "core/manifest/path.h"
#include "core/updater/plan.h"
#include "core/updater/state.h"
#include "core/updater/updater.h"
#include "platform/fileinfo.h"
#include "platform/memory.h"
#include "tools/mirror/mirror.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
const std::string kServer = "bench";

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string quote(const std::string& s) {
  return "'" + s + "'";
}

template <class F>
double timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return seconds(std::chrono::steady_clock::now() - start);
}

double timedShell(const std::string& cmd) {
  int rc = 0;
  double s = timed([&] { rc = std::system(cmd.c_str()); });
  if (rc != 0) {
    std::cerr << "failed (status " << rc << "): " << cmd << "\n";
    std::exit(1);
  }
  return s;
}

void fill(std::string& buf, std::mt19937_64& rng) {
  for (std::size_t k = 0; k + 8 <= buf.size(); k += 8) {
    std::uint64_t x = rng();
    std::memcpy(buf.data() + k, &x, 8);
  }
}

// Writes the files (content from rng) and returns their list entries.
std::vector<manifest::File> writeTree(const fs::path& root, const std::vector<std::int64_t>& sizes,
                                      std::mt19937_64& rng, const fs::path& objects = {}) {
  std::vector<manifest::File> out;
  std::string buf;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    buf.resize(static_cast<std::size_t>(sizes[i]));
    fill(buf, rng);
    char name[64];
    std::snprintf(name, sizeof name, "d%03zu/f%06zu.bin", i % 100, i);
    manifest::File f;
    f.Path = name;
    f.Size = sizes[i];
    f.Hash = manifest::HashBytes(buf);
    fs::path p = objects.empty() ? root / f.Path : objects / manifest::ObjectName(f.Hash);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
    out.push_back(std::move(f));
  }
  return out;
}

struct Args {
  int files = 0, rounds = 0;
  std::int64_t mb = 0;
  fs::path work;
};

// ---- hash ----

int benchHash(const Args& a) {
  const fs::path dir = a.work / "hash";
  fs::remove_all(dir);
  // A game's mix: most bytes in large archives, most files small.
  std::mt19937_64 rng(7);
  std::vector<std::int64_t> sizes;
  std::int64_t total = a.mb * kMiB, used = 0;
  std::uniform_int_distribution<std::int64_t> small(4 << 10, 512 << 10);
  while (used < total / 5) used += sizes.emplace_back(small(rng));
  while (used < total) used += sizes.emplace_back(std::min<std::int64_t>(24 * kMiB, total - used));
  std::cerr << "writing " << sizes.size() << " files, " << used / kMiB << " MiB\n";
  auto files = writeTree(dir, sizes, rng);
  {
    std::ofstream names(a.work / "hash-files.txt");
    for (const auto& f : files) names << (dir / f.Path).string() << "\n";
  }

  updater::Options o;
  o.Root = dir.string();
  auto u = updater::New(o);
  const bool hdd = updater::IsHDD(dir);
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  std::string workers =
      hdd ? "1 large + 2 small (rotating disk)"
          : std::to_string(std::clamp(cpus, 1, 8)) + " + " + std::to_string(std::clamp(cpus, 1, 8));
  const std::string openssl = "xargs -P2 -n 32 -d '\\n' openssl dgst -sha256 < " +
                              quote((a.work / "hash-files.txt").string()) + " > /dev/null";
  timedShell(openssl);  // every file in the page cache before the first timed run

  std::vector<double> engine, ssl;
  for (int r = 0; r < a.rounds; ++r) {
    auto runEngine = [&] {
      double s = timed([&] {
        auto bad = u->hashAll({}, files, used);
        if (!bad || !bad->empty()) {
          std::cerr << "engine: wrong hashes\n";
          std::exit(1);
        }
      });
      engine.push_back(s);
      std::cerr << "round " << r + 1 << ": engine " << s << " s\n";
    };
    auto runSsl = [&] {
      double s = timedShell(openssl);
      ssl.push_back(s);
      std::cerr << "round " << r + 1 << ": openssl " << s << " s\n";
    };
    if (r % 2) {
      runSsl();
      runEngine();
    } else {
      runEngine();
      runSsl();
    }
  }
  fs::remove_all(dir);
  double e = median(engine), s = median(ssl);
  std::printf(
      "%zu files, %.0f MiB in the page cache, %d rounds, %d logical processors, "
      "engine workers %s\n\n",
      files.size(), static_cast<double>(used) / kMiB, a.rounds, cpus, workers.c_str());
  std::printf("| tool | median time (s) | throughput (MiB/s) |\n|---|---|---|\n");
  std::printf("| engine hashAll | %.2f | %.0f |\n", e, static_cast<double>(used) / kMiB / e);
  std::printf("| openssl dgst -sha256, xargs -P2 | %.2f | %.0f |\n", s,
              static_cast<double>(used) / kMiB / s);
  std::printf("\nengine throughput / openssl throughput: %.2f\n", s / e);
  return 0;
}

// ---- plan ----

int benchPlan(const Args& a) {
  const fs::path game = a.work / "plan-game", data = a.work / "plan-data";
  fs::remove_all(game);
  fs::remove_all(data);
  std::cerr << "writing " << a.files << " files\n";
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> size(16, 2048);
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < a.files; ++i) sizes.push_back(size(rng));
  manifest::List list{manifest::kListFormat, writeTree(game, sizes, rng), {}};
  manifest::Body body;
  body.ID = kServer;
  body.Seq = 1;
  body.Version = "1";

  // The state a finished install leaves behind.
  updater::state s;
  s.ID = kServer;
  s.Seq = 1;
  s.Version = "1";
  s.Complete = true;
  for (const auto& f : list.Files) {
    std::error_code ec;
    auto info = platform::fileInfo(manifest::Join(game, f.Path), ec);
    s.Files[toLower(f.Path)] = {info.size, info.modNs, f.Hash};
    s.Managed.push_back(f.Path);
  }
  if (Error e = updater::saveStateFile(updater::StateDir(data, game), updater::encodeState(s))) {
    std::cerr << e.message() << "\n";
    return 1;
  }
  std::error_code ec;
  auto stateBytes = fs::file_size(updater::StateDir(data, game) / "state.json", ec);

  const std::string find =
      "find " + quote(game.string()) + " -type f -printf '%s %T@\\n' > /dev/null";
  timedShell(find);  // warm the inode cache
  std::vector<double> engine, found;
  for (int r = 0; r < a.rounds; ++r) {
    auto runEngine = [&] {
      updater::Options o;
      o.Root = game.string();
      o.MemoryDir = data.string();
      o.ServerID = kServer;
      auto u = updater::New(o);
      Result<updater::Plan> p;
      double t = timed([&] { p = u->Plan({}, body, list, false); });
      if (!p || !p->Empty()) {
        std::cerr << "engine: the plan is not empty\n";
        std::exit(1);
      }
      engine.push_back(t);
      std::cerr << "round " << r + 1 << ": engine " << t << " s\n";
    };
    auto runFind = [&] {
      double t = timedShell(find);
      found.push_back(t);
      std::cerr << "round " << r + 1 << ": find " << t << " s\n";
    };
    if (r % 2) {
      runFind();
      runEngine();
    } else {
      runEngine();
      runFind();
    }
  }
  fs::remove_all(game);
  fs::remove_all(data);
  double e = median(engine), f = median(found);
  std::printf("%d files, state.json %.1f MiB, %d rounds\n\n", a.files,
              static_cast<double>(stateBytes) / kMiB, a.rounds);
  std::printf("| tool | median time (s) |\n|---|---|\n");
  std::printf("| engine Plan (unchanged, trusted) | %.3f |\n", e);
  std::printf("| find -type f -printf '%%s %%T@\\n' | %.3f |\n", f);
  std::printf("\nengine / find time ratio: %.2f\n", e / f);
  return 0;
}

// ---- apply ----

// The child: plans and applies the list into an empty game folder and writes its peak memory.
int applyRun(const std::string& url, const fs::path& listFile, const fs::path& game,
             const fs::path& data, const fs::path& result) {
  manifest::List list{manifest::kListFormat, {}, {}};
  std::ifstream in(listFile);
  manifest::File f;
  while (in >> f.Path >> f.Size >> f.Hash) list.Files.push_back(f);
  manifest::Body body;
  body.ID = kServer;
  body.Seq = 1;
  updater::Options o;
  o.Root = game.string();
  o.MemoryDir = data.string();
  o.ServerID = kServer;
  o.Mirrors = {url};
  auto u = updater::New(o);
  auto p = u->Plan({}, body, list, false);
  if (!p) {
    std::cerr << "plan: " << p.error().message() << "\n";
    return 1;
  }
  if (Error e = u->Apply({}, *p)) {
    std::cerr << "apply: " << e.message() << "\n";
    return 1;
  }
  std::ofstream(result) << platform::peakResidentBytes() << "\n";
  return 0;
}

int benchApply(const Args& a, const char* self) {
  const fs::path mirrorDir = a.work / "apply-mirror", game = a.work / "apply-game",
                 data = a.work / "apply-data", dest = a.work / "apply-curl";
  fs::remove_all(mirrorDir);
  // 70% small (4-64 KiB), 20% medium (64 KiB-2 MiB), the rest large sharing what is left.
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> sizes;
  int small = a.files * 7 / 10, medium = a.files * 2 / 10, large = a.files - small - medium;
  std::uniform_int_distribution<std::int64_t> s(4 << 10, 64 << 10), m(64 << 10, 2 * kMiB);
  std::int64_t used = 0;
  for (int i = 0; i < small; ++i) used += sizes.emplace_back(s(rng));
  for (int i = 0; i < medium; ++i) used += sizes.emplace_back(m(rng));
  std::int64_t left = std::max<std::int64_t>(a.mb * kMiB - used, large * kMiB);
  for (int i = 0; i < large; ++i) used += sizes.emplace_back(left / large);
  std::shuffle(sizes.begin(), sizes.end(), rng);
  std::cerr << "writing " << sizes.size() << " objects, " << used / kMiB << " MiB\n";
  auto files = writeTree({}, sizes, rng, mirrorDir);

  mirror::Server server(mirrorDir);
  if (Error e = server.start()) {
    std::cerr << e.message() << "\n";
    return 1;
  }
  const std::string url = server.url();
  {
    std::ofstream list(a.work / "apply-list.txt"), curl(a.work / "apply-curl.cfg");
    for (const auto& f : files) {
      list << f.Path << " " << f.Size << " " << f.Hash << "\n";
      curl << "url = \"" << url << "/" << f.Blob().Path << "\"\noutput = \""
           << (dest / f.Path).string() << "\"\n";
    }
  }
  const std::string engineCmd = quote(fs::absolute(self).string()) + " --apply-run " + quote(url) +
                                " " + quote((a.work / "apply-list.txt").string()) + " " +
                                quote(game.string()) + " " + quote(data.string()) + " " +
                                quote((a.work / "apply-rss.txt").string());
  const std::string curlCmd =
      "curl --parallel --parallel-max 12 --noproxy '*' -s -S --fail --create-dirs -K " +
      quote((a.work / "apply-curl.cfg").string());

  std::vector<double> engine, curl;
  std::int64_t peak = 0;
  for (int r = 0; r < a.rounds; ++r) {
    auto runEngine = [&] {
      fs::remove_all(game);
      fs::remove_all(data);
      double t = timedShell(engineCmd);
      std::int64_t rss = 0;
      std::ifstream(a.work / "apply-rss.txt") >> rss;
      peak = std::max(peak, rss);
      engine.push_back(t);
      std::cerr << "round " << r + 1 << ": engine " << t << " s\n";
    };
    auto runCurl = [&] {
      fs::remove_all(dest);
      double t = timedShell(curlCmd);
      curl.push_back(t);
      std::cerr << "round " << r + 1 << ": curl " << t << " s\n";
    };
    if (r % 2) {
      runCurl();
      runEngine();
    } else {
      runEngine();
      runCurl();
    }
  }
  server.stop();
  for (const auto& p : {mirrorDir, game, data, dest}) fs::remove_all(p);
  double e = median(engine), c = median(curl);
  std::printf("%zu files, %.1f MiB, %d rounds, loopback mirror, %u logical processors\n\n",
              files.size(), static_cast<double>(used) / kMiB, a.rounds,
              std::thread::hardware_concurrency());
  std::printf("| tool | median time (s) | throughput (MiB/s) |\n|---|---|---|\n");
  std::printf("| engine Plan + Apply (Threads 4) | %.2f | %.0f |\n", e,
              static_cast<double>(used) / kMiB / e);
  std::printf("| curl --parallel --parallel-max 12 | %.2f | %.0f |\n", c,
              static_cast<double>(used) / kMiB / c);
  std::printf("\nengine / curl median time ratio: %.2f\n", e / c);
  std::printf("engine peak RSS: %.1f MiB\n", static_cast<double>(peak) / kMiB);
  return 0;
}

int usage() {
  std::cerr << "usage: bench_engine hash|plan|apply [--files N] [--mb M] [--rounds R] "
               "[--work DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "--apply-run")
    return applyRun(args[1], args[2], args[3], args[4], args[5]);
  if (args.empty() || args.size() % 2 == 0) return usage();
  const std::string mode = args[0];
  Args a;
  a.work = fs::temp_directory_path() / "qv-bench-engine";
  if (mode == "hash") {
    a.mb = 2048;
    a.rounds = 3;
  } else if (mode == "plan") {
    a.files = 100000;
    a.rounds = 5;
  } else if (mode == "apply") {
    a.files = 2000;
    a.mb = 1024;
    a.rounds = 3;
  } else {
    return usage();
  }
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--files")
      a.files = std::stoi(args[i + 1]);
    else if (args[i] == "--mb")
      a.mb = std::stoll(args[i + 1]);
    else if (args[i] == "--rounds")
      a.rounds = std::stoi(args[i + 1]);
    else if (args[i] == "--work")
      a.work = args[i + 1];
    else
      return usage();
  }
  fs::create_directories(a.work);
  if (mode == "hash") return benchHash(a);
  if (mode == "plan") return benchPlan(a);
  return benchApply(a, argv[0]);
}
