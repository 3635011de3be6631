// The transfer against real loopback mirrors with injected faults, row by row of its failure
// handling. Waits go through a recording Sleep, so minutes of back-off take no time.

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/manifest/hash.h"
#include "core/updater/updater.h"
#include "platform/session.h"
#include "tools/mirror/mirror.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compresses in one step: a single deflate call with Z_FINISH can end the stream because the
// buffer is sized from deflateBound, which needs the initialised stream and so comes after
// deflateInit2. Adding 16 to MAX_WBITS selects the gzip wrapper instead of the zlib one.
std::string gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Repeatable pseudo-random bytes from a 32-bit xorshift: the same size and seed give the same
// data, and a shorter string is a prefix of a longer one with the same seed. The bytes barely
// compress, so a gzip object made from them stays about as large as its content. The state must
// not start at zero, since xorshift would then yield zeros for ever.
std::string content(std::size_t n, int seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own folder tree, with mirror0, mirror1 and so on next to the game folder.
// Mirrors are added first, since updater() lists only the servers that exist when it is called;
// publish() fills their folders and jobFor() turns the blob into a job for the transfer.
class FetchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folders.
    root =
        fs::temp_directory_path() / ("qv-fetch-" + std::to_string(qv::platform::processId()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "game");
  }
  void TearDown() override {
    // The servers go before the folders they serve from are deleted.
    servers.clear();
    // The error_code overload reports a failed removal without throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A mirror folder served on loopback; its objects go into every mirror folder made so far.
  mirror::Server& addMirror(std::vector<std::string> faults = {}) {
    // The folder number is the server's index, which publish() relies on to find it. After
    // servers.clear() the count starts again at mirror0, so a test that loops over cases reuses
    // the folder.
    fs::path dir = root / ("mirror" + std::to_string(servers.size()));
    fs::create_directories(dir);
    std::vector<mirror::Fault> fs_;
    // Each fault string must parse, because the result is dereferenced at once.
    for (const auto& f : faults) fs_.push_back(*mirror::parseFault(f));
    servers.push_back(std::make_unique<mirror::Server>(dir, fs_));
    EXPECT_FALSE(servers.back()->start());
    for (const auto& [path, bytes] : objects) write(dir / path, bytes);
    // The reference outlives later addMirror calls, since a growing vector moves only the
    // unique_ptrs; servers.clear() ends it.
    return *servers.back();
  }

  // Replaces any existing file. The temporary stream closes at the end of the statement, so the
  // bytes can be read by others as soon as this returns.
  static void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Publishes data as an object (gzip-compressed when asked) on every mirror.
  manifest::Blob publish(const std::string& data, bool gz = false) {
    manifest::Blob b;
    // Hash and Size describe the unpacked data even for a gzip object; only GZ and the path's
    // ending tell of the stored form.
    b.Hash = manifest::HashBytes(data);
    b.Size = static_cast<std::int64_t>(data.size());
    b.Path = "objects/" + b.Hash.substr(0, 2) + "/" + b.Hash + (gz ? "-gz.bin" : ".bin");
    std::string stored = data;
    if (gz) {
      stored = gzip(data);
      b.Enc = "gzip";
      b.GZ = static_cast<std::int64_t>(stored.size());
    }
    // Kept so that mirrors added later get the object too, and so that a test can read the stored
    // bytes back from objects.back().
    objects.emplace_back(b.Path, stored);
    for (std::size_t i = 0; i < servers.size(); ++i)
      write(root / ("mirror" + std::to_string(i)) / b.Path, stored);
    return b;
  }

  std::unique_ptr<Updater> updater(std::chrono::nanoseconds idle = {}) {
    Options o;
    o.Root = (root / "game").string();
    for (const auto& s : servers) o.Mirrors.push_back(s->url() + "/");
    o.Client = http::Client{http::NewTransport(12, nullptr)};
    o.IdleTimeout = idle;
    // Records the wait and returns at once; the result is false when a stop has been requested, so
    // a cancelled back-off still looks cancelled to the caller.
    o.Sleep = [this](std::chrono::nanoseconds d, std::stop_token st) {
      std::lock_guard lk(mu);
      sleeps.push_back(d);
      return !st.stop_requested();
    };
    return New(std::move(o));
  }

  // The relative path serves as key and label as well as destination. The label is what error
  // messages start with, which several tests check as "data/file.pak: ".
  job jobFor(const manifest::Blob& b, const std::string& rel = "data/file.pak") {
    job j;
    j.blob = b;
    j.dest = (root / "game" / rel).string();
    j.key = rel;
    j.label = rel;
    j.tmpDir = (root / "game" / ".launcher" / "tmp").string();
    return j;
  }
  // Where the transfer keeps its unfinished download. Tests plant bytes here before a fetch to
  // force a resume, so the name must match the transfer's own; for a gzip object the file holds
  // compressed bytes.
  fs::path download(const job& j) {
    return fs::path(j.tmpDir) / (partID(j) + (j.blob.Enc == "gzip" ? ".gz.part" : ".part"));
  }

  std::size_t totalHits() const {
    std::size_t n = 0;
    for (const auto& s : servers) n += s->hits().size();
    return n;
  }

  fs::path root;
  std::vector<std::pair<std::string, std::string>> objects;
  std::vector<std::unique_ptr<mirror::Server>> servers;
  // Guards sleeps while a fetch runs; tests read the list without it once fetch has returned.
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> sleeps;
};

TEST_F(FetchTest, FetchesPlainAndGzipObjects) {
  auto& m = addMirror();
  std::string plain = content(3 << 20), packed(200000, 'z');
  auto a = publish(plain);
  auto b = publish(packed, true);
  auto u = updater();
  {
    std::lock_guard lk(u->mu);
    // The install state has to exist for the fetch to have somewhere to record the files, which
    // the end of the test checks.
    u->installState.emplace();
  }
  tracker tr;
  ASSERT_FALSE(u->fetch({}, tr, jobFor(a, "data/a.pak")));
  ASSERT_FALSE(u->fetch({}, tr, jobFor(b, "data/b.pak")));
  EXPECT_EQ(slurp(root / "game" / "data" / "a.pak"), plain);
  EXPECT_EQ(slurp(root / "game" / "data" / "b.pak"), packed);
  // Progress is counted in transfer bytes, so the gzip object adds its compressed size GZ and not
  // its 200000 unpacked bytes.
  EXPECT_EQ(tr.done, a.Size + b.GZ);
  EXPECT_EQ(tr.received, a.Size + b.GZ);
  EXPECT_TRUE(fs::is_empty(root / "game" / ".launcher" / "tmp"));  // nothing left behind

  auto hits = m.hits();
  ASSERT_EQ(hits.size(), 2u);
  // A download that starts from nothing sends no Range header.
  EXPECT_EQ(hits[0].range, "");

  std::lock_guard lk(u->mu);
  // The flag that makes saveIfDirty write the state out.
  EXPECT_TRUE(u->dirty);
  const auto& f = u->installState->Files.at("data/a.pak");
  EXPECT_EQ(f.Size, a.Size);
  EXPECT_EQ(f.Hash, a.Hash);
  EXPECT_GT(f.Mod, 0);
  EXPECT_EQ(u->installState->Fetches.at("data/b.pak"), 1);
}

// A zstd frame of data whose header asks for a window of 2^windowLog bytes: fed in two steps,
// so the compressor cannot shrink the window to the content.
std::string zstdFrame(const std::string& data, int windowLog) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  std::string out(ZSTD_compressBound(data.size()) + 1024, '\0');
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  ZSTD_inBuffer ib{data.data(), data.size(), 0};
  ZSTD_compressStream2(c, &ob, &ib, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  // The call returns how much is still to be flushed, so the loop ends at 0, when the frame's end
  // has been written.
  while (ZSTD_compressStream2(c, &ob, &none, ZSTD_e_end) > 0) {
  }
  ZSTD_freeCCtx(c);
  out.resize(ob.pos);
  return out;
}

// A chunk is at most 512 KiB, so its frame never needs a larger window; one that asks for more
// is wrong bytes, refused before the decoder reserves it.
TEST_F(FetchTest, ChunkFramesAskingForALargeWindowAreRefused) {
  addMirror();
  const std::string data = content(300000, 4) + std::string(100000, 'x');
  // A window log of 19 is 524288 bytes, exactly the 512 KiB limit, and passes; 20 asks for 1 MiB,
  // the first size beyond it, and 27 for 128 MiB.
  struct Case {
    int windowLog;
    bool accepted;
  } cases[] = {{19, true}, {20, false}, {27, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowLog);
    std::string frame = zstdFrame(data, c.windowLog);
    ZSTD_frameHeader fh{};
    ASSERT_EQ(ZSTD_getFrameHeader(&fh, frame.data(), frame.size()), 0u);
    // Proves that the frame really asks for this window; if the compressor had shrunk it, the
    // refusals below would test nothing.
    ASSERT_EQ(fh.windowSize, std::uint64_t{1} << c.windowLog);
    manifest::Blob b;
    b.Hash = manifest::HashBytes(data);
    b.Size = static_cast<std::int64_t>(data.size());
    // All three frames unpack to the same data and so share one hash; naming the path by window
    // log keeps them apart.
    b.Path = "chunks/w" + std::to_string(c.windowLog) + ".zst";
    b.Enc = "zstd";
    b.GZ = static_cast<std::int64_t>(frame.size());
    write(root / "mirror0" / b.Path, frame);
    auto u = updater();
    job j = jobFor(b, "chunk-" + std::to_string(c.windowLog));
    j.key.clear();
    j.once = true;
    tracker tr;
    Error e = u->fetch({}, tr, j);
    if (c.accepted) {
      EXPECT_FALSE(e) << e.message();
      EXPECT_EQ(slurp(j.dest), data);
    } else {
      // The data itself is right in each case, so the window alone decides the refusal.
      EXPECT_TRUE(is(e, ErrBadData())) << (e ? e.message() : "accepted");
      EXPECT_FALSE(fs::exists(j.dest));
    }
  }
}

TEST_F(FetchTest, CompletePartialFileIsVerifiedWithoutARequest) {
  auto& m = addMirror();
  std::string data = content(5000);
  auto b = publish(data);
  auto u = updater();
  job j = jobFor(b);
  write(download(j), data);
  tracker tr;
  ASSERT_FALSE(u->fetch({}, tr, j));
  EXPECT_TRUE(m.hits().empty());
  EXPECT_EQ(slurp(j.dest), data);
  // done includes bytes credited from disk, received only those that came over the network: here
  // 5000 and 0.
  EXPECT_EQ(tr.done, b.Size);
  EXPECT_EQ(tr.received, 0);
}

TEST_F(FetchTest, ResumesFromPartialFile) {
  auto& m = addMirror();
  std::string data = content(100000);
  auto b = publish(data);
  auto u = updater();
  job j = jobFor(b);
  // With 40000 of 100000 bytes on disk, the request asks from offset 40000 and 60000 bytes arrive,
  // while done reaches the full 100000.
  write(download(j), data.substr(0, 40000));
  tracker tr;
  ASSERT_FALSE(u->fetch({}, tr, j));
  EXPECT_EQ(slurp(j.dest), data);
  ASSERT_EQ(m.hits().size(), 1u);
  EXPECT_EQ(m.hits()[0].range, "bytes=40000-");
  EXPECT_EQ(m.hits()[0].status, 206);
  EXPECT_EQ(tr.received, 60000);
  EXPECT_EQ(tr.done, 100000);
}

TEST_F(FetchTest, OversizedPartialFileIsDiscarded) {
  auto& m = addMirror();
  std::string data = content(3000);
  auto b = publish(data);
  auto u = updater();
  job j = jobFor(b);
  // Ten bytes longer than the object and made from another seed, so no part of it could be kept.
  // The missing range below shows that the download began again from nothing, and done ends at
  // 3000 with no credit left from the old file.
  write(download(j), content(3010, 7));
  tracker tr;
  ASSERT_FALSE(u->fetch({}, tr, j));
  EXPECT_EQ(slurp(j.dest), data);
  ASSERT_EQ(m.hits().size(), 1u);
  EXPECT_EQ(m.hits()[0].range, "");
  EXPECT_EQ(tr.done, 3000);
}

TEST_F(FetchTest, IgnoredRangeRestartsAndWithdrawsTheCredit) {
  // With this fault the mirror answers a range request with status 200 and the whole object, which
  // must replace the 5000 bytes on disk and not be appended to them.
  auto& m = addMirror({"objects/*:norange"});
  std::string data = content(10000);
  auto b = publish(data);
  auto u = updater();
  job j = jobFor(b);
  write(download(j), data.substr(0, 5000));
  tracker tr;
  ASSERT_FALSE(u->fetch({}, tr, j));
  EXPECT_EQ(slurp(j.dest), data);
  ASSERT_EQ(m.hits().size(), 1u);
  EXPECT_EQ(m.hits()[0].range, "bytes=5000-");
  EXPECT_EQ(m.hits()[0].status, 200);
  // The 5000 credited bytes went back when the whole object came again.
  EXPECT_EQ(tr.done, 10000);
  EXPECT_EQ(tr.received, 10000);
}

TEST_F(FetchTest, WrongContentRangeIsANetworkFailure) {
  addMirror({"objects/*:badrange"});
  std::string data = content(100);
  auto b = publish(data);
  auto u = updater();
  job j = jobFor(b);
  write(download(j), data.substr(0, 50));
  tracker tr;
  // fetchFrom is a single attempt at one mirror, so the test sees the failure itself before the
  // retry loop in fetch deals with it.
  attempt a = u->fetchFrom({}, servers[0]->url(), tr, j);
  ASSERT_TRUE(a.err);
  EXPECT_TRUE(findKey(a.err, "err.bad_range"));
  EXPECT_TRUE(hasKind(a.err, Kind::Network));
  EXPECT_EQ(tr.done, 0);                      // credit withdrawn
  EXPECT_EQ(slurp(download(j)).size(), 50u);  // partial file kept
}

TEST_F(FetchTest, ThreeMirrorsAnswering503WaitAndGiveUpAsNetwork) {
  for (int i = 0; i < 3; ++i) addMirror({"objects/*:status=503,retry-after=120"});
  auto b = publish(content(100));
  auto u = updater();
  tracker tr;
  Error e = u->fetch({}, tr, jobFor(b));
  ASSERT_TRUE(e);
  EXPECT_TRUE(hasKind(e, Kind::Network));
  EXPECT_EQ(e.message().rfind("data/file.pak: ", 0), 0u);
  Error http = findKey(e, "err.http");
  ASSERT_TRUE(http);
  EXPECT_EQ(http.args().at(1).str(), "503");
  // Three mirrors asked in three rounds make nine requests.
  EXPECT_EQ(totalHits(), 9u);
  for (const auto& s : servers) EXPECT_EQ(s->hits().size(), 3u);
  // After each round of three, Retry-After capped at 60 s and jittered; the last round too.
  ASSERT_EQ(sleeps.size(), 3u);
  // The jitter ranges from half to one and a half times the base: the 120 s asked for is capped to
  // 60 s, so each wait must fall between 30 s and just under 90 s.
  for (auto d : sleeps) {
    EXPECT_GE(d, 30s);
    EXPECT_LT(d, 90s);
  }
}

TEST_F(FetchTest, BackOffGrowsPerRoundWithoutRetryAfter) {
  addMirror({"objects/*:status=500"});
  auto b = publish(content(100));
  auto u = updater();
  tracker tr;
  Error e = u->fetch({}, tr, jobFor(b));
  ASSERT_TRUE(hasKind(e, Kind::Network));
  ASSERT_EQ(sleeps.size(), 3u);  // one mirror: a round after every failure
  for (std::size_t r = 0; r < 3; ++r) {
    // The base doubles per round: 1 s, 2 s, 4 s. With jitter the third wait lies from 2 s to just
    // under 6 s.
    auto base = std::chrono::milliseconds(1000 << r);
    EXPECT_GE(sleeps[r], base / 2);
    EXPECT_LT(sleeps[r], base * 3 / 2);
  }
}

TEST_F(FetchTest, StatusesWithoutWaits) {
  struct Case {
    const char* fault;
    const Error* fixed;  // expected identity, or null
    const char* key;     // expected key, or null
    bool network;
  };
  const Case cases[] = {
      {"objects/*:status=404", &ErrNotFound(), nullptr, true},  // network after three rounds
      {"objects/*:status=403", nullptr, "err.http", false},
      {"objects/*:challenge", &ErrCfChallenge(), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Fresh servers start with no hits, so totalHits() counts the current case alone.
    servers.clear();
    sleeps.clear();
    addMirror({c.fault});
    addMirror({c.fault});
    auto b = publish(content(100));
    auto u = updater();
    tracker tr;
    Error e = u->fetch({}, tr, jobFor(b));
    ASSERT_TRUE(e);
    if (c.fixed) {
      EXPECT_TRUE(is(e, *c.fixed));
    }
    if (c.key) {
      EXPECT_TRUE(findKey(e, c.key));
    }
    // The 404 row ends as a network failure although none of its rounds caused a wait.
    EXPECT_EQ(hasKind(e, Kind::Network), c.network);
    EXPECT_EQ(e.message().rfind("data/file.pak: ", 0), 0u);
    // Two mirrors, three requests each: even a 403 or a challenge does not end the job at the
    // first answer.
    EXPECT_EQ(totalHits(), 6u);
    EXPECT_TRUE(sleeps.empty());  // not of the network kind: no back-off
    EXPECT_EQ(tr.done, 0);
  }
}

// A challenge page is told by its headers, not by the status alone.
TEST_F(FetchTest, ChallengePagesByHeaders) {
  httplib::Server svr;
  svr.Get("/cf/.*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // The capital letter here and the charset after the content type below check that neither
    // hides a challenge page.
    res.set_header("Server", "Cloudflare");
    res.set_content("<html>checking your browser</html>", "text/html; charset=UTF-8");
  });
  svr.Get("/plain/.*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // Same status and server name as the challenge; only the content type differs, and that makes
    // it an ordinary, retryable 503.
    res.set_header("Server", "cloudflare");
    res.set_content("busy", "text/plain");
  });
  // Binding before the thread starts makes the port known here; the system picks a free one.
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(1ms);
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  // No mirror exists in this test, so publish only supplies a blob with a path to ask for.
  auto b = publish(content(10));
  auto u = updater();
  tracker tr;
  attempt cf = u->fetchFrom({}, base + "/cf", tr, jobFor(b));
  EXPECT_TRUE(is(cf.err, ErrCfChallenge()));
  EXPECT_FALSE(hasKind(cf.err, Kind::Network));
  attempt plain = u->fetchFrom({}, base + "/plain", tr, jobFor(b));
  EXPECT_TRUE(findKey(plain.err, "err.http"));
  EXPECT_TRUE(hasKind(plain.err, Kind::Network));
  // The server must stop before the join, or the join would wait for ever. Until then only EXPECT
  // checks are used: a failing ASSERT would return with the thread still joinable, and its
  // destructor would end the whole program.
  svr.stop();
  t.join();
}

TEST_F(FetchTest, BadDataIsRetriedOnceOnTheSameMirror) {
  // The fault applies once, so the repeat on the same mirror gets intact data: two hits here, none
  // on the second mirror.
  auto& first = addMirror({"objects/*:flip=10,times=1"});
  auto& second = addMirror();
  std::string data = content(1000);
  auto b = publish(data);
  auto u = updater();
  tracker tr;
  job j = jobFor(b);
  ASSERT_FALSE(u->fetch({}, tr, j));
  EXPECT_EQ(slurp(j.dest), data);
  EXPECT_EQ(first.hits().size(), 2u);
  EXPECT_TRUE(second.hits().empty());
  std::lock_guard lk(u->mu);
  // One corrupt answer that the repeat makes good leaves the mirror's ranking untouched.
  EXPECT_EQ(u->stats[0].fails, 0);  // not noted
}

TEST_F(FetchTest, RangePastTheEndIsBadDataAndDeletesThePartialFile) {
  addMirror();
  std::string data = content(1000);
  auto b = publish(data);
  // The mirror's copy is shorter than the release says: a resume from 600 is refused with 416.
  write(root / "mirror0" / b.Path, data.substr(0, 500));
  auto u = updater();
  job j = jobFor(b);
  // The 600 bytes are a true prefix of the object but reach past the 500 the mirror holds.
  write(download(j), data.substr(0, 600));
  tracker tr;
  attempt a = u->fetchFrom({}, servers[0]->url(), tr, j);
  EXPECT_TRUE(is(a.err, ErrBadData()));
  // Were the file kept, each later attempt would ask for the same impossible range.
  EXPECT_FALSE(fs::exists(download(j)));
}

TEST_F(FetchTest, GzipOneByteTooLongIsBadData) {
  addMirror();
  std::string data = content(5000);
  // The stored stream unpacks to 5001 bytes, while the blob is then changed to promise the first
  // 5000 and their hash. A transfer that simply stopped at Size would find the hash correct and
  // miss the extra byte.
  auto b = publish(data + "!", true);
  b.Size = 5000;
  b.Hash = manifest::HashBytes(data);
  auto u = updater();
  job j = jobFor(b);
  tracker tr;
  Error e = u->fetch({}, tr, j);
  EXPECT_TRUE(is(e, ErrBadData()));
  EXPECT_FALSE(hasKind(e, Kind::Network));
  EXPECT_EQ(servers[0]->hits().size(), 4u);  // once more at once, then three counted
  EXPECT_FALSE(fs::exists(download(j)));
  EXPECT_FALSE(fs::exists(fs::path(j.tmpDir) / (partID(j) + ".new")));
  EXPECT_FALSE(fs::exists(j.dest));

  // A gzip bomb is cut at Size + 1 decompressed bytes.
  auto bomb = publish(std::string(50 << 20, '\0'), true);
  // The stream unpacks to 50 MiB, but the blob now promises 10 bytes, so unpacking has to end
  // after 11.
  bomb.Size = 10;
  attempt a = u->fetchFrom({}, servers[0]->url(), tr, jobFor(bomb, "bomb"));
  EXPECT_TRUE(is(a.err, ErrBadData()));
}

TEST_F(FetchTest, CorruptGzipIsBadData) {
  addMirror({"objects/*:flip=30"});
  auto b = publish(content(20000), true);
  auto u = updater();
  tracker tr;
  attempt a = u->fetchFrom({}, servers[0]->url(), tr, jobFor(b));
  EXPECT_TRUE(is(a.err, ErrBadData()));
}

// A mirror that keeps sending past the object's end: the transfer reads the object and one byte
// more, fails the attempt as bad data and drops the partial file, whatever the object's form or
// the answer's status. Progress never counts more than the object.
TEST_F(FetchTest, EndlessBodyIsCutOneBytePastTheObject) {
  struct Case {
    const char* name;
    bool gz;
    std::size_t partial;  // bytes of the object already in the download file
    int status;
  };
  const Case cases[] = {
      {"plain, whole", false, 0, 200},
      {"plain, resumed", false, 3000, 206},
      {"gzip, whole", true, 0, 200},
      {"gzip, resumed", true, 100, 206},
  };
  // Bounds the test if the reader should fail to stop; the row would then fail its last check.
  constexpr std::size_t kStreamCap = 256 << 20;  // the server gives up here at the latest

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The seeds come out as 0, 3000, 1 and 101, so each row has an object of its own.
    std::string data = content(10000, static_cast<int>(c.partial) + c.gz);
    auto b = publish(data, c.gz);
    // The bytes as transferred, compressed in the gzip rows; partial and T count in these and not
    // in unpacked bytes.
    const std::string stored = objects.back().second;
    const auto T = static_cast<std::int64_t>(stored.size());
    tracker tr;
    // Atomic because the server's threads update them while the test thread reads, and declared
    // before the server so that they outlive it.
    std::atomic<std::size_t> sent{0};
    std::atomic<std::int64_t> maxDone{0};

    httplib::Server svr;
    svr.Get("/endless/.*", [&](const httplib::Request& req, httplib::Response& res) {
      std::size_t from = 0;
      if (req.has_header("Range")) {
        // Drops the six characters of "bytes=": "bytes=3000-" becomes "3000-", and stoul stops at
        // the dash.
        from = std::stoul(req.get_header_value("Range").substr(6));
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-");
      }
      // A status the handler leaves unset goes out as 200, so everything except 206 counts as 200.
      // This shows that the resumed rows really did send a range.
      EXPECT_EQ(res.status == 206 ? 206 : 200, c.status);
      // The provider runs after this handler has returned, which is why from is captured by value;
      // the other captures live in the loop body.
      res.set_chunked_content_provider(
          "application/octet-stream", [&, from](std::size_t, httplib::DataSink& sink) {
            // The first chunk completes the object correctly, and everything after it is surplus,
            // so only the length can give the answer away.
            std::string chunk = sent == 0 ? stored.substr(from) : std::string(64 << 10, 'x');
            std::int64_t now = tr.done.load();
            std::int64_t seen = maxDone.load();
            // Keeps a running maximum of done: a failed exchange reloads seen, and the loop ends
            // once now is no longer larger or has been stored. The final value of done could not
            // show an overshoot, as the credit is withdrawn on failure.
            while (now > seen && !maxDone.compare_exchange_weak(seen, now)) {
            }
            if (sent >= kStreamCap || !sink.write(chunk.data(), chunk.size())) {
              sink.done();
              return false;
            }
            sent += chunk.size();
            return true;
          });
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    std::thread t([&] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(1ms);

    auto u = updater();
    job j = jobFor(b, std::string("data/") + c.name);
    if (c.partial > 0) write(download(j), stored.substr(0, c.partial));
    attempt a = u->fetchFrom({}, "http://127.0.0.1:" + std::to_string(port) + "/endless", tr, j);
    svr.stop();
    t.join();

    EXPECT_TRUE(is(a.err, ErrBadData()));
    EXPECT_FALSE(hasKind(a.err, Kind::Network));
    EXPECT_FALSE(fs::exists(download(j)));
    EXPECT_FALSE(fs::exists(j.dest));
    // For the plain resumed row that is 10000 + 1 - 3000 = 7001 bytes at most: the missing part
    // and the one byte that proves the excess.
    EXPECT_LE(tr.received.load(), T + 1 - static_cast<std::int64_t>(c.partial));
    EXPECT_LE(maxDone.load(), T);
    EXPECT_EQ(tr.done, 0);
    // 32 MiB leaves generous room for what the socket buffers take in after the reader has
    // stopped.
    EXPECT_LT(sent.load(), kStreamCap / 8);  // the reader stopped, not the server
  }
}

// The mirror loop treats an endless body as any corrupt answer: the same mirror once more, then
// the next.
TEST_F(FetchTest, EndlessBodyMovesOnToTheNextMirror) {
  httplib::Server svr;
  std::atomic<int> asked{0};
  svr.Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t, httplib::DataSink& sink) {
                                       std::string junk(64 << 10, 'x');
                                       return sink.write(junk.data(), junk.size());
                                     });
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(1ms);

  auto& good = addMirror();
  std::string data = content(10);
  auto b = publish(data);
  auto u = updater();
  {
    std::lock_guard lk(u->mu);
    // The endless server is not among servers, so the list is set by hand, with it in first place.
    u->mirrors = {"http://127.0.0.1:" + std::to_string(port), good.url()};
  }
  tracker tr;
  job j = jobFor(b);
  Error e = u->fetch({}, tr, j);
  svr.stop();
  t.join();
  ASSERT_FALSE(e);
  EXPECT_EQ(slurp(j.dest), data);
  // The first request and its immediate repeat; the good mirror then needs just one.
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(good.hits().size(), 1u);
  EXPECT_EQ(tr.done, 10);
}

// A gzip object whose stream stops short although all its transfer bytes are there can never
// be mended by resuming: it is bad data and its download file goes.
TEST_F(FetchTest, CutGzipStreamOfFullLengthIsBadData) {
  for (bool onMirror : {false, true}) {
    SCOPED_TRACE(onMirror ? "served by the mirror" : "in the download file");
    servers.clear();
    objects.clear();
    addMirror();
    // The flag doubles as the seed, so each round has a different object and nothing left by the
    // first can satisfy the second.
    std::string data = content(20000, onMirror);
    std::string cut = gzip(data);
    cut.resize(cut.size() / 2);
    manifest::Blob b;
    b.Hash = manifest::HashBytes(data);
    b.Size = static_cast<std::int64_t>(data.size());
    b.Enc = "gzip";
    // GZ is the length of the cut stream, so the transfer counts as complete and only unpacking
    // can find the end missing.
    b.GZ = static_cast<std::int64_t>(cut.size());
    b.Path = "objects/" + b.Hash.substr(0, 2) + "/" + b.Hash + "-gz.bin";
    write(root / "mirror0" / b.Path, cut);
    auto u = updater();
    job j = jobFor(b);
    if (!onMirror) write(download(j), cut);
    tracker tr;
    attempt a = u->fetchFrom({}, servers[0]->url(), tr, j);
    EXPECT_TRUE(is(a.err, ErrBadData()));
    EXPECT_FALSE(fs::exists(download(j)));
    // A download file of full length is checked without asking the mirror, hence no request in
    // that round.
    EXPECT_EQ(servers[0]->hits().size(), onMirror ? 1u : 0u);
  }
}

// An interrupted download that gains bytes each time never uses up the failure budget.
TEST_F(FetchTest, ProgressingTransferNeverExhaustsTheBudget) {
  for (const char* fault : {"objects/*:stall=6000", "objects/*:cut=6000"}) {
    SCOPED_TRACE(fault);
    servers.clear();
    addMirror({fault});
    std::string data = content(60000);
    auto b = publish(data);
    // Each stall costs this time-out in real time, so it is kept short.
    auto u = updater(300ms);
    tracker tr;
    job j = jobFor(b, std::string("data/") + (fault[10] == 's' ? "stall" : "cut"));
    ASSERT_FALSE(u->fetch({}, tr, j));
    EXPECT_EQ(slurp(j.dest), data);
    // At 6000 bytes per answer, 60000 bytes take at least ten requests.
    EXPECT_GE(servers[0]->hits().size(), 10u);  // far beyond three counted failures
    EXPECT_EQ(tr.done, 60000);
  }
}

TEST_F(FetchTest, StallingMirrorSinksInTheRanking) {
  addMirror({"objects/*:stall=0"});
  auto& good = addMirror();
  auto first = publish(content(1000, 1));
  auto second = publish(content(1000, 2));
  auto u = updater(1s);  // the stalled mirror costs one time-out
  tracker tr;
  ASSERT_FALSE(u->fetch({}, tr, jobFor(first, "a")));
  EXPECT_EQ(servers[0]->hits().size(), 1u);
  // A stall weighs 3 and the primary mirror gets 1 off, so the stalled mirror's 2 still ranks it
  // behind the other's 0.
  EXPECT_EQ(u->mirrorOrder(), (std::vector<int>{1, 0}));
  ASSERT_FALSE(u->fetch({}, tr, jobFor(second, "b")));
  EXPECT_EQ(servers[0]->hits().size(), 1u);  // the stalled mirror is asked last now
  EXPECT_EQ(good.hits().size(), 2u);
}

TEST_F(FetchTest, DestinationThatCannotBeReplacedStopsAtOnce) {
  addMirror();
  addMirror();
  auto b = publish(content(100));
  auto u = updater();
  job j = jobFor(b);
  // A folder that is not empty stands where the file should go, so the final replacement cannot
  // succeed.
  fs::create_directories(fs::path(j.dest) / "occupied");
  tracker tr;
  Error e = u->fetch({}, tr, j);
  ASSERT_TRUE(e);
#ifdef _WIN32
  // Windows refuses to put a file in a folder's place as access denied (error 5).
  EXPECT_TRUE(is(e, ErrAccessDenied())) << e.message();
#else
  EXPECT_TRUE(hasKind(e, Kind::Disk));
#endif
  EXPECT_EQ(e.message().rfind("data/file.pak: ", 0), 0u);
  // The second mirror is not asked, since another copy of the same bytes would meet the same
  // obstacle.
  EXPECT_EQ(totalHits(), 1u);
  EXPECT_EQ(sleeps.size(), 20u);         // place's twenty tries
  EXPECT_TRUE(fs::exists(download(j)));  // the verified file stays for the next run
  EXPECT_EQ(tr.done, 0);
}

TEST_F(FetchTest, ReadOnlyFolderIsAccessDenied) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not stop writes into it on Windows";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
#endif
  addMirror();
  auto b = publish(content(100));
  auto u = updater();
  job j = jobFor(b);
  fs::create_directories(fs::path(j.dest).parent_path());
  // Takes away the owner's write permission only after the folder has been made, so that the
  // download works and putting the file in place fails.
  fs::permissions(fs::path(j.dest).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  tracker tr;
  Error e = u->fetch({}, tr, j);
  // Restored before the checks, so that TearDown can empty the folder whatever they find.
  fs::permissions(fs::path(j.dest).parent_path(), fs::perms::owner_all);
  EXPECT_TRUE(is(e, ErrAccessDenied()));
  EXPECT_EQ(totalHits(), 1u);
}

TEST_F(FetchTest, CancelledWhileStalledReturnsAtOnce) {
  addMirror({"objects/*:stall=100"});
  auto b = publish(content(1000));
  // Far longer than the test should take, so that only the stop request can end the stall early.
  auto u = updater(60s);
  std::stop_source src;
  // Waits until the request has reached the mirror, then a little longer so that the transfer is
  // stalled when the stop comes. The thread is declared after src and joins on destruction, so src
  // outlives it.
  std::jthread stopper([&] {
    while (servers[0]->hits().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    src.request_stop();
  });
  tracker tr;
  Error e = u->fetch(src.get_token(), tr, jobFor(b));
  EXPECT_TRUE(is(e, http::errCanceled));
  EXPECT_EQ(tr.done, 0);
}

TEST_F(FetchTest, NoMirrors) {
  auto b = publish(content(10));
  Options o;
  o.Client = http::Client{http::NewTransport(3, nullptr)};
  auto u = New(o);
  tracker tr;
  Error e = u->fetch({}, tr, jobFor(b));
  // The key is read from the error itself, with no findKey search through wrapped causes.
  ASSERT_TRUE(e.isKeyed());
  EXPECT_EQ(e.key(), "err.no_mirrors");
}

}  // namespace
}  // namespace qv::updater
