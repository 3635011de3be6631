/*
 * Covers the life of a file list: building entries, validating them, deriving objects and totals,
 * encoding, and parsing against a reference. The helpers take size and hash from real content, so
 * a list is valid until a case damages one field. Parsing is tested in two stages: text that does
 * not match its reference, then matching text that is broken or invalid inside.
 */
#include "core/manifest/list.h"

#include <gtest/gtest.h>

#include "core/manifest/hash.h"
#include "core/manifest/test_support.h"

namespace qv::manifest {
namespace {

using testing::expectKeyed;

const std::string kTag = "0123456789abcdef";

// Equal content gives equal hashes under different paths, which the tests of shared objects rely
// on.
File fileOf(std::string path, std::string_view content) {
  File f;
  f.Path = std::move(path);
  f.Size = static_cast<std::int64_t>(content.size());
  f.Hash = HashBytes(content);
  return f;
}

List listOf(std::vector<File> files, std::vector<std::string> del = {}) {
  return List{3, std::move(files), std::move(del)};
}

// Most cases start from a valid entry and spoil one field, so the expected key can come only from
// that field. The argument tells which value or path the error must name.
TEST(List, ValidateTable) {
  struct Case {
    const char* name;
    List list;
    std::string key;  // empty: valid
    std::string arg;
  } cases[] = {
      {"valid", listOf({fileOf("a/b.txt", "b"), fileOf("c.txt", "c")}, {"old.txt"}), "", ""},
      {"empty", listOf({}), "", ""},
      {"format 2", List{2, {}, {}}, "err.manifest_format", "2"},
      {"format 0", List{0, {}, {}}, "err.manifest_format", "0"},
      {"mode keep", listOf({[] {
         auto f = fileOf("x.cfg", "x");
         f.Mode = "keep";
         return f;
       }()}),
       "err.manifest_mode", "keep"},
      {"mode missing", listOf({[] {
         auto f = fileOf("x.cfg", "x");
         f.Mode = "missing";
         return f;
       }()}),
       "", ""},
      {"short hash", listOf({[] {
         auto f = fileOf("x.cfg", "x");
         f.Hash = "a";
         return f;
       }()}),
       "err.manifest_entry", "x.cfg"},
      {"negative size", listOf({[] {
         auto f = fileOf("x.cfg", "x");
         f.Size = -1;
         return f;
       }()}),
       "err.manifest_entry", "x.cfg"},
      {"gzip tag without size", listOf({[] {
         auto f = fileOf("x.cfg", "x");
         // GZ stays 0, so the blob is marked as gzip with no compressed size and fails its own
         // validation.
         f.GZH = kTag;
         return f;
       }()}),
       "err.manifest_entry", "x.cfg"},
      {"duplicate", listOf({fileOf("A.txt", "a"), fileOf("a.TXT", "a")}), "err.manifest_dup",
       "a.TXT"},
      {"bad path", listOf({fileOf("../x", "x")}), "err.bad_path", "../x"},
      {"bad delete path", listOf({fileOf("x", "x")}, {"ok.txt", "/etc/passwd"}), "err.bad_path",
       "/etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.list.Validate();
    if (c.key.empty())
      EXPECT_FALSE(e) << e.message();
    else
      expectKeyed(e, c.key, c.arg);
  }
}

TEST(List, NewerFormatIsTheDistinctError) {
  // 4 is the first format above the supported 3, and 100 shows that the distance does not matter.
  for (std::int64_t format : {4, 100}) {
    Error e = List{format, {}, {}}.Validate();
    EXPECT_TRUE(is(e, ErrNewerListFormat()));
    EXPECT_EQ(e.message(), "newer list format");
  }
  // Same text, another error: identity is what counts.
  EXPECT_FALSE(is(Error::text("newer list format"), ErrNewerListFormat()));
}

TEST(List, FileObjectsAndBlobs) {
  File plain = fileOf("a", "abc");
  plain.GZ = 10;  // ignored without a tag
  Blob b = plain.Blob();
  EXPECT_EQ(b.Path, "objects/" + plain.Hash.substr(0, 2) + "/" + plain.Hash + ".bin");
  EXPECT_EQ(b.Enc, "");
  EXPECT_EQ(b.GZ, 0);
  // A plain object transfers its full size of 3 bytes; the tagged one below transfers the 10
  // compressed bytes.
  EXPECT_EQ(b.Transfer(), 3);
  EXPECT_FALSE(b.Validate());

  File gz = plain;
  gz.GZH = kTag;
  b = gz.Blob();
  EXPECT_EQ(b.Path, "objects/" + gz.Hash.substr(0, 2) + "/" + gz.Hash + "-" + kTag + ".bin");
  EXPECT_EQ(b.Enc, "gzip");
  EXPECT_EQ(b.Transfer(), 10);
  EXPECT_FALSE(b.Validate());
}

TEST(List, ObjectsAreDistinctAndBytesSumSizes) {
  // Four files make three objects: same1 and same2 share one, while zipped has the same hash but
  // its tag gives it another name.
  File same1 = fileOf("a", "same"), same2 = fileOf("b", "same"), other = fileOf("c", "other");
  File zipped = fileOf("d", "same");
  zipped.GZH = kTag;
  zipped.GZ = 2;
  List l = listOf({same1, same2, other, zipped});
  auto objects = l.Objects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects.at(same1.Object()).Size, 4);
  EXPECT_EQ(objects.at(zipped.Object()).Enc, "gzip");
  // Shared content counts once per file here, unlike in Objects(): 4 + 4 + 5 + 4 = 17.
  EXPECT_EQ(l.Bytes(), 4 + 4 + 5 + 4);

  File huge = fileOf("e", "x");
  huge.Size = INT64_MAX;
  // A plain sum would overflow at the second file; the total stays at the maximum instead.
  EXPECT_EQ(listOf({huge, huge}).Bytes(), INT64_MAX);
}

TEST(List, EncodeIsCanonical) {
  EXPECT_EQ(listOf({}).Encode(), "{\"format\":3,\"files\":[\n]}\n");
  // 21 characters up to the opening bracket, then a newline, the two closing brackets and the last
  // newline.
  EXPECT_EQ(listOf({}).Encode().size(), 25u);

  File b = fileOf("b", "b");
  File a = fileOf("a", "a");
  a.GZ = 9;
  a.GZH = kTag;
  a.Mode = "missing";
  File amp = fileOf("x<y>&z", "z");
  amp.GZ = 4;  // written as it is although no tag makes it matter
  const std::string text = listOf({b, amp, a}, {"z", "b<c"}).Encode();
  EXPECT_EQ(text,
            "{\"format\":3,\"files\":[\n"
            "{\"p\":\"a\",\"s\":1,\"h\":\"" +
                a.Hash + "\",\"z\":9,\"zh\":\"" + kTag +
                "\",\"m\":\"missing\"},\n"
                "{\"p\":\"b\",\"s\":1,\"h\":\"" +
                b.Hash +
                "\"},\n"
                "{\"p\":\"x\\u003cy\\u003e\\u0026z\",\"s\":1,\"h\":\"" +
                amp.Hash +
                "\",\"z\":4}\n"
                "],\"delete\":[\"b\\u003cc\",\"z\"]}\n");
  // Byte order, not letter case: "B" sorts before "a".
  std::string mixed = listOf({fileOf("a", "1"), fileOf("B", "2")}).Encode();
  // Compared as bytes, "B" is 0x42 and "a" is 0x61.
  EXPECT_LT(mixed.find("\"B\""), mixed.find("\"a\""));
}

TEST(List, ParseChecksSizeAndHashFirst) {
  List l = listOf({fileOf("b", "b"), fileOf("a/c", "c")}, {"old"});
  const std::string text = l.Encode();
  auto back = ParseList(text, testing::blobOf(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Encode(), text);
  ASSERT_EQ(back->Files.size(), 2u);
  EXPECT_EQ(back->Files[0].Path, "a/c");  // as written: sorted

  // A decoder could accept the extra space, so only the comparison with the reference size can
  // refuse this text.
  std::string longer = text + " ";  // still well-formed JSON
  auto r = ParseList(longer, testing::blobOf(text));
  ASSERT_FALSE(r);
  expectKeyed(r.error(), "err.list_mismatch");
  EXPECT_TRUE(r.error().args().empty());

  std::string changed = text;
  // Adding 1 skips the opening quote, so just the letter of the second file's path changes and the
  // text stays valid JSON.
  changed[changed.find("\"b\"") + 1] = 'd';  // same size, other hash
  r = ParseList(changed, testing::blobOf(text));
  ASSERT_FALSE(r);
  expectKeyed(r.error(), "err.list_mismatch");
}

TEST(List, ParseReportsBrokenAndInvalidLists) {
  // The first four texts fail to decode: one is cut short, the others hold a value of the wrong
  // type. The last three decode and are refused by Validate.
  struct Case {
    std::string text;
    std::string key;
  } cases[] = {
      {R"({"format":3,"files":[)", "err.manifest_broken"},
      {R"({"format":3,"files":{}})", "err.manifest_broken"},
      {R"({"format":"3","files":[]})", "err.manifest_broken"},
      {R"({"format":3,"files":[{"p":"a","s":1.5,"h":"x"}]})", "err.manifest_broken"},
      {R"({"format":2,"files":[]})", "err.manifest_format"},
      {R"({"format":3,"files":[{"p":"a","s":1,"h":"x"}]})", "err.manifest_entry"},
      {R"({"format":3,"files":[],"delete":["a/../../b"]})", "err.bad_path"},
  };
  for (const auto& c : cases) {
    // The reference is made from the same text, so the mismatch check passes and the later stages
    // are reached.
    auto r = ParseList(c.text, testing::blobOf(c.text));
    ASSERT_FALSE(r) << c.text;
    expectKeyed(r.error(), c.key);
  }
  // The entry has no path or hash and would fail the entry checks, but Validate looks at the
  // format first.
  std::string newer = R"({"format":4,"files":[{"x":1}]})";
  auto r = ParseList(newer, testing::blobOf(newer));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrNewerListFormat()));
}

}  // namespace
}  // namespace qv::manifest
