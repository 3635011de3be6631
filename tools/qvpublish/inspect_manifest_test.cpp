/*
 * Runs the inspect command of qvpublish on releases that the same tool has just published into a
 * temporary directory, and judges it by exit status and printed lines. One test compares the
 * output with the options the release was made with, one gives a wrong key, a malformed key and a
 * broken manifest, and the last damages the mirror piece by piece. The tests expect status 0 for
 * an intact release, 1 for one that fails its checks and 2 for a malformed key argument.
 * Publishing is checked with ASSERT, since nothing after it means anything without a mirror.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/crypto/base64.h"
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

// Expected both for a wrong key and for an altered body: a signature that does not verify cannot
// tell the two apart, so both tests look for this one text.
const std::string kForeignKey = "the server returned a list signed with a foreign key";

// The temporary stream is flushed and closed at the end of the statement, so the next qvpublish
// run sees the whole file. Binary mode keeps each byte as given, and truncation leaves no tail of
// a longer old file.
void writeBytes(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

TEST(InspectManifest, ShowsEverythingAReleasePublished) {
  TempDir d;
  KeyFiles k1 = makeKey(d, "k1"), k2 = makeKey(d, "k2");
  fs::path game = writeGame(d);
  // The only file under patch/, so the patch list below must read "1 file, 1000 bytes". The
  // launcher's 3000 bytes on the next line return in the same way in the "launcher" line.
  d.write("patch/data/text.txt", compressible(1000));
  fs::path exe = d.write("build/qvlauncher", incompressible(3000, 7));
  fs::path mirror = d / "mirror";
  Result r =
      qvpublish(releaseArgs(k1, game, mirror) + std::vector<std::string>{"--key",
                                                                         k2.file.string(),
                                                                         "--patch-in",
                                                                         (d / "patch").string(),
                                                                         "--missing",
                                                                         "readme.txt",
                                                                         "--delete",
                                                                         "old/gone.dll",
                                                                         "--launcher",
                                                                         exe.string(),
                                                                         "--launcher-build",
                                                                         "12",
                                                                         "--launcher-name",
                                                                         "Ardenfall",
                                                                         "--force",
                                                                         "--min-launcher",
                                                                         "5",
                                                                         "--mirror",
                                                                         "https://a.example/",
                                                                         "--mirror",
                                                                         "http://b.example/files/",
                                                                         "--mass-delete",
                                                                         "--notes",
                                                                         "Winter event"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lineValue(r.out, "signed by"), k1.id + ", " + k2.id);

  // Either key alone is enough, as in a launcher configured with one of them.
  for (const auto* k : {&k1, &k2}) {
    // Only one key is passed, yet "signed by" must still list both signers, in the order in which
    // the keys were given to the release.
    Result in = qvpublish({"inspect", "--key", k->publicKey, mirror.string()});
    ASSERT_EQ(in.status, 0) << in.out;
    EXPECT_EQ(lineValue(in.out, "signatures"), "verified with a given key");
    EXPECT_EQ(lineValue(in.out, "signed by"), k1.id + ", " + k2.id);
    EXPECT_EQ(lineValue(in.out, "id"), "ardenfall");
    EXPECT_EQ(lineValue(in.out, "seq"), "1");
    EXPECT_EQ(lineValue(in.out, "version"), "1.0.1");
    EXPECT_EQ(lineValue(in.out, "created"), "2024-05-01T12:30:00Z");
    EXPECT_EQ(lineValue(in.out, "notes"), "Winter event");
    EXPECT_TRUE(lineValue(in.out, "patch").starts_with("format 3, ")) << in.out;
    EXPECT_TRUE(lineValue(in.out, "launcher").starts_with("Ardenfall build 12 (force), 3000 bytes"))
        << in.out;
    EXPECT_EQ(lineValue(in.out, "minLauncher"), "5");
    EXPECT_EQ(lineValue(in.out, "mirrors"), "https://a.example/, http://b.example/files/");
    EXPECT_EQ(lineValue(in.out, "massDelete"), "yes");
    EXPECT_TRUE(lineValue(in.out, "full list").starts_with("4 files, 70006 bytes, ")) << in.out;
    EXPECT_TRUE(lineValue(in.out, "patch list").starts_with("1 file, 1000 bytes, ")) << in.out;
    EXPECT_NE(in.out.find("  missing: readme.txt\n"), std::string::npos) << in.out;
    EXPECT_NE(in.out.find("  delete: old/gone.dll\n"), std::string::npos) << in.out;
    EXPECT_TRUE(lineValue(in.out, "objects").ends_with("checked, all present and intact"))
        << in.out;
  }

  // Without keys the body is still shown, and said to be unchecked.
  Result plain = qvpublish({"inspect", (mirror / "manifest.json").string()});
  // The path here is manifest.json itself, where the loop above gave the mirror directory; inspect
  // has to find the objects from either.
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(lineValue(plain.out, "signatures"), "not checked (no --key given)");
  EXPECT_TRUE(lineValue(plain.out, "objects").ends_with("all present and intact")) << plain.out;
}

TEST(InspectManifest, WrongKeyIsABadSignature) {
  TempDir d;
  KeyFiles k = makeKey(d, "k"), other = makeKey(d, "other");
  ASSERT_EQ(qvpublish(releaseArgs(k, writeGame(d), d / "m")).status, 0);
  Result r = qvpublish({"inspect", "--key", other.publicKey, (d / "m").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: " + kForeignKey), std::string::npos) << r.out;

  // A key that cannot be parsed is a mistake in the command line, so it gives status 2, unlike the
  // well-formed but wrong key above, which gives 1.
  EXPECT_EQ(qvpublish({"inspect", "--key", "ed25519:short", (d / "m").string()}).status, 2);
  // JSON cut off after "body". No key is passed in the next run, so the failure must come from
  // parsing and not from the signature check.
  writeBytes(d / "m" / "manifest.json", "{\"qvm\": 1, \"body\": ");
  Result broken = qvpublish({"inspect", (d / "m").string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("error: broken file list: "), std::string::npos) << broken.out;
}

// One changed byte anywhere in what the launcher downloads must not pass.
TEST(InspectManifest, CatchesEveryChangedByte) {
  TempDir d;
  KeyFiles k = makeKey(d, "k");
  fs::path mirror = d / "m";
  ASSERT_EQ(qvpublish(releaseArgs(k, writeGame(d), mirror)).status, 0);
  auto inspect = [&] { return qvpublish({"inspect", "--key", k.publicKey, mirror.string()}); };
  // The untouched mirror has to pass first; otherwise the failures expected below would prove
  // nothing about the changes.
  ASSERT_EQ(inspect().status, 0);

  int gzipObjects = 0;
  for (const auto& e : fs::recursive_directory_iterator(mirror / "objects")) {
    if (!e.is_regular_file()) continue;
    const fs::path p = e.path();
    const std::string name = p.lexically_relative(mirror).generic_string();
    const std::string original = readFile(p);
    // Compressed objects are told by a hyphen in their name. The count kept here makes sure at the
    // end that the gzip branch has really run.
    const bool gzip = name.find('-') != std::string::npos;
    gzipObjects += gzip;
    // First, middle and last byte: 0, 500 and 999 for an object of 1000 bytes. For an empty object
    // size() - 1 wraps round to a huge index, so the list must be cleared before the loop uses it.
    std::vector<std::size_t> at = {0, original.size() / 2, original.size() - 1};
    if (gzip) at.push_back(9);  // the header's system byte, which no checksum covers
    if (original.empty()) at.clear();
    for (std::size_t i : at) {
      // Each round starts from the original, so exactly one byte differs. Flipping the lowest bit
      // is sure to change it (0x41 becomes 0x40), where writing a fixed value might hit a byte
      // that already has it.
      std::string changed = original;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      writeBytes(p, changed);
      Result r = inspect();
      EXPECT_EQ(r.status, 1) << name << " byte " << i << "\n" << r.out;
      EXPECT_NE(r.out.find("error: " + name), std::string::npos) << r.out;
    }
    // Every original byte is still in place here, so a check that stops at the expected length or
    // at the end of the gzip data would miss the extra one.
    writeBytes(p, original + "x");
    EXPECT_EQ(inspect().status, 1) << name << " with a byte more";
    fs::remove(p);
    Result gone = inspect();
    EXPECT_EQ(gone.status, 1) << name << " removed";
    EXPECT_NE(gone.out.find("error: " + name + ": missing"), std::string::npos) << gone.out;
    // Restored before the next object is tried, so that an error reported there can only stem from
    // that object.
    writeBytes(p, original);
  }
  EXPECT_GE(gzipObjects, 2) << "the text file and the list are compressed";
  // Shows that the loop put everything back; the failure expected at the end is then due to the
  // manifest alone.
  ASSERT_EQ(inspect().status, 0);

  // The body re-encoded after one changed byte, its signature left as it was.
  const fs::path mpath = mirror / "manifest.json";
  const std::string manifest = readFile(mpath);
  const std::string marker = "\"body\": \"";
  // The first character after the opening quote. The Base64 alphabet has no quote, so the next one
  // found ends the value.
  auto from = manifest.find(marker) + marker.size();
  auto to = manifest.find('"', from);
  auto body = crypto::base64Decode(manifest.substr(from, to - from));
  ASSERT_TRUE(body);
  // Offset 4 is the last character of "1.0.1", which becomes "1.0.2". The length and the JSON
  // syntax stay valid, so only the signature can reveal the change.
  auto v = body->find("1.0.1");
  ASSERT_NE(v, std::string::npos);
  (*body)[v + 4] = '2';
  writeBytes(mpath, manifest.substr(0, from) + crypto::base64Encode(*body) + manifest.substr(to));
  Result r = inspect();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: " + kForeignKey), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qv::publish::test
