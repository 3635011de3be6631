// The transfer engine against the standard tools on one loopback mirror: the same objects
// fetched by the engine (Threads 4: four workers for large objects, eight for small ones, as a
// plan download runs them), by curl --parallel --parallel-max 12, and by aria2c -j12 when it is
// installed. Runs alternate; each starts from an empty destination. The engine runs in a child
// process of its own so its peak resident memory is its own.
//
//   bench_transfer [--files N] [--mb M] [--rounds R] [--work DIR]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/manifest/hash.h"
#include "core/updater/updater.h"
#include "platform/memory.h"
#include "tools/mirror/mirror.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

// Written to list.txt as one whitespace-separated line and read back by the child with >>, so
// neither path nor hash may hold a space.
struct Object {
  std::string path;  // below the mirror base, also the destination's relative path
  std::int64_t size = 0;
  std::string hash;
};

constexpr std::int64_t kMiB = 1 << 20;

// Mixed sizes adding up to about total: 70% small (4-64 KiB), 20% medium (64 KiB-2 MiB), the
// rest large sharing what is left.
std::vector<std::int64_t> sizes(int files, std::int64_t total, std::mt19937_64& rng) {
  std::vector<std::int64_t> out;
  // Integer division rounds down and large takes the remainder: 500 files give 350, 100 and 50; 3
  // files give 2, 0 and 1. Any positive count therefore has at least one large object.
  int small = files * 7 / 10, medium = files * 2 / 10, large = files - small - medium;
  std::uniform_int_distribution<std::int64_t> s(4 << 10, 64 << 10), m(64 << 10, 2 * kMiB);
  std::int64_t used = 0;
  // emplace_back returns the new element, so the same statement stores the size and adds it up.
  for (int i = 0; i < small; ++i) used += out.emplace_back(s(rng));
  for (int i = 0; i < medium; ++i) used += out.emplace_back(m(rng));
  // When the small and medium objects already use up the total, the large ones still average about
  // 1 MiB each, so the sum can exceed what was asked for.
  std::int64_t left = std::max<std::int64_t>(total - used, large * kMiB);
  // Each large object gets 0.5 to 1.5 times the even share, so the sum only comes near the total.
  // At the 1 MiB floor an object can be as small as 512 KiB, and engineRun then puts it in its
  // small queue.
  std::uniform_real_distribution<double> spread(0.5, 1.5);
  for (int i = 0; i < large; ++i)
    out.push_back(static_cast<std::int64_t>(static_cast<double>(left) / large * spread(rng)));
  // Mixes the three groups, so the lists handed to the tools do not run from small to large.
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

std::vector<Object> generate(const fs::path& mirror, int files, std::int64_t total) {
  // The fixed seed gives the same sizes and contents on each run with the same arguments.
  std::mt19937_64 rng(42);
  std::vector<Object> out;
  std::string buf;
  int i = 0;
  for (std::int64_t size : sizes(files, total, rng)) {
    buf.resize(static_cast<std::size_t>(size));
    // Fills whole 8-byte words only. A size of 4099 gets 512 random words, and its last 3 bytes
    // keep what the buffer held; the hash is taken afterwards, so it covers them too.
    for (std::size_t k = 0; k + 8 <= buf.size(); k += 8) {
      std::uint64_t x = rng();
      std::memcpy(buf.data() + k, &x, 8);
    }
    Object o;
    o.size = size;
    o.hash = manifest::HashBytes(buf);
    // The running number keeps paths distinct even if two objects had the same content and so the
    // same hash.
    o.path = "objects/" + o.hash.substr(0, 2) + "/" + o.hash + "-" + std::to_string(i++) + ".bin";
    fs::create_directories((mirror / o.path).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server starts.
    std::ofstream(mirror / o.path, std::ios::binary).write(buf.data(), size);
    out.push_back(std::move(o));
  }
  return out;
}

// The child: fetches every object of the list with the engine and writes its peak memory.
int engineRun(const std::string& url, const fs::path& list, const fs::path& dest,
              const fs::path& result) {
  std::vector<Object> objs;
  std::ifstream in(list);
  Object o;
  while (in >> o.path >> o.size >> o.hash) objs.push_back(o);

  updater::Options opt;
  opt.Root = dest.string();
  opt.Mirrors = {url};
  opt.Threads = 4;
  // 3 * 4 = 12, one for each worker started below: four on the large queue and eight on the small
  // one.
  opt.Client = http::Client{http::NewTransport(3 * opt.Threads, nullptr)};
  auto u = updater::New(opt);
  updater::tracker tr;

  std::vector<updater::job> large, small;
  for (const auto& ob : objs) {
    updater::job j;
    j.blob.Path = ob.path;
    j.blob.Size = ob.size;
    j.blob.Hash = ob.hash;
    j.dest = (dest / ob.path).string();
    j.label = ob.path;
    j.tmpDir = (dest / ".launcher" / "tmp").string();
    (ob.size >= kMiB ? large : small).push_back(std::move(j));
  }
  std::atomic<bool> failed{false};
  // Workers share a queue through its atomic counter: each next++ hands out an index once, so no
  // job is fetched twice and the vector needs no lock as long as nobody resizes it. After a
  // failure the others finish the fetch they are in and stop at their next claim.
  auto work = [&](std::vector<updater::job>& q, std::atomic<std::size_t>& next) {
    for (;;) {
      std::size_t i = next++;
      if (i >= q.size() || failed) return;
      if (Error e = u->fetch({}, tr, q[i])) {
        std::cerr << "engine: " << e.message() << "\n";
        failed = true;
      }
    }
  };
  std::atomic<std::size_t> nl{0}, ns{0};
  {
    // The jthreads join when this block ends, so the peak memory and the failed flag are read only
    // after the last fetch.
    std::vector<std::jthread> workers;
    for (int i = 0; i < opt.Threads; ++i) workers.emplace_back([&] { work(large, nl); });
    for (int i = 0; i < 2 * opt.Threads; ++i) workers.emplace_back([&] { work(small, ns); });
  }
  std::ofstream(result) << platform::peakResidentBytes() << "\n";
  return failed ? 1 : 0;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Compares sizes only, not contents. A missing file sets ec and so counts as a mismatch; extra
// files in dest, such as the engine's .launcher folder, are ignored.
bool sizesMatch(const fs::path& dest, const std::vector<Object>& objs) {
  for (const auto& o : objs) {
    std::error_code ec;
    if (static_cast<std::int64_t>(fs::file_size(dest / o.path, ec)) != o.size || ec) return false;
  }
  return true;
}

// Single quotes keep the shell from splitting a path at spaces or expanding characters in it.
std::string quote(const std::string& s) {
  return "'" + s + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The engine's command line below starts this same program with this flag, then the URL, the
  // object list, the destination and the file for the peak memory. It must be tested before the
  // options, which would reject it as unknown.
  if (args.size() == 5 && args[0] == "--engine-run")
    return engineRun(args[1], args[2], args[3], args[4]);

  int files = 500, rounds = 5;
  std::int64_t mb = 500;
  fs::path work = fs::temp_directory_path() / "qv-bench-transfer";
  // Options come in name and value pairs. A lone last argument never enters the loop and is caught
  // by the odd count check after it.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--files")
      files = std::stoi(args[i + 1]);
    else if (args[i] == "--mb")
      mb = std::stoll(args[i + 1]);
    else if (args[i] == "--rounds")
      rounds = std::stoi(args[i + 1]);
    else if (args[i] == "--work")
      work = args[i + 1];
    else {
      std::cerr << "usage: bench_transfer [--files N] [--mb M] [--rounds R] [--work DIR]\n";
      return 2;
    }
  }
  if (args.size() % 2) {
    std::cerr << "usage: bench_transfer [--files N] [--mb M] [--rounds R] [--work DIR]\n";
    return 2;
  }

  // The work folder is wiped here and again after a successful run, so --work must name a folder
  // kept for this benchmark.
  fs::remove_all(work);
  fs::create_directories(work / "mirror");
  std::cerr << "generating " << files << " objects, about " << mb << " MiB\n";
  auto objs = generate(work / "mirror", files, mb * kMiB);
  std::int64_t bytes = 0;
  // The real sum, since generate only comes near the requested size; the throughput figures are
  // based on it.
  for (const auto& o : objs) bytes += o.size;

  mirror::Server server(work / "mirror");
  if (Error e = server.start()) {
    std::cerr << e.message() << "\n";
    return 1;
  }
  std::string url = server.url();
  {
    // All three lists name the same objects in the same order. The block closes the streams, which
    // flushes them before a tool reads its list.
    std::ofstream list(work / "list.txt"), curl(work / "curl.cfg"), aria(work / "aria2.txt");
    for (const auto& o : objs) {
      list << o.path << " " << o.size << " " << o.hash << "\n";
      curl << "url = \"" << url << "/" << o.path << "\"\noutput = \""
           << (work / "dest" / o.path).string() << "\"\n";
      // The indented line is an aria2 option for the URL above it; out is relative to the folder
      // given with -d, while curl gets the destination folder in each output path.
      aria << url << "/" << o.path << "\n  out=" << o.path << "\n";
    }
  }
  bool haveAria = std::system("command -v aria2c >/dev/null 2>&1") == 0;

  struct Tool {
    std::string name, cmd;
    std::vector<double> times = {};
  };
  fs::path dest = work / "dest";
  // The order matters: the ratios at the end take index 0 as the engine, 1 as curl and 2 as
  // aria2c.
  std::vector<Tool> tools = {
      {"engine (Threads 4)", quote(fs::absolute(argv[0]).string()) + " --engine-run " + quote(url) +
                                 " " + quote((work / "list.txt").string()) + " " +
                                 quote(dest.string()) + " " + quote((work / "rss.txt").string())},
      {"curl --parallel --parallel-max 12",
       "curl --parallel --parallel-max 12 --noproxy '*' -s -S --fail --create-dirs -K " +
           quote((work / "curl.cfg").string())},
  };
  if (haveAria)
    tools.push_back({"aria2c -j12",
                     "aria2c -j12 -x1 -s1 --no-conf --no-netrc --all-proxy='' -q "
                     "--allow-overwrite=true --auto-file-renaming=false --file-allocation=none "
                     "--summary-interval=0 -d " +
                         quote(dest.string()) + " -i " + quote((work / "aria2.txt").string())});

  std::int64_t peak = 0;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < tools.size(); ++k) {
      // With three tools, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0, so no tool has the same
      // place in each round.
      Tool& t = tools[(k + static_cast<std::size_t>(r)) % tools.size()];  // alternate the order
      fs::remove_all(dest);
      fs::create_directories(dest);
      // Clearing the destination stays outside the measured time; starting the shell and the
      // tool's process is inside it for all tools alike.
      auto start = std::chrono::steady_clock::now();
      int rc = std::system(t.cmd.c_str());
      double s = seconds(std::chrono::steady_clock::now() - start);
      // Checked after the clock has stopped. One failed or incomplete run ends the benchmark, as
      // its time would not be comparable, and leaves the work folder in place.
      if (rc != 0 || !sizesMatch(dest, objs)) {
        std::cerr << t.name << " failed (status " << rc << ")\n";
        return 1;
      }
      // Each child overwrites rss.txt, so it is read right after the engine's run; the report
      // shows the highest value of all rounds.
      if (t.name.starts_with("engine")) {
        std::int64_t rss = 0;
        std::ifstream(work / "rss.txt") >> rss;
        peak = std::max(peak, rss);
      }
      t.times.push_back(s);
      std::cerr << "round " << r + 1 << ": " << t.name << " " << s << " s\n";
    }
  }
  server.stop();
  fs::remove_all(work);

  double engine = median(tools[0].times), curl = median(tools[1].times);
  std::printf("%d objects, %.1f MiB, %d rounds, loopback mirror, %u logical processors\n\n", files,
              static_cast<double>(bytes) / kMiB, rounds, std::thread::hardware_concurrency());
  std::printf("| tool | median time (s) | throughput (MiB/s) |\n|---|---|---|\n");
  for (const auto& t : tools) {
    double m = median(t.times);
    std::printf("| %s | %.2f | %.0f |\n", t.name.c_str(), m, static_cast<double>(bytes) / kMiB / m);
  }
  // Below 1 means the engine's median was faster than curl's.
  std::printf("\nengine / curl median time ratio: %.2f\n", engine / curl);
  if (haveAria)
    std::printf("engine / aria2c median time ratio: %.2f\n", engine / median(tools[2].times));
  std::printf("engine peak RSS: %.1f MiB\n", static_cast<double>(peak) / kMiB);
  return 0;
}
