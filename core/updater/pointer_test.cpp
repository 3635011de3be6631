// The pointer, the server memory, the list cache and the launcher download, against loopback
// mirrors serving releases made by `qvpublish release`.

#include "core/updater/pointer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/strings.h"
#include "core/i18n/catalog.h"
#include "core/manifest/envelope.h"
#include "core/manifest/key.h"
#include "core/updater/updater.h"
#include "testing/release_fixture.h"
#include "tools/mirror/mirror.h"

namespace qv::updater {
namespace {

namespace pt = qv::testing;
using pt::operator+;

// Nothing listens here: connections are refused at once.
const std::string kDead = "http://127.0.0.1:1";

std::string slurp(const fs::path& p) {
  return pt::readFile(p);
}

// The parent folders come first because a stream does not create them. Binary mode keeps the bytes
// exact, which matters for content compared or hashed later, and an existing file is replaced. The
// stream is a temporary, so it is flushed and closed before put returns.
void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The paths a mirror was asked for, in order.
std::vector<std::string> paths(const mirror::Server& m) {
  std::vector<std::string> out;
  // The requests carry a ?t= query that differs from call to call. The tests compare these entries
  // with bare names such as "manifest.json", so path has to be the part before the query.
  for (const auto& h : m.hits()) out.push_back(h.path);
  return out;
}

// Gives each test its own temporary folder, signing key and small game. A test publishes releases
// from that game, serves the folders on loopback and points an updater at them. All updaters of
// one test share the data folder mem(), so what one saves the next one reads.
class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare rendered messages, some with literal English text, so the language is
    // fixed before anything else runs.
    i18n::Set("en");
    key_ = pt::makeKey(tmp_, "key");
    auto raw = manifest::ParsePublicKey(key_.publicKey);
    ASSERT_TRUE(raw) << key_.publicKey;
    rawKey_ = *raw;
    game_ = pt::writeGame(tmp_);
  }

  // Publishes the game folder into a mirror folder; returns that folder.
  fs::path publish(const std::string& name, int seq, std::vector<std::string> extra = {},
                   const std::string& id = "ardenfall", const pt::KeyFiles* key = nullptr) {
    // Publishing twice under the same name goes to the same folder, which is how a test gets a
    // manifest.json.prev beside the newer manifest.json.
    fs::path out = tmp_ / name;
    auto args = pt::releaseArgs(key ? *key : key_, game_, out, std::to_string(seq)) + extra;
    // The value after each --id is overwritten in place, after extra has been appended, so an --id
    // passed in extra would lose to the id parameter. Comparing i + 1 with the size keeps the
    // write inside the vector.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--id") args[i + 1] = id;
    pt::Result r = pt::qvpublish(args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
  }

  mirror::Server& serve(const fs::path& dir, std::vector<mirror::Fault> faults = {}) {
    // Each server sits behind a unique_ptr, so the reference returned here stays valid when a
    // later serve call makes the vector grow.
    servers_.push_back(std::make_unique<mirror::Server>(dir, std::move(faults)));
    // start() yields something that tests true on failure, hence the negated check.
    EXPECT_FALSE(servers_.back()->start());
    return *servers_.back();
  }

  std::unique_ptr<Updater> updater(std::vector<std::string> mirrors, bool memory = true) {
    Options o;
    o.Root = (tmp_ / "install").string();
    o.Mirrors = std::move(mirrors);
    o.Keys = {rawKey_};
    o.ServerID = "ardenfall";
    // With memory off, MemoryDir stays empty: nothing is loaded or saved, and lists are cached
    // under Root instead.
    if (memory) o.MemoryDir = mem().string();
    // Progress may arrive from the ticker's thread while the test's own thread looks at the
    // vector, so both sides take progressMu_.
    o.Progress = [this](const Progress& p) {
      std::lock_guard lk(progressMu_);
      progress_.push_back(p);
    };
    // Pauses the updater asks for take no time here. Returning false once a stop is requested
    // still lets a cancelled wait be told from a finished one.
    o.Sleep = [](std::chrono::nanoseconds, std::stop_token st) { return !st.stop_requested(); };
    return New(std::move(o));
  }

  fs::path mem() const { return tmp_ / "data"; }

  // Declared first so that it is destroyed last: the servers below go away before the folder they
  // serve from.
  pt::TempDir tmp_;
  pt::KeyFiles key_;
  std::string rawKey_;
  fs::path game_;
  std::vector<std::unique_ptr<mirror::Server>> servers_;
  std::mutex progressMu_;
  std::vector<Progress> progress_;
};

// The lines of an "err.manifest_failed", as shown.
std::vector<std::string> detailLines(const Error& err) {
  // Searches the error for the mirror failure, then takes the argument that is itself an error,
  // which holds the joined per-mirror reasons. Its text is rendered now, in the current language,
  // and split into one line per mirror. Any other error gives an empty list.
  Error failed = findKey(err, "err.manifest_failed");
  if (!failed) return {};
  for (const auto& a : failed.args())
    if (const Error* e = a.error()) return split(e->message(), "\n");
  return {};
}

TEST_F(PointerTest, SkipsStaleAndForeignPointersInListOrder) {
  // The remembered sequence is 5, so release 3 is stale. The next two mirrors carry release 6,
  // which would pass that check, so they can fail only for their server id and their key.
  put(mem() / "memory.json", R"({"seq":5})");
  auto& stale = serve(publish("stale", 3));
  auto& otherServer = serve(publish("other", 6, {}, "otherserver"));
  pt::KeyFiles otherKey = pt::makeKey(tmp_, "other.key");
  auto& foreignKey = serve(publish("foreignkey", 6, {}, "ardenfall", &otherKey));
  fs::path goodDir =
      publish("good", 7, {"--mirror", "https://a.example/", "--mirror", "http://b.example"});
  auto& good = serve(goodDir);
  std::vector<std::string> all = {stale.url(), otherServer.url(), foreignKey.url(), good.url()};

  // Peek over the bad ones: every mirror named with its reason, nothing remembered.
  auto u = updater({stale.url(), otherServer.url(), foreignKey.url()});
  auto peek = u->Peek({});
  ASSERT_FALSE(peek);
  EXPECT_TRUE(hasKind(peek.error(), Kind::Offline));
  EXPECT_EQ(detailLines(peek.error()), (std::vector<std::string>{
                                           stale.url() + " - the mirror serves an outdated version",
                                           otherServer.url() + " - " + i18n::T("err.bad_signature"),
                                           foreignKey.url() + " - " + i18n::T("err.bad_signature"),
                                       }));
  EXPECT_EQ(peek.error().message(), "Could not get the file list from the server:\n" +
                                        join(detailLines(peek.error()), "\n"));
  EXPECT_EQ(slurp(mem() / "memory.json"), R"({"seq":5})");
  EXPECT_FALSE(fs::exists(mem() / "pointer.json"));

  // Peek finds the good one but still remembers nothing.
  u = updater(all);
  auto peeked = u->Peek({});
  ASSERT_TRUE(peeked) << peeked.error().message();
  EXPECT_EQ(peeked->Seq, 7);
  EXPECT_EQ(slurp(mem() / "memory.json"), R"({"seq":5})");
  // mirrors and primary are set only by a fetch that remembers, so a Peek that succeeds leaves
  // them alone as well as the files.
  EXPECT_TRUE(u->mirrors.empty());

  auto body = u->FetchPointer({});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->Seq, 7);
  EXPECT_EQ(u->mirrors, all);
  // primary is an index into mirrors, here 3 because the three bad mirrors before the good one
  // were skipped, not removed.
  EXPECT_EQ(u->primary, 3u);
  // The file gets the mirrors the release publishes, while u->mirrors above keeps the list this
  // fetch actually walked.
  EXPECT_EQ(slurp(mem() / "memory.json"),
            R"({"seq":7,"mirrors":["https://a.example/","http://b.example"]})");
  EXPECT_EQ(slurp(mem() / "pointer.json"), slurp(goodDir / "manifest.json"));
  EXPECT_EQ(SavedPointer(mem()), slurp(goodDir / "manifest.json"));
}

TEST_F(PointerTest, MergesRememberedMirrorsAfterConfiguredOnes) {
  auto& good = serve(publish("good", 7));
  // The remembered spelling of the configured mirror counts once, as configured.
  put(mem() / "memory.json",
      R"({"seq":4,"mirrors":["HTTP://127.0.0.1:1/",")" + good.url() + R"(/"]})");
  auto u = updater({kDead});
  // A remembered address keeps its trailing slash in the list. getPointer trims it before building
  // the request, so both spellings reach the same document.
  EXPECT_EQ(u->Mirrors(), (std::vector<std::string>{kDead, good.url() + "/"}));
  auto body = u->FetchPointer({});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(u->primary, 1u);
  EXPECT_EQ(u->mirrors, (std::vector<std::string>{kDead, good.url() + "/"}));
  // The sequence rises to the release's; a release that publishes no mirrors drops the key.
  EXPECT_EQ(slurp(mem() / "memory.json"), R"({"seq":7})");
  auto [seq, remembered] = u->loadMemory();
  EXPECT_EQ(seq, 7);
  EXPECT_TRUE(remembered.empty());
}

TEST_F(PointerTest, MemoryNeverStepsBack) {
  saveMemoryTo(mem(), 9, {"http://a.example"}, "first");
  // The two files follow different rules. The sequence stays at max(4, 9) = 9, while pointer.json
  // is simply replaced by the document of the latest call.
  saveMemoryTo(mem(), 4, {}, "second");
  EXPECT_EQ(loadMemoryFrom(mem()).Seq, 9);
  EXPECT_EQ(SavedPointer(mem()), "second");
  EXPECT_FALSE(fs::exists(mem() / "memory.json.tmp"));

  // Unreadable memory reads as nothing; an empty data folder keeps nothing.
  put(mem() / "memory.json", R"({"seq":"x"})");
  EXPECT_EQ(loadMemoryFrom(mem()).Seq, 0);
  EXPECT_EQ(loadMemoryFrom({}).Seq, 0);
  saveMemoryTo({}, 3, {}, "x");
  EXPECT_EQ(SavedPointer({}), "");
  EXPECT_EQ(SavedPointer(tmp_ / "nowhere"), "");
}

// A run saves newer pointers while the same process reads the saved one (the first Ready
// after a self-update): every read sees a whole pointer, and the last save lands.
TEST_F(PointerTest, SavedPointerReadsWhileRunsSaveNewOnes) {
  // Saved before the thread starts, so even the first read finds a pointer. Otherwise it could
  // return an empty string and fail the prefix check.
  saveMemoryTo(mem(), 1, {}, "pointer 1");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 2; i <= 300; ++i) saveMemoryTo(mem(), i, {}, "pointer " + std::to_string(i));
    done = true;
  });
  int reads = 0;
  // The second condition forces at least one read even when the writer finishes before this loop
  // begins.
  while (!done || reads == 0) {
    std::string got = SavedPointer(mem());
    ASSERT_TRUE(got.starts_with("pointer ")) << "read " << reads << ": \"" << got << "\"";
    ++reads;
  }
  writer.join();
  EXPECT_EQ(SavedPointer(mem()), "pointer 300");
  EXPECT_EQ(loadMemoryFrom(mem()).Seq, 300);
}

TEST_F(PointerTest, OfflineWhenNoMirrorAnswers) {
  // Both spellings are configured, and both are asked: the two detail lines below show that
  // configured mirrors are not merged with each other.
  auto u = updater({kDead, kDead + "/"});
  auto r = u->FetchPointer({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(hasKind(r.error(), Kind::Offline));
  auto lines = detailLines(r.error());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(kDead + " - ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(kDead + "/ - ")) << lines[1];
  EXPECT_FALSE(fs::exists(mem() / "memory.json"));

  auto none = updater({})->FetchPointer({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().key(), "err.no_mirrors");

  // Cancellation is reported as itself, not as a mirror failure.
  std::stop_source stop;
  stop.request_stop();
  // The stop is noticed after the first mirror fails: fetchPointer then returns errCanceled before
  // adding that mirror to the details.
  auto cancelled = updater({kDead})->FetchPointer(stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), http::errCanceled)) << cancelled.error().message();
  EXPECT_FALSE(findKey(cancelled.error(), "err.manifest_failed"));
}

TEST_F(PointerTest, FallsBackToPreviousPointerOn404) {
  fs::path dir = publish("m", 1);
  std::string first = slurp(dir / "manifest.json");
  publish("m", 2);
  ASSERT_EQ(slurp(dir / "manifest.json.prev"), first);

  // The pattern has no star, so only manifest.json is answered with 404 and manifest.json.prev is
  // still served. Release 1 is accepted because nothing is remembered yet, which makes the known
  // sequence 0.
  auto& m = serve(dir, {{.pattern = "manifest.json", .status = 404}});
  auto body = updater({m.url()})->FetchPointer({});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->Seq, 1);
  EXPECT_EQ(paths(m), (std::vector<std::string>{"manifest.json", "manifest.json.prev"}));
  EXPECT_EQ(SavedPointer(mem()), first);

  // Neither there: the status names the failure.
  m.setFaults({{.pattern = "manifest.json*", .status = 404}});
  auto r = updater({m.url()})->Peek({});
  ASSERT_FALSE(r);
  EXPECT_EQ(detailLines(r.error()),
            std::vector<std::string>{m.url() + " - " + i18n::T("err.http", {"code", 404})});
}

TEST_F(PointerTest, ChallengePageFailsOnlyThatMirror) {
  fs::path dir = publish("m", 1);
  auto& blocked = serve(dir, {{.pattern = "manifest.json", .challenge = true}});
  auto& open = serve(dir);
  auto u = updater({blocked.url(), open.url()});
  auto body = u->FetchPointer({});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(u->primary, 1u);

  auto r = updater({blocked.url()})->Peek({});
  ASSERT_FALSE(r);
  // The challenge error is still found inside the joined details, so a caller can react to it
  // although the outer error is the general mirror failure.
  EXPECT_TRUE(is(r.error(), ErrCfChallenge())) << r.error().message();
  // A challenge is not a missing pointer: no ".prev" asked.
  EXPECT_EQ(paths(blocked), (std::vector<std::string>{"manifest.json", "manifest.json"}));
}

TEST_F(PointerTest, SmallGetCapsTheBodyAndBreaksCaches) {
  httplib::Server srv;
  std::mutex mu;
  std::vector<httplib::Headers> seen;
  std::vector<std::string> breakers;
  // The number in the path is the size of the body to send, so "/300000" answers with 300000
  // bytes. Only this route records headers; "/gone" does not.
  srv.Get(R"(/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(mu);
      seen.push_back(req.headers);
      breakers.push_back(req.get_param_value("t"));
    }
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/json");
  });
  srv.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    // The error body is longer than the 64 KiB that getSmall drains from a failed answer. The call
    // must still report the status with no error and no bytes.
    res.status = 500;
    res.set_content(std::string(200000, 'e'), "text/plain");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::jthread th([&] { srv.listen_after_bind(); });
  // Bound and listening already: requests wait in the backlog until the loop accepts them.
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto u = updater({});

  // getSmall stops one byte past the largest allowed manifest, at 262145. A body of 262144 or
  // 262145 bytes is read whole, and one of 300000 is cut to 262145, which is still long enough to
  // be recognised as too large.
  struct Case {
    std::size_t served, read;
  } cases[] = {{262144, 262144}, {262145, 262145}, {300000, 262145}, {0, 0}};
  for (const auto& c : cases) {
    auto g = u->getSmall({}, base + "/" + std::to_string(c.served));
    EXPECT_FALSE(g.err) << g.err.message();
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.bytes.size(), c.read) << c.served;
  }
  auto gone = u->getSmall({}, base + "/gone");
  EXPECT_FALSE(gone.err);
  EXPECT_EQ(gone.status, 500);
  EXPECT_TRUE(gone.bytes.empty());
  // Makes listen_after_bind return, so that the jthread can be joined when it goes out of scope.
  srv.stop();

  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    auto header = [&](const char* name) {
      auto it = seen[i].find(name);
      return it == seen[i].end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("User-Agent"), "QvLauncher/3");
    EXPECT_EQ(header("Cache-Control"), "no-cache");
    EXPECT_EQ(header("Range"), "");
    EXPECT_FALSE(breakers[i].empty());
    EXPECT_EQ(breakers[i].find_first_not_of("0123456789"), std::string::npos) << breakers[i];
  }

  // A pointer document cut at the limit is refused as too large.
  fs::path dir = tmp_ / "big";
  put(dir / "manifest.json", std::string(manifest::kMaxManifest + 10, ' '));
  auto& m = serve(dir);
  auto r = updater({m.url()})->Peek({});
  ASSERT_FALSE(r);
  EXPECT_EQ(detailLines(r.error()).size(), 1u);
}

TEST_F(PointerTest, CachesListsByHashAndTidiesTheCache) {
  // This folder and the one given to --patch-in below must be the same, which holds as long as
  // writeGame puts the game directly inside tmp_.
  put(game_.parent_path() / "patch" / "readme.txt", "patched\n");
  fs::path dir = publish("m", 1, {"--gzip", "always", "--patch-in", (tmp_ / "patch").string()});
  auto& m = serve(dir);
  auto u = updater({m.url()});
  auto body = u->FetchPointer({});
  ASSERT_TRUE(body) << body.error().message();
  ASSERT_EQ(body->List.Enc, "gzip");
  ASSERT_TRUE(body->Patch);

  fs::path cache = mem() / "lists";
  // Has the shape of a cached list, 64 characters and ".json", but the release does not name it,
  // so tidying has to delete it. The text file after it must survive because only .json names are
  // considered.
  put(cache / (std::string(64, 'a') + ".json"), "an older release's list");
  put(cache / "notes.txt", "not a list");

  m.clearHits();
  auto list = u->FetchList({}, *body);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->Files.size(), 4u);
  fs::path file = cache / (body->List.Hash + ".json");
  // Stored decompressed, byte for byte the published list.
  EXPECT_EQ(slurp(file), list->Encode());
  EXPECT_EQ(paths(m), std::vector<std::string>{body->List.Path});
  EXPECT_FALSE(fs::exists(cache / (std::string(64, 'a') + ".json")));
  EXPECT_TRUE(fs::exists(cache / "notes.txt"));

  // From the cache: no request.
  m.clearHits();
  ASSERT_TRUE(u->FetchList({}, *body));
  EXPECT_TRUE(m.hits().empty());

  // One byte changed: fetched again.
  std::string data = slurp(file);
  // Flipping one bit keeps the length unchanged, so the size alone cannot expose the damage.
  // fetchList deletes the cached file and downloads it again.
  data[data.size() / 2] ^= 1;
  put(file, data);
  auto again = u->FetchList({}, *body);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(slurp(file), list->Encode());
  EXPECT_EQ(paths(m), std::vector<std::string>{body->List.Path});

  // The patch list joins the full one; both stay.
  auto patch = u->FetchPatch({}, *body);
  ASSERT_TRUE(patch) << patch.error().message();
  ASSERT_EQ(patch->Files.size(), 1u);
  EXPECT_EQ(patch->Files[0].Path, "readme.txt");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(cache / (body->Patch->Hash + ".json")));

  // Refused without a request: no patch, a list format this build cannot read.
  m.clearHits();
  manifest::Body noPatch = *body;
  noPatch.Patch.reset();
  auto np = u->FetchPatch({}, noPatch);
  ASSERT_FALSE(np);
  EXPECT_TRUE(is(np.error(), ErrNoPatch()));
  manifest::Body newer = *body;
  // The list with this hash is already cached, yet it is refused, because the format is checked
  // before the cache is read.
  newer.List.Format = manifest::kListFormat + 1;
  auto nf = u->FetchList({}, newer);
  ASSERT_FALSE(nf);
  EXPECT_TRUE(is(nf.error(), manifest::ErrNewerListFormat()));
  EXPECT_TRUE(m.hits().empty());

  // Without a data folder the cache lives in the game folder.
  auto local = updater({m.url()}, false);
  // This updater never fetched a pointer itself; the body obtained by the other one is enough to
  // get the list.
  ASSERT_TRUE(local->FetchList({}, *body));
  EXPECT_TRUE(fs::exists(tmp_ / "install" / ".launcher" / "lists" / (body->List.Hash + ".json")));
}

TEST_F(PointerTest, ListCacheThatCannotBeCreatedIsNoWrite) {
  fs::path dir = publish("m", 1);
  auto& m = serve(dir);
  auto u = updater({m.url()});
  auto body = u->FetchPointer({});
  ASSERT_TRUE(body);
  // A plain file now holds the folder's name. Reading the cached list fails first, then the folder
  // cannot be created, and the error comes before any download is tried.
  put(mem() / "lists", "a file where the folder should be");
  auto r = u->FetchList({}, *body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key(), "err.no_write");
}

TEST_F(PointerTest, DownloadSelfVerifiesAndResumes) {
  std::string exe = pt::compressible(400000);
  put(tmp_ / "launcher-new", exe);
  fs::path dir = publish("m", 1,
                         {"--gzip", "always", "--launcher", (tmp_ / "launcher-new").string(),
                          "--launcher-build", "2", "--launcher-name", "Launcher"});
  auto& m = serve(dir);
  auto u = updater({m.url()});
  auto body = u->FetchPointer({});
  ASSERT_TRUE(body) << body.error().message();
  ASSERT_TRUE(body->Launcher);
  const manifest::Launcher& l = *body->Launcher;
  ASSERT_EQ(l.Enc, "gzip");
  fs::path dest = tmp_ / "bin" / "launcher.new";

  // Cut once, then missing: the compressed part stays for the next try.
  m.setFaults({{.pattern = "objects/*", .cutAfter = 1000, .times = 1},
               {.pattern = "objects/*", .status = 404}});
  // The first request delivers 1000 bytes and is cut. That fault applies once, so a further
  // request falls through to the 404 and the download fails with those 1000 bytes kept.
  Error failed = u->DownloadSelf({}, l, dest);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed.message().starts_with("Launcher: ")) << failed.message();
  EXPECT_EQ(fs::file_size(dest.string() + ".gz.part"), 1000u);
  EXPECT_FALSE(fs::exists(dest));

  m.setFaults({});
  m.clearHits();
  {
    std::lock_guard lk(progressMu_);
    progress_.clear();
  }
  Error e = u->DownloadSelf({}, l, dest);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(slurp(dest), exe);
  EXPECT_FALSE(fs::exists(dest.string() + ".gz.part"));
  EXPECT_FALSE(fs::exists(dest.string() + ".new"));
  ASSERT_EQ(m.hits().size(), 1u);
  // One request, starting at byte 1000, shows that the kept part was continued and not fetched
  // again.
  EXPECT_EQ(m.hits()[0].range, "bytes=1000-");

  std::lock_guard lk(progressMu_);
  ASSERT_FALSE(progress_.empty());
  for (const auto& p : progress_) {
    EXPECT_EQ(p.Stage, "self");
    // Progress counts the compressed bytes that travel, not the 400000 bytes of the finished file.
    EXPECT_EQ(p.Total, l.GZ);
    EXPECT_EQ(p.FilesTotal, 1);
    EXPECT_LE(p.Done, p.Total);
  }
  // The last report reaches the full compressed size although this run asked only for the bytes
  // from 1000 on, so the resumed part counts as done.
  EXPECT_EQ(progress_.back().Done, l.GZ);
}

}  // namespace
}  // namespace qv::updater
