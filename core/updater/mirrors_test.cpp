/*
 * Checks how an updater chooses and orders its mirrors without fetching anything. Configured
 * addresses come first and remembered ones follow, compared in a normalised form. noteMirror then
 * adds penalties that mirrorOrder sorts by, with a small advantage for the primary. The last test
 * covers partID, which names download files so that jobs for different destinations stay apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/updater/updater.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Updater> make(std::vector<std::string> mirrors, std::string memory = "") {
  Options o;
  o.Mirrors = std::move(mirrors);
  o.MemoryDir = std::move(memory);
  o.Client = http::Client{http::NewTransport(3, nullptr)};
  return New(std::move(o));
}

TEST(Mirrors, DefaultsApplied) {
  auto u = New(Options{});
  EXPECT_EQ(u->opt.Threads, 4);
  EXPECT_EQ(u->opt.IdleTimeout, std::chrono::seconds(15));
  EXPECT_EQ(u->opt.SaveEvery, std::chrono::seconds(10));
  ASSERT_TRUE(u->client.transport);
  // Three connections per thread: 4 threads give 12 here, and 2 give 6 below.
  EXPECT_EQ(u->client.transport->settings().perHost, 12);
  EXPECT_EQ(u->client.timeout, std::chrono::nanoseconds::zero());
  u->opt.Progress(Progress{});  // callable
  EXPECT_EQ(u->modeName(), "");
  u->SetPatch(true);
  EXPECT_EQ(u->modeName(), "patch");

  Options o;
  o.Threads = 2;
  EXPECT_EQ(New(o)->client.transport->settings().perHost, 6);
}

TEST(Mirrors, ConfiguredThenRememberedByNormalForm) {
  EXPECT_EQ(normMirror("  HTTPS://Mirror.Example/Files//  "), "https://mirror.example/files");

  fs::path dir =
      fs::temp_directory_path() /
      ("qv-mirrors-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  fs::create_directories(dir);
  std::ofstream(dir / "memory.json")
      << R"({"seq":3,"mirrors":["HTTP://A.example/ ","http://c.example","http://c.example/"]})";
  auto u = make({"http://a.example", "http://b.example/"}, dir.string());
  // Each address keeps the spelling in which it first appeared, trailing slash included; the
  // remembered a.example and the second c.example only repeat earlier ones.
  std::vector<std::string> want = {"http://a.example", "http://b.example/", "http://c.example"};
  EXPECT_EQ(u->Mirrors(), want);
  EXPECT_EQ(u->mirrorList(), want);

  // Unreadable memory: the configured mirrors alone.
  std::ofstream(dir / "memory.json") << "{broken";
  EXPECT_EQ(u->Mirrors(), (std::vector<std::string>{"http://a.example", "http://b.example/"}));
  EXPECT_EQ(make({"http://a.example"})->Mirrors(), std::vector<std::string>{"http://a.example"});
  fs::remove_all(dir);
}

TEST(Mirrors, RankingSinksStallsAndFailures) {
  auto u = make({"http://a", "http://b", "http://c", "http://d"});
  u->mirrorList();
  EXPECT_EQ(u->mirrorOrder(), (std::vector<int>{0, 1, 2, 3}));
  u->noteMirror(0, true);   // 3
  u->noteMirror(1, false);  // 1
  u->noteMirror(1, false);  // 2
  u->noteMirror(9, true);   // ignored
  // Mirror 0 serves the pointer (primary 0 at first): 3 - 1 ties with mirror 1's 2.
  EXPECT_EQ(u->mirrorOrder(), (std::vector<int>{2, 3, 0, 1}));
  {
    std::lock_guard lk(u->mu);
    u->primary = 3;
  }
  // The advantage has moved to mirror 3, giving 3, 2, 0 and -1 for mirrors 0 to 3.
  EXPECT_EQ(u->mirrorOrder(), (std::vector<int>{3, 2, 1, 0}));
  {
    std::lock_guard lk(u->mu);
    u->mirrors.push_back("http://e");  // a new list: fresh statistics
  }
  // All penalties are gone, so the primary leads and the rest keep list order.
  EXPECT_EQ(u->mirrorOrder(), (std::vector<int>{3, 0, 1, 2, 4}));
}

TEST(Mirrors, PartIDNamesObjectAndDestination) {
  job j;
  j.blob.Hash = std::string(32, 'a') + std::string(32, 'b');
  j.dest = "/Games/A.pak";
  // FNV-1a 32 of "/games/a.pak".
  std::uint32_t h = 2166136261u;
  // The path is hashed in lower case, so spellings that differ only in case share one download
  // file.
  for (unsigned char c : std::string("/games/a.pak")) h = (h ^ c) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  EXPECT_EQ(partID(j), std::string(32, 'a') + "-" + hex);
  job lower = j;
  lower.dest = "/games/a.pak";
  EXPECT_EQ(partID(lower), partID(j));
  job other = j;
  other.dest = "/games/b.pak";
  EXPECT_NE(partID(other), partID(j));
}

}  // namespace
}  // namespace qv::updater
