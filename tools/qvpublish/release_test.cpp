/*
 * Runs the qvpublish commands on small game folders in temporary directories and judges them by
 * exit status, printed text and the files left in the mirror. Most tests make a key, write a game,
 * publish it with releaseArgs and then look at the tree or ask inspect or check to verify it.
 * Status 1 stands for a refused or failed run and status 2 for bad arguments. Each test has its
 * own directories, so none depends on the mirror of another.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "core/manifest/hash.h"
#include "core/manifest/key.h"
#include "platform/file.h"
#include "platform/session.h"
#include "testing/release_fixture.h"

namespace qv::publish::test {
namespace {

using qv::testing::compressible;
using qv::testing::incompressible;
using qv::testing::KeyFiles;
using qv::testing::lineValue;
using qv::testing::makeKey;
using qv::testing::qvpublish;
using qv::testing::readFile;
using qv::testing::releaseArgs;
using qv::testing::Result;
using qv::testing::TempDir;
using qv::testing::writeGame;
using qv::testing::operator+;

namespace fs = std::filesystem;

// Relative path -> bytes of every file under root.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Keys are relative and use forward slashes, so trees under different roots can be compared
  // directly.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = readFile(e);
  return out;
}

// Tells whether the mirror stores this content in the wanted form, plain or gzip. It finds the
// object by the hash of the content, so the caller needs no path. An object in the other form does
// not count.
bool hasObject(const fs::path& mirror, const std::string& content, bool gzip) {
  std::string hash = manifest::HashBytes(content);
  fs::path dir = mirror / "objects" / hash.substr(0, 2);
  // Iterating over a folder that does not exist would throw; here it just means the object is
  // absent.
  if (!fs::is_directory(dir)) return false;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == hash + ".bin" && !gzip) return true;
    // The gzip form has more after the hash: 64 + 1 + 16 + 4 = 85 characters in all, starting with
    // the hash and a dash.
    if (name.starts_with(hash + "-") && name.size() == 64 + 1 + 16 + 4 && gzip) return true;
  }
  return false;
}

// Follows one key file through creation, a refused second keygen and a forced replacement.
TEST(Keygen, WritesAnOwnerOnlyKeyAndPrintsItsPublicHalf) {
  TempDir d;
  KeyFiles k = makeKey(d, "signing.key");
#ifndef _WIN32  // Windows files have no mode bits
  auto perms = fs::status(k.file).permissions();
  // Masking with perms::all leaves the read, write and execute bits together with the set-id and
  // sticky bits, so an extra bit of either kind fails the test.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_TRUE(readFile(k.file).starts_with("ed25519-private:"));
  auto pub = manifest::ParsePublicKey(k.publicKey);
  ASSERT_TRUE(pub) << k.publicKey;
  // The id printed by keygen must be the one computed from the printed public key.
  EXPECT_EQ(k.id, manifest::KeyID(*pub));

  // An existing key is never overwritten by accident.
  std::string before = readFile(k.file);
  Result again = qvpublish({"keygen", "--out", k.file.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("already exists"), std::string::npos) << again.out;
  EXPECT_EQ(readFile(k.file), before);

  // --force replaces it, still owner-only even when the old file was not.
  fs::permissions(k.file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  Result forced = qvpublish({"keygen", "--out", k.file.string(), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_NE(readFile(k.file), before);
#ifndef _WIN32
  EXPECT_EQ(fs::status(k.file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Counts the entries of the directory: the key file must be the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1)
      << "no temporary files left";
}

// Relies on releaseArgs passing a fixed --created; with the clock, two runs could differ in their
// manifests.
TEST(Release, SameInputGivesTheSameBytes) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  Result a = qvpublish(releaseArgs(k, game, d / "a"));
  ASSERT_EQ(a.status, 0) << a.out;
  Result b = qvpublish(releaseArgs(k, game, d / "b"));
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(tree(d / "a"), tree(d / "b"));
  EXPECT_EQ(readFile(d / "a" / "manifest.json"), readFile(d / "b" / "manifest.json"));

  // Publishing it again into the same mirror rewrites nothing.
  auto modified = fs::last_write_time(d / "a" / "manifest.json");
  Result again = qvpublish(releaseArgs(k, game, d / "a"));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("objects: 0 written"), std::string::npos) << again.out;
  EXPECT_FALSE(fs::exists(d / "a" / "manifest.json.prev"));
  EXPECT_EQ(fs::last_write_time(d / "a" / "manifest.json"), modified);
}

TEST(Release, CreatedComesFromSourceDateEpoch) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  auto args = releaseArgs(k, game, d / "m");
  // Cuts off the last option and its value, so releaseArgs must keep --created at the end.
  args.resize(args.size() - 2);  // no --created
  platform::setEnv("SOURCE_DATE_EPOCH", "1700000000");
  Result r = qvpublish(args);
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
  // variable would stay set for later tests in this process.
  platform::setEnv("SOURCE_DATE_EPOCH", std::nullopt);
  ASSERT_EQ(r.status, 0) << r.out;
  Result in = qvpublish({"inspect", (d / "m").string()});
  EXPECT_EQ(lineValue(in.out, "created"), "2023-11-14T22:13:20Z") << in.out;

  Result bad =
      qvpublish(releaseArgs(k, game, d / "m") + std::vector<std::string>{"--created", "May 1"});
  EXPECT_EQ(bad.status, 2) << bad.out;
}

// Publishes seq 1, then seq 2 with one more file, then tries seq 1 again.
TEST(Release, KeepsThePreviousManifestAndRefusesAnOlderSequence) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  ASSERT_EQ(qvpublish(releaseArgs(k, game, d / "m", "1")).status, 0);
  std::string first = readFile(d / "m" / "manifest.json");
  d.write("game/new.txt", "new file");
  Result second = qvpublish(releaseArgs(k, game, d / "m", "2"));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(readFile(d / "m" / "manifest.json.prev"), first);
  EXPECT_NE(readFile(d / "m" / "manifest.json"), first);

  Result older = qvpublish(releaseArgs(k, game, d / "m", "1"));
  EXPECT_EQ(older.status, 1);
  EXPECT_NE(older.out.find("already publishes seq 2"), std::string::npos) << older.out;
  // The refused run must not touch the kept manifest either.
  EXPECT_EQ(readFile(d / "m" / "manifest.json.prev"), first);

  // The launcher falls back to manifest.json.prev when manifest.json is gone; so does inspect.
  fs::remove(d / "m" / "manifest.json");
  Result in = qvpublish({"inspect", "--key", k.publicKey, (d / "m").string()});
  EXPECT_EQ(in.status, 0) << in.out;
  // Seq 1 rather than 2 shows that the answer came from manifest.json.prev.
  EXPECT_EQ(lineValue(in.out, "seq"), "1");
}

// A mirror may be serving manifest.json from the release folder when the next release is made;
// the reader lets go within moments, and the release waits for that instead of failing.
TEST(Release, ReplacesAManifestThatIsBeingRead) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  ASSERT_EQ(qvpublish(releaseArgs(k, game, d / "m", "1")).status, 0);
  std::string first = readFile(d / "m" / "manifest.json");
  // Opened before the second release starts, so the file is already in use when the command wants
  // to replace it.
  auto reader = platform::File::openRead(d / "m" / "manifest.json");
  ASSERT_TRUE(reader);
  // Uses the reader by reference, so the thread has to end before this scope does.
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    reader->close();
  });
  Result second = qvpublish(releaseArgs(k, game, d / "m", "2"));
  // Joined before the status is asserted: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole process.
  letGo.join();
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(readFile(d / "m" / "manifest.json.prev"), first);
  EXPECT_NE(readFile(d / "m" / "manifest.json"), first);
}

// Publishes the same game once per mode, each into its own mirror, and checks one file that
// compresses well and one that does not.
TEST(Release, GzipModesChooseTheVariant) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  // Must be the same content writeGame puts into the game folder, since hasObject searches by
  // hash.
  const std::string text = compressible(50000), random = incompressible(20000);
  struct Case {
    std::string mode;
    bool textGzip, randomGzip;
  };
  // With auto the text is stored as gzip and the random bytes are stored plain; always and never
  // force one form for both.
  for (const Case& c :
       {Case{"auto", true, false}, Case{"always", true, true}, Case{"never", false, false}}) {
    fs::path out = d / ("m-" + c.mode);
    Result r = qvpublish(releaseArgs(k, game, out) + std::vector<std::string>{"--gzip", c.mode});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(hasObject(out, text, c.textGzip)) << c.mode;
    // The other form must be absent, so an object stored twice would fail here.
    EXPECT_FALSE(hasObject(out, text, !c.textGzip)) << c.mode;
    EXPECT_TRUE(hasObject(out, random, c.randomGzip)) << c.mode;
    EXPECT_FALSE(hasObject(out, random, !c.randomGzip)) << c.mode;
    Result in = qvpublish({"inspect", "--key", k.publicKey, out.string()});
    EXPECT_EQ(in.status, 0) << c.mode << "\n" << in.out;
  }
}

TEST(Release, RefusesPathsTheLauncherWouldRefuse) {
  // The key is made once, in a directory of its own, while each case below gets a new game and
  // mirror.
  TempDir keys;
  KeyFiles k = makeKey(keys, "k");
  struct Case {
    std::string file, wanted;
    bool windowsCanMakeIt = false;  // device names, a final dot, a second spelling: not there
  };
  // Each case adds one bad file to a good game. Readme.TXT is a valid name by itself; it fails
  // because it differs from the game's readme.txt only in case.
  for (const Case& c : {Case{"con.txt", "Invalid path in the file list: con.txt"},
                        Case{"a.", "Invalid path in the file list: a."},
                        Case{"dir/LPT1.log", "Invalid path in the file list: dir/LPT1.log"},
                        Case{".Launcher/state.json", "Invalid path", true},
                        Case{"Readme.TXT", "File readme.txt is listed twice"}}) {
#ifdef _WIN32
    if (!c.windowsCanMakeIt) continue;
#endif
    TempDir d;
    fs::path game = writeGame(d);
    d.write("game/" + c.file, "x");
    Result r = qvpublish(releaseArgs(k, game, d / "m"));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.out.find(c.wanted), std::string::npos) << r.out;
    // A refused game must not leave a manifest behind.
    EXPECT_FALSE(fs::exists(d / "m" / "manifest.json")) << c.file;
  }
}

TEST(Release, RefusesSymbolicLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link takes a privilege on Windows, and MinGW's library has "
                  "no call for it";
#endif
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  // The link points to a regular file inside the game, so it is refused for being a link and not
  // for where it leads.
  fs::create_symlink(game / "readme.txt", game / "link.txt");
  Result r = qvpublish(releaseArgs(k, game, d / "m"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("link.txt: is a symbolic link"), std::string::npos) << r.out;
}

TEST(Release, RefusesContradictionsAndBadArguments) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path game = writeGame(d);
  // Appends to a complete set of arguments, so some options occur twice. The cases count on the
  // later value being used: the second --out, for example, is the one that must be refused.
  auto with = [&](std::vector<std::string> extra) {
    return qvpublish(releaseArgs(k, game, d / "m") + extra);
  };
  // Status 1 is expected where a value conflicts with the files or fails the path check, status 2
  // where the argument itself is malformed or incomplete.
  EXPECT_EQ(with({"--missing", "nope.txt"}).status, 1);
  EXPECT_EQ(with({"--delete", "README.txt"}).status, 1);  // also installed
  EXPECT_EQ(with({"--delete", "../etc/passwd"}).status, 1);
  EXPECT_EQ(with({"--gzip", "best"}).status, 2);
  EXPECT_EQ(with({"--id", "arden fall"}).status, 2);
  EXPECT_EQ(with({"--seq", "0"}).status, 2);
  EXPECT_EQ(with({"--mirror", "ftp://files.example/"}).status, 2);
  EXPECT_EQ(with({"--launcher-build", "3"}).status, 2);
  EXPECT_EQ(with({"--launcher", (game / "readme.txt").string()}).status, 2);  // no build
  EXPECT_EQ(with({"--out", (game / "mirror").string()}).status, 1);
  // The refusal has to come before the mirror folder is created.
  EXPECT_FALSE(fs::exists(game / "mirror"));
  EXPECT_EQ(qvpublish({"release", "--id", "x"}).status, 2);
  // Begins with "ed25519:", not with the "ed25519-private:" that keygen writes.
  fs::path notKey = d.write("notkey", "ed25519:AAAA");
  Result r = qvpublish({"release", "--key", notKey.string(), "--id", "x", "--seq", "1", "--version",
                        "1", "--in", game.string(), "--out", (d / "m").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not a private key file"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(d / "m" / "manifest.json"));
}

}  // namespace
}  // namespace qv::publish::test

namespace qv::publish::test {
namespace {

// Large files are cut into chunks stored once each, with an index per file; check and inspect
// verify every chunk, and find one that was damaged or lost.
TEST(ReleaseChunks, StoresChunksOnceAndChecksThem) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  // Two large files sharing most of their content, and a small one below the threshold.
  const std::string big = compressible(3 << 20) + incompressible(3 << 20, 5);
  d.write("game/a.pak", big);
  // The same 6 MiB with 7 bytes inserted after the first 4 MiB. Everything behind the insertion is
  // shifted, so chunks of the last 2 MiB can be shared only if the cuts follow the content and not
  // fixed offsets.
  d.write("game/b.pak", big.substr(0, 4 << 20) + "changed" + big.substr(4 << 20));
  d.write("game/small.txt", compressible(1000));
  const fs::path in = d / "game", out = d / "mirror";

  struct Case {
    const char* name;
    std::vector<std::string> flags;
    int indexes;  // chunked files
  };
  // The two .pak files, of 6291456 and 6291463 bytes, pass the default threshold. At 500 bytes
  // small.txt with its 1000 joins them, which makes 3.
  const std::vector<Case> cases = {
      {"default threshold", {}, 2},
      {"lower threshold", {"--chunk-threshold", "500"}, 3},
      {"no chunks", {"--no-chunks"}, 0},
  };
  int seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty mirror, so chunks from the case before cannot be counted, and with
    // --no-chunks the folder must not exist at all.
    fs::remove_all(out);
    Result r = qvpublish(releaseArgs(k, in, out, std::to_string(++seq)) + c.flags);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string line = lineValue(r.out, "chunks");
    if (c.indexes == 0) {
      EXPECT_EQ(line, "off");
      EXPECT_FALSE(fs::exists(out / "chunks"));
    } else {
      EXPECT_TRUE(line.starts_with(std::to_string(c.indexes) + " chunked files")) << line;
    }
    // Counts the indexes again from the mirror itself, independently of what the release printed.
    Result check = qvpublish({"check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("chunks: " + std::to_string(c.indexes) + " index"), std::string::npos)
        << check.out;
  }

  // Shared content is stored once: the chunk objects hold far less than the two files.
  fs::remove_all(out);
  ASSERT_EQ(qvpublish(releaseArgs(k, in, out, "9")).status, 0);
  std::int64_t stored = 0;
  std::vector<fs::path> chunks;
  for (const auto& e : fs::recursive_directory_iterator(out / "chunks"))
    if (e.is_regular_file()) {
      stored += static_cast<std::int64_t>(e.file_size());
      chunks.push_back(e.path());
    }
  // The limit is the size of one file, 6 MiB, while the two together hold about 12.
  EXPECT_LT(stored, static_cast<std::int64_t>(big.size()));
  ASSERT_GE(chunks.size(), 2u);

  // A chunk object another zstd build stored (other bytes and size, the same content) is kept
  // as it is: indexes already published name its size.
  for (const auto& p : chunks) {
    // Only a .zst file can be unpacked and packed again below; other files in the folder are
    // passed over.
    if (p.extension() != ".zst") continue;
    const std::string was = readFile(p);
    // Works only when the frame header records the size of the content.
    std::string plain(ZSTD_getFrameContentSize(was.data(), was.size()), '\0');
    ASSERT_EQ(ZSTD_decompress(plain.data(), plain.size(), was.data(), was.size()), plain.size());
    std::string other(ZSTD_compressBound(plain.size()), '\0');
    // Compresses into a buffer of the largest possible size, then trims it to the length that zstd
    // returns.
    other.resize(ZSTD_compress(other.data(), other.size(), plain.data(), plain.size(), 1));
    // Guarantees different bytes even if level 1 happens to give the same frame. The length of 8
    // is needed because the data contains zero bytes, at which a plain literal would end.
    other += std::string("\x50\x2a\x4d\x18\0\0\0\0", 8);  // an empty skippable frame
    ASSERT_NE(other, was);
    d.write(fs::relative(p, d.path()).generic_string(), other);
    ASSERT_EQ(qvpublish(releaseArgs(k, in, out, "10")).status, 0);
    // The release must leave the foreign object alone, and check must then accept it, as the
    // content is the same.
    EXPECT_EQ(readFile(p), other);
    Result check = qvpublish({"check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    // Puts the original back, so the damage made below is the only fault in the mirror. One chunk
    // is enough for this part.
    d.write(fs::relative(p, d.path()).generic_string(), was);
    break;
  }

  // A damaged chunk is found, and so is a lost one.
  const std::string good = readFile(chunks[0]);
  std::string damaged = good;
  // Flips a single bit in the middle. The size stays the same, so the damage can be noticed only
  // by reading the content.
  damaged[damaged.size() / 2] ^= 1;
  d.write(fs::relative(chunks[0], d.path()).generic_string(), damaged);
  Result bad = qvpublish({"check", out.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find(chunks[0].filename().string()), std::string::npos) << bad.out;
  // Removes the damaged file, so the same name must now be reported as missing.
  fs::remove(chunks[0]);
  Result lost = qvpublish({"check", out.string()});
  EXPECT_EQ(lost.status, 1);
  EXPECT_NE(lost.out.find(chunks[0].filename().string() + ": missing"), std::string::npos)
      << lost.out;

  Result both = qvpublish(releaseArgs(k, in, out, "11") +
                          std::vector<std::string>{"--no-chunks", "--chunk-threshold", "5"});
  // The two options exclude each other, which is an argument error and not a failed release.
  EXPECT_EQ(both.status, 2) << both.out;
}

}  // namespace
}  // namespace qv::publish::test
