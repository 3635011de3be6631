/*
 * Pins down the rules of Blob::Validate, the size that Transfer picks, and the exact JSON text of
 * Blob and its two derived types. The validation rows are compared with their expected verdict,
 * and a refused row must also give the entry key with the blob's path.
 */
#include "core/manifest/blob.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "core/manifest/hash.h"
#include "core/manifest/test_support.h"

namespace qv::manifest {
namespace {

using testing::expectKeyed;

const std::string kHash = HashBytes("content");
const std::string kTag = "0123456789abcdef";

TEST(Blob, ValidateTable) {
  // Name and Hash both use this spelling and so agree with each other; it is the case of the
  // digits that must be refused.
  std::string upper = kHash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Two digits sure to differ from the hash's own: "00" normally, "11" when the hash starts with
  // 0.
  std::string otherPrefix = kHash[0] == '0' ? "11" : "00";
  struct Case {
    const char* name;
    Blob b;
    bool ok;
  } cases[] = {
      {"plain", {ObjectName(kHash), 7, kHash, "", 0}, true},
      {"size 0", {ObjectName(kHash), 0, kHash, "", 0}, true},
      {"gzip", {ObjectName(kHash, kTag), 7, kHash, "gzip", 5}, true},
      {"other first digits",
       {"objects/" + otherPrefix + "/" + kHash + ".bin", 7, kHash, "", 0},
       false},
      {"upper-case hash", {ObjectName(upper), 7, upper, "", 0}, false},
      {"hash differs from name", {ObjectName(HashBytes("x")), 7, kHash, "", 0}, false},
      {"short hash", {ObjectName("ab"), 7, "ab", "", 0}, false},
      {"no objects/", {kHash.substr(0, 2) + "/" + kHash + ".bin", 7, kHash, "", 0}, false},
      {"no .bin", {"objects/" + kHash.substr(0, 2) + "/" + kHash, 7, kHash, "", 0}, false},
      {"trailing text", {ObjectName(kHash) + "x", 7, kHash, "", 0}, false},
      {"size -1", {ObjectName(kHash), -1, kHash, "", 0}, false},
      {"gzip with gz 0", {ObjectName(kHash, kTag), 7, kHash, "gzip", 0}, false},
      {"gzip without tag", {ObjectName(kHash), 7, kHash, "gzip", 5}, false},
      {"plain with tag", {ObjectName(kHash, kTag), 7, kHash, "", 0}, false},
      {"plain with gz", {ObjectName(kHash), 7, kHash, "", 5}, false},
      {"enc br", {ObjectName(kHash, kTag), 7, kHash, "br", 5}, false},
      {"short tag", {ObjectName(kHash, "0123"), 7, kHash, "gzip", 5}, false},
      {"upper-case tag", {ObjectName(kHash, "0123456789ABCDEF"), 7, kHash, "gzip", 5}, false},
  };
  for (const auto& c : cases) {
    Error e = c.b.Validate();
    EXPECT_EQ(!e, c.ok) << c.name;
    // The path is reported even when the size or the encoding is at fault.
    if (!c.ok) expectKeyed(e, "err.manifest_entry", c.b.Path);
  }
}

TEST(Blob, TransferIsTheCompressedSizeOnlyForGzip) {
  Blob plain{ObjectName(kHash), 7, kHash, "", 0};
  Blob gz{ObjectName(kHash, kTag), 7, kHash, "gzip", 5};
  EXPECT_EQ(plain.Transfer(), 7);
  EXPECT_EQ(gz.Transfer(), 5);
  ListRef ref;
  // Assigning through the base fills only the blob fields and leaves Format alone.
  static_cast<Blob&>(ref) = gz;
  EXPECT_EQ(ref.Transfer(), 5);
}

TEST(Blob, ReferencesWriteTheirOwnMembersThenTheBlobsFlat) {
  Blob b{ObjectName(kHash), 7, kHash, "", 0};
  // The empty enc and the zero gz are omitted, so the object ends with the hash.
  EXPECT_EQ(json::write(b), R"({"path":")" + b.Path + R"(","size":7,"hash":")" + kHash + R"("})");

  ListRef ref;
  static_cast<Blob&>(ref) = {ObjectName(kHash, kTag), 7, kHash, "gzip", 5};
  ref.Format = 3;
  // Format comes first because ListRef::jsonFields writes its own member before calling
  // Blob::jsonFields on the same object; there is no nested blob.
  EXPECT_EQ(json::write(ref), R"({"format":3,"path":")" + ref.Path + R"(","size":7,"hash":")" +
                                  kHash + R"(","enc":"gzip","gz":5})");

  Launcher l;
  static_cast<Blob&>(l) = b;
  l.Name = "launcher.exe";
  l.Build = 12;
  EXPECT_EQ(json::write(l), R"({"name":"launcher.exe","build":12,"path":")" + b.Path +
                                R"(","size":7,"hash":")" + kHash + R"("})");
  // A false force was left out above; once true it must appear between build and path.
  l.Force = true;
  EXPECT_NE(json::write(l).find(R"("build":12,"force":true,"path")"), std::string::npos);
}

}  // namespace
}  // namespace qv::manifest
