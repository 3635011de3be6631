// The scan, plan and apply of the update engine against the standard tools, side by side:
//
//   bench_engine hash  [--mb M] [--rounds R] [--cold]
//                                               hashAll over M MiB of files against openssl dgst
//                                               -sha256, two-way parallel; the files in memory,
//                                               or with --cold dropped from it before every run
//   bench_engine plan  [--files N] [--rounds R] [--keep]
//                                               Plan of an unchanged N-file folder with a
//                                               complete trusted state against find -printf;
//                                               --keep leaves the folder for the next --keep run
//   bench_engine apply [--files N] [--mb M] [--rounds R]
//                                               Plan and Apply of an N-file, M MiB release from a
//                                               loopback mirror into an empty folder against
//                                               curl --parallel fetching the same objects, alone
//                                               and followed by sha256sum -c over what it fetched
//
// [--work DIR] picks the scratch folder (default: the system's temporary folder); QV_BENCH_WRAP
// is put before the engine's child process (a profiler, for example). The tools take
// turns; each table gives the median. The plan and the apply run in a child process so that
// peak resident memory and processor time are their own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "platform/volume.h"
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

// The command line of the engine's child process.
std::string childCommand(const char* self, const std::vector<std::string>& args) {
  const char* wrap = std::getenv("QV_BENCH_WRAP");
  std::string cmd = wrap ? std::string(wrap) + " " : std::string();
  cmd += quote(fs::absolute(self).string());
  for (const auto& a : args) cmd += " " + quote(a);
  return cmd;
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

// Writes the files (content from rng) and returns their list entries, sorted by path as a
// release's list is.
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
  std::sort(out.begin(), out.end(),
            [](const manifest::File& a, const manifest::File& b) { return a.Path < b.Path; });
  return out;
}

struct Args {
  int files = 0, rounds = 0;
  std::int64_t mb = 0;
  fs::path work;
  bool cold = false;
  bool keep = false;
};

double mib(std::int64_t bytes) {
  return static_cast<double>(bytes) / kMiB;
}

// What a child run of the engine reports: seconds (of the timed part), peak resident bytes and
// processor seconds, on one line.
struct ChildReport {
  double seconds = 0;
  std::int64_t peak = 0;
  double cpu = 0;
};

void writeReport(const fs::path& p, double seconds, double cpu) {
  std::ofstream(p) << seconds << " " << platform::peakResidentBytes() << " " << cpu << "\n";
}

ChildReport readReport(const fs::path& p) {
  ChildReport r;
  std::ifstream(p) >> r.seconds >> r.peak >> r.cpu;
  return r;
}

// The list as the children read it: one "path size hash" line per file.
void writeList(const fs::path& p, const std::vector<manifest::File>& files) {
  std::ofstream out(p);
  for (const auto& f : files) out << f.Path << " " << f.Size << " " << f.Hash << "\n";
}

manifest::List readList(const fs::path& p) {
  manifest::List list{manifest::kListFormat, {}, {}};
  std::ifstream in(p);
  manifest::File f;
  while (in >> f.Path >> f.Size >> f.Hash) list.Files.push_back(f);
  return list;
}

std::int64_t stateFileSize(const fs::path& data, const fs::path& game) {
  std::error_code ec;
  auto n = fs::file_size(updater::StateDir(data, game) / "state.json", ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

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
  const std::string each = std::to_string(std::clamp(cpus, 1, 8));
  const std::string workers =
      each + " + " + each +
      (hdd ? " (rotating disk: files not in memory one large and two small at a time)" : "");
  const std::string openssl = "xargs -P2 -n 32 -d '\\n' openssl dgst -sha256 < " +
                              quote((a.work / "hash-files.txt").string()) + " > /dev/null";
  // Cached: every file in memory before the first timed run. Cold: out of it before every run.
  auto prepare = [&] {
    if (!a.cold) return;
    for (const auto& f : files)
      if (!platform::dropFromMemory(dir / f.Path)) {
        std::cerr << "cannot drop " << f.Path << " from memory\n";
        std::exit(1);
      }
  };
  if (!a.cold) timedShell(openssl);
  int resident = 0;
  for (const auto& f : files) resident += platform::inMemory(dir / f.Path);
  prepare();
  int residentAfter = 0;
  for (const auto& f : files) residentAfter += platform::inMemory(dir / f.Path);

  std::vector<double> engine, ssl, cpu;
  for (int r = 0; r < a.rounds; ++r) {
    auto runEngine = [&] {
      prepare();
      double before = platform::processorSeconds();
      double s = timed([&] {
        auto bad = u->hashAll({}, files, used);
        if (!bad || !bad->empty()) {
          std::cerr << "engine: wrong hashes\n";
          std::exit(1);
        }
      });
      cpu.push_back(platform::processorSeconds() - before);
      engine.push_back(s);
      std::cerr << "round " << r + 1 << ": engine " << s << " s\n";
    };
    auto runSsl = [&] {
      prepare();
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
      "%zu files, %.0f MiB, %s (%d of them in memory before the runs, %d after preparing), "
      "%d rounds, %d logical processors, engine workers %s\n\n",
      files.size(), mib(used), a.cold ? "dropped from memory before every run" : "in memory",
      resident, residentAfter, a.rounds, cpus, workers.c_str());
  std::printf("| tool | median time (s) | throughput (MiB/s) |\n|---|---|---|\n");
  std::printf("| engine hashAll | %.2f | %.0f |\n", e, mib(used) / e);
  std::printf("| openssl dgst -sha256, xargs -P2 | %.2f | %.0f |\n", s, mib(used) / s);
  std::printf("\nengine throughput / openssl throughput: %.2f\n", s / e);
  std::printf("engine processor time (median): %.2f s\n", median(cpu));
  return 0;
}

// ---- plan ----

// The child: plans the list against the folder and reports the plan's own time.
int planRun(const fs::path& listFile, const fs::path& game, const fs::path& data,
            const fs::path& result) {
  manifest::List list = readList(listFile);
  manifest::Body body;
  body.ID = kServer;
  body.Seq = 1;
  body.Version = "1";
  updater::Options o;
  o.Root = game.string();
  o.MemoryDir = data.string();
  o.ServerID = kServer;
  auto u = updater::New(o);
  Result<updater::Plan> p;
  const double before = platform::processorSeconds();
  double t = timed([&] { p = u->Plan({}, body, std::move(list), false); });
  const double cpu = platform::processorSeconds() - before;
  if (!p || !p->Empty()) {
    std::cerr << "engine: the plan is not empty\n";
    return 1;
  }
  writeReport(result, t, cpu);
  return 0;
}

int benchPlan(const Args& a, const char* self) {
  const fs::path game = a.work / "plan-game", data = a.work / "plan-data";
  const fs::path listFile = a.work / "plan-list.txt";
  // --keep leaves the folder for the next run with --keep and as many files, which skips writing.
  const fs::path ready = a.work / ("plan-ready-" + std::to_string(a.files));
  const bool reuse = a.keep && fs::exists(ready);
  if (!reuse) {
    fs::remove_all(ready);
    fs::remove_all(game);
    fs::remove_all(data);
    std::cerr << "writing " << a.files << " files\n";
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::int64_t> size(16, 2048);
    std::vector<std::int64_t> sizes;
    for (int i = 0; i < a.files; ++i) sizes.push_back(size(rng));
    auto files = writeTree(game, sizes, rng);
    writeList(listFile, files);
    // The state a finished install leaves behind.
    updater::state s;
    s.ID = kServer;
    s.Seq = 1;
    s.Version = "1";
    s.Complete = true;
    for (const auto& f : files) {
      std::error_code ec;
      auto info = platform::fileInfo(manifest::Join(game, f.Path), ec);
      s.Files[toLower(f.Path)] = {info.size, info.modNs, f.Hash};
      s.Managed.push_back(f.Path);
    }
    if (Error e = updater::saveStateFile(updater::StateDir(data, game), updater::encodeState(s))) {
      std::cerr << e.message() << "\n";
      return 1;
    }
    if (a.keep) std::ofstream(ready).close();
  }
  const std::int64_t stateBytes = stateFileSize(data, game);

  const std::string find =
      "find " + quote(game.string()) + " -type f -printf '%s %T@\\n' > /dev/null";
  const fs::path result = a.work / "plan-result.txt";
  const std::string engineCmd = childCommand(
      self, {"--plan-run", listFile.string(), game.string(), data.string(), result.string()});
  timedShell(find);  // warm the inode cache
  std::vector<double> engine, found, cpu;
  std::int64_t peak = 0;
  for (int r = 0; r < a.rounds; ++r) {
    auto runEngine = [&] {
      timedShell(engineCmd);
      ChildReport rep = readReport(result);
      peak = std::max(peak, rep.peak);
      engine.push_back(rep.seconds);
      cpu.push_back(rep.cpu);
      std::cerr << "round " << r + 1 << ": engine " << rep.seconds << " s\n";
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
  if (stateFileSize(data, game) != stateBytes) std::cerr << "note: the plan rewrote the state\n";
  if (!a.keep) {
    fs::remove_all(game);
    fs::remove_all(data);
  }
  double e = median(engine), f = median(found);
  std::printf("%d files, state.json %.1f MiB, %d rounds\n\n", a.files, mib(stateBytes), a.rounds);
  std::printf("| tool | median time (s) |\n|---|---|\n");
  std::printf("| engine Plan (unchanged, trusted) | %.3f |\n", e);
  std::printf("| find -type f -printf '%%s %%T@\\n' | %.3f |\n", f);
  std::printf("\nengine / find time ratio: %.2f\n", e / f);
  std::printf(
      "engine Plan: processor time %.2f s (median); its child process, list loaded: peak RSS "
      "%.1f MiB\n",
      median(cpu), mib(peak));
  return 0;
}

// ---- apply ----

// The child: plans and applies the list into an empty game folder and reports its peak memory.
int applyRun(const std::string& url, const fs::path& listFile, const fs::path& game,
             const fs::path& data, const fs::path& result) {
  manifest::List list = readList(listFile);
  manifest::Body body;
  body.ID = kServer;
  body.Seq = 1;
  updater::Options o;
  o.Root = game.string();
  o.MemoryDir = data.string();
  o.ServerID = kServer;
  o.Mirrors = {url};
  auto u = updater::New(o);
  auto p = u->Plan({}, body, std::move(list), false);
  if (!p) {
    std::cerr << "plan: " << p.error().message() << "\n";
    return 1;
  }
  if (Error e = u->Apply({}, *p)) {
    std::cerr << "apply: " << e.message() << "\n";
    return 1;
  }
  writeReport(result, 0, platform::processorSeconds());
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
  const fs::path listFile = a.work / "apply-list.txt", sums = a.work / "apply-sums.txt";
  writeList(listFile, files);
  {
    std::ofstream curl(a.work / "apply-curl.cfg"), sum(sums);
    for (const auto& f : files) {
      curl << "url = \"" << url << "/" << f.Blob().Path << "\"\noutput = \""
           << (dest / f.Path).string() << "\"\n";
      sum << f.Hash << "  " << f.Path << "\n";
    }
  }
  const fs::path result = a.work / "apply-result.txt";
  const std::string engineCmd = childCommand(
      self, {"--apply-run", url, listFile.string(), game.string(), data.string(), result.string()});
  const std::string curlCmd =
      "curl --parallel --parallel-max 12 --noproxy '*' -s -S --fail --create-dirs -K " +
      quote((a.work / "apply-curl.cfg").string());
  // What a user runs for the same guarantee: the transfer, then every file checked.
  const std::string checkedCmd = curlCmd + " && cd " + quote(dest.string()) +
                                 " && sha256sum -c --quiet " + quote(sums.string());

  std::vector<double> engine, curl, checked, cpu;
  std::int64_t peak = 0, stateBytes = 0;
  for (int r = 0; r < a.rounds; ++r) {
    auto runEngine = [&] {
      fs::remove_all(game);
      fs::remove_all(data);
      double t = timedShell(engineCmd);
      ChildReport rep = readReport(result);
      peak = std::max(peak, rep.peak);
      cpu.push_back(rep.cpu);
      stateBytes = stateFileSize(data, game);
      engine.push_back(t);
      std::cerr << "round " << r + 1 << ": engine " << t << " s\n";
    };
    auto runCurl = [&](const std::string& cmd, std::vector<double>& into, const char* name) {
      fs::remove_all(dest);
      double t = timedShell(cmd);
      into.push_back(t);
      std::cerr << "round " << r + 1 << ": " << name << " " << t << " s\n";
    };
    // The order turns every round, so no tool always follows the same one.
    std::vector<std::function<void()>> turn = {
        runEngine, [&] { runCurl(curlCmd, curl, "curl"); },
        [&] { runCurl(checkedCmd, checked, "curl + sha256sum -c"); }};
    std::rotate(turn.begin(), turn.begin() + r % 3, turn.end());
    for (auto& run : turn) run();
  }
  server.stop();
  for (const auto& p : {mirrorDir, game, data, dest}) fs::remove_all(p);
  double e = median(engine), c = median(curl), k = median(checked);
  std::printf("%zu files, %.1f MiB, %d rounds, loopback mirror, %u logical processors\n\n",
              files.size(), mib(used), a.rounds, std::thread::hardware_concurrency());
  std::printf("| tool | median time (s) | throughput (MiB/s) |\n|---|---|---|\n");
  std::printf("| engine Plan + Apply (Threads 4) | %.2f | %.0f |\n", e, mib(used) / e);
  std::printf("| curl --parallel --parallel-max 12 | %.2f | %.0f |\n", c, mib(used) / c);
  std::printf("| curl as above, then sha256sum -c | %.2f | %.0f |\n", k, mib(used) / k);
  std::printf("\nengine / curl median time ratio: %.2f\n", e / c);
  std::printf("engine / (curl + sha256sum -c) median time ratio: %.2f\n", e / k);
  std::printf("engine peak RSS: %.1f MiB, processor time %.2f s (median), state.json %.1f KiB\n",
              mib(peak), median(cpu), static_cast<double>(stateBytes) / 1024);
  return 0;
}

int usage() {
  std::cerr << "usage: bench_engine hash|plan|apply [--files N] [--mb M] [--rounds R] "
               "[--work DIR] [--cold (hash)] [--keep (plan)]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "--apply-run")
    return applyRun(args[1], args[2], args[3], args[4], args[5]);
  if (args.size() == 5 && args[0] == "--plan-run")
    return planRun(args[1], args[2], args[3], args[4]);
  if (args.empty()) return usage();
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
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if ((args[i] == "--cold" && mode == "hash") || (args[i] == "--keep" && mode == "plan")) {
      (args[i] == "--cold" ? a.cold : a.keep) = true;
      --i;  // takes no value
      continue;
    }
    if (i + 1 >= args.size()) return usage();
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
  if (mode == "plan") return benchPlan(a, argv[0]);
  return benchApply(a, argv[0]);
}
