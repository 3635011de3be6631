/*
 * Exercises Body from validation through encoding and decoding to time conversion. The two
 * validation tables start each row from a fresh validBody(), so a row's result depends on its own
 * change alone. Encoded texts stand in for comparing bodies, since Body defines no equality
 * operator.
 */
#include "core/manifest/body.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/writer.h"

#include "core/manifest/test_support.h"

namespace qv::manifest {
namespace {

using testing::expectKeyed;
using testing::validBody;

TEST(Body, ValidateTable) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer, so a row can carry its own edit.
    void (*change)(Body&);
    std::string key;  // empty: valid
    std::string err;
  } cases[] = {
      {"valid", [](Body&) {}, "", ""},
      {"empty id", [](Body& b) { b.ID.clear(); }, "err.manifest_broken", "id/seq/list"},
      {"seq 0", [](Body& b) { b.Seq = 0; }, "err.manifest_broken", "id/seq/list"},
      {"list format 0", [](Body& b) { b.List.Format = 0; }, "err.manifest_broken", "id/seq/list"},
      {"bad list blob", [](Body& b) { b.List.Size = -1; }, "err.manifest_entry", ""},
      {"patch format 0", [](Body& b) { b.Patch = testing::listRefOf("patch", 0); },
       "err.manifest_broken", "patch"},
      {"bad patch blob",
       [](Body& b) {
         b.Patch = testing::listRefOf("patch");
         // The format stays valid, so the patch gets past the format check and fails in
         // Blob::Validate, which gives the entry key instead of the broken one.
         b.Patch->Enc = "br";
       },
       "err.manifest_entry", ""},
      {"valid patch", [](Body& b) { b.Patch = testing::listRefOf("patch"); }, "", ""},
      {"ftp mirror",
       [](Body& b) {
         // The first mirror is good, so the loop has to go past it, and the error must name the
         // second.
         b.Mirrors = {"https://a.example/", "ftp://b.example/"};
       },
       "err.manifest_broken", "mirror ftp://b.example/"},
      {"upper-case scheme", [](Body& b) { b.Mirrors = {"HTTPS://a.example/"}; },
       "err.manifest_broken", "mirror HTTPS://a.example/"},
      {"http mirrors",
       [](Body& b) {
         // Only the scheme prefix is checked, so bare host names pass.
         b.Mirrors = {"http://a/", "https://b/"};
       },
       "", ""},
  };
  for (const auto& c : cases) {
    Body b = validBody();
    c.change(b);
    Error e = b.Validate();
    if (c.key.empty()) {
      EXPECT_FALSE(e) << c.name << ": " << e.message();
    } else {
      SCOPED_TRACE(c.name);
      expectKeyed(e, c.key, c.err);
    }
  }
}

TEST(Body, LauncherTable) {
  // The names con.exe, a\b.exe, .launcher and the one ending in a dot are not empty and hold no
  // "/", and their build is positive, so CheckPath is what must refuse them.
  struct Case {
    std::string name;
    std::int64_t build;
    bool ok;
  } cases[] = {
      {"game-launcher.exe", 3, true}, {"", 3, false},          {"bin/launcher.exe", 3, false},
      {"launcher.exe", 0, false},     {"con.exe", 3, false},   {"a\\b.exe", 3, false},
      {".launcher", 3, false},        {"launcher.", 3, false},
  };
  for (const auto& c : cases) {
    Body b = validBody();
    b.Launcher.emplace();
    // Gives the launcher a good object reference, which leaves name and build to decide the row.
    static_cast<Blob&>(*b.Launcher) = testing::blobOf("exe");
    b.Launcher->Name = c.name;
    b.Launcher->Build = c.build;
    Error e = b.Validate();
    EXPECT_EQ(!e, c.ok) << c.name;
    if (!c.ok) {
      expectKeyed(e, "err.manifest_launcher");
      // A blob error carries the path as an argument; the launcher error that replaces it must
      // not.
      EXPECT_TRUE(e.args().empty());
    }
  }
  Body b = validBody();
  b.Launcher.emplace();
  b.Launcher->Name = "launcher.exe";
  // An empty Path matches no object name, so the blob check fails, yet the launcher key is
  // expected and not "err.manifest_entry".
  b.Launcher->Build = 3;  // blob left empty
  expectKeyed(b.Validate(), "err.manifest_launcher");
}

TEST(Body, NeedsNewerLauncher) {
  Body b = validBody();
  EXPECT_FALSE(b.NeedsNewerLauncher(6));
  b.MinLauncher = 7;
  EXPECT_TRUE(b.NeedsNewerLauncher(6));
  // The minimum itself is enough, as the comparison is strict.
  EXPECT_FALSE(b.NeedsNewerLauncher(7));
  b.MinLauncher = 0;
  // With the minimum back at 0, only the list format can hold build 6 back, so 4 must be above
  // kListFormat.
  b.List.Format = 4;
  EXPECT_TRUE(b.NeedsNewerLauncher(6));
  // A high build number does not make up for a newer list format: even 1000 is refused.
  b.List.Format = 9;
  EXPECT_TRUE(b.NeedsNewerLauncher(1000));
}

TEST(Body, EncodesCompactWithOmissionsAndDecodesBack) {
  Body b = validBody();
  // Taken from the writer, so the expected text below does not repeat the layout of a list
  // reference.
  const std::string list = json::write(b.List);
  // Notes, launcher, minLauncher, mirrors, patch and massDelete are unset here and must leave no
  // trace in the text.
  EXPECT_EQ(EncodeBody(b), R"({"id":"srv","seq":7,"created":"2024-05-01T12:30:00Z",)"
                           R"("version":"1.2","list":)" +
                               list + "}");

  b.Notes = "<b>new</b>";
  b.Launcher.emplace();
  static_cast<Blob&>(*b.Launcher) = testing::blobOf("exe");
  b.Launcher->Name = "l.exe";
  b.Launcher->Build = 4;
  b.MinLauncher = 2;
  b.Mirrors = {"https://m/"};
  b.Patch = testing::listRefOf("patch");
  b.MassDelete = true;
  const std::string text = EncodeBody(b);
  // The writer escapes angle brackets, so the notes appear in the signed text in this form.
  EXPECT_NE(text.find(R"("notes":"\u003cb\u003enew\u003c/b\u003e")"), std::string::npos);
  // Collects where each member name first occurs; ascending positions mean the members follow the
  // order of jsonFields.
  std::vector<std::size_t> at;
  for (const char* k :
       {"\"id\"", "\"seq\"", "\"created\"", "\"version\"", "\"notes\"", "\"launcher\"",
        "\"minLauncher\"", "\"mirrors\"", "\"list\"", "\"patch\"", "\"massDelete\""})
    at.push_back(text.find(k));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  // A missing name gives npos, the largest value. In the middle it would break the sort order, but
  // at the end it would still look sorted, so the last position is checked by itself.
  EXPECT_EQ(at.back() == std::string::npos, false);

  auto back = DecodeBody(text);
  ASSERT_TRUE(back) << back.error().message();
  // Equal text after a round trip shows that no written member was lost or changed.
  EXPECT_EQ(EncodeBody(*back), text);
  EXPECT_FALSE(back->Validate());
}

TEST(Body, EmptyCreatedIsWrittenAsTheZeroTime) {
  Body b = validBody();
  // ParseTime refuses an empty text, so without the zero time in EncodeBody this decode would
  // fail.
  b.Created.clear();
  auto back = DecodeBody(EncodeBody(b));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Created, "0001-01-01T00:00:00Z");
}

TEST(Body, DecodeTable) {
  const std::string list = json::write(validBody().List);
  // The argument is any member text with its trailing comma, not just "created". The row with a
  // text "seq" therefore has two such members, and the wrongly typed one must fail the whole body.
  auto doc = [&](std::string created) {
    return R"({"id":"srv","seq":1,"version":"1",)" + created + R"("list":)" + list + "}";
  };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {doc(""), true},  // absent created
      {doc(R"("created":null,)"), true},
      {doc(R"("created":"2024-05-01T12:30:00Z",)"), true},
      {doc(R"("created":"2024-02-29T23:59:59.123456789+03:00",)"), true},
      {doc(R"("created":"2024-05-01T12:30:00-11:30",)"), true},
      {doc(R"("CREATED":"2024-05-01T12:30:00Z",)"), true},
      {doc(R"("created":"",)"), false},
      {doc(R"("created":"yesterday",)"), false},
      {doc(R"("created":"2024-05-01 12:30:00Z",)"), false},
      {doc(R"("created":"2024-05-01t12:30:00z",)"), false},
      {doc(R"("created":"2024-05-01T12:30:00",)"), false},
      {doc(R"("created":"2023-02-29T12:30:00Z",)"), false},
      {doc(R"("created":"2024-13-01T12:30:00Z",)"), false},
      {doc(R"("created":"2024-05-01T24:00:00Z",)"), false},
      {doc(R"("created":"2024-05-01T12:30:60Z",)"), false},
      {doc(R"("created":"2024-05-01T12:30:00.Z",)"), false},
      {doc(R"("created":"2024-05-01T12:30:00+0300",)"), false},
      {doc(R"("created":"2024-05-01T12:30:00Z ",)"), false},
      {doc(R"("Created":"nonsense","created":"2024-05-01T12:30:00Z",)"), false},
      {doc(R"("created":20240501,)"), false},
      {doc(R"("seq":"1",)"), false},
      {doc(R"("launcher":[],)"), false},
      {R"({"id":"srv",)", false},
      {"[1]", false},
      {doc(R"("unknown":{"x":[1,2]},)"), true},
  };
  for (const auto& c : cases) {
    auto b = DecodeBody(c.text);
    EXPECT_EQ(b.has_value(), c.ok) << c.text;
    // Syntax, type and time faults share one key.
    if (!b) expectKeyed(b.error(), "err.manifest_broken");
  }
}

TEST(Body, TimeParsesToTheInstantAndFormatsInUTC) {
  using namespace std::chrono;
  // The half second is dropped and the three hours are subtracted, which gives 12:30:00 UTC.
  auto t = ParseTime("2024-05-01T15:30:00.5+03:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatTime(*t), "2024-05-01T12:30:00Z");
  // Starts from an instant in whole seconds, so formatting loses nothing and parsing must return
  // the same value.
  EXPECT_EQ(*ParseTime(FormatTime(sys_seconds{seconds{1700000000}})),
            sys_seconds{seconds{1700000000}});
}

}  // namespace
}  // namespace qv::manifest
