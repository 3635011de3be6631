/*
 * Checks how JSON text lands in C++ records through jsonFields lists. Each test hands a document
 * to bindText, which parses it, binds the tree to a fresh Outer and returns that record, with the
 * Binder copied out when the test also looks at errors. Outer has one field for each shape under
 * test, and Inner serves as the record inside a list.
 */
#include "core/json/bind.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace qv::json {
namespace {

struct Inner {
  std::string Name;
  std::int64_t Size = 0;
  // Self is deduced, so the same list can run over a const record as well as a mutable one.
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("name", s.Name);
    f("size", s.Size);
  }
};

struct Outer {
  std::int64_t Threads = 0;
  bool Flag = false;
  std::optional<bool> Opt;
  std::vector<std::string> Mirrors;
  std::vector<Inner> Items;
  std::map<std::string, std::string> Headers;
  // The default is a marker: finding it after a bind proves that the field was not written.
  std::string Loose = "kept";
  // These two names differ only in case, and their order in jsonFields decides which one takes a
  // spelling that matches neither exactly.
  std::int64_t both = 0;
  std::int64_t Both = 0;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("threads", s.Threads);
    f("flag", s.Flag);
    f("opt", s.Opt);
    f("mirrors", s.Mirrors);
    f("items", s.Items);
    f("headers", s.Headers);
    f("loose", s.Loose, Skip);
    f("both", s.both);
    f("Both", s.Both);
  }
};

Outer bindText(const std::string& doc, Binder* out = nullptr) {
  auto v = parse(doc);
  EXPECT_TRUE(v) << doc;
  Outer o;
  Binder b = bind(*v, o);
  if (out) *out = b;
  return o;
}

TEST(Bind, MatchesExactThenAnyCaseAndLaterWins) {
  Binder b;
  Outer o = bindText(R"({"THREADS": 3, "threads": 5, "Flag": true, "unknown": [1],
                         "both": 1, "BOTH": 7, "Both": 2})",
                     &b);
  EXPECT_FALSE(b.failed());
  EXPECT_EQ(o.Threads, 5);
  EXPECT_TRUE(o.Flag);
  // "BOTH" has no exact field, so it goes to the first field that matches without case
  EXPECT_EQ(o.both, 7);
  EXPECT_EQ(o.Both, 2);
}

TEST(Bind, NullLeavesFieldsAndClearsLists) {
  Outer o = bindText(R"({"opt": true, "mirrors": ["a"], "threads": null})");
  EXPECT_EQ(o.Opt, true);
  EXPECT_EQ(o.Threads, 0);
  o = bindText(R"({"opt": null, "mirrors": null})");
  EXPECT_FALSE(o.Opt);
  EXPECT_TRUE(o.Mirrors.empty());
}

TEST(Bind, TypeErrorsCarryPathOffsetAndKind) {
  // An offset points just past the offending value, so "after" spells out the text up to there:
  // {"threads": "4" gives 15. Paths add a map key (headers.X-A) but no list index (items.name).
  struct Case {
    std::string doc;
    std::string field;
    Expect expected;
    std::string after;  // the text that ends at the reported offset
  } cases[] = {
      {R"({"threads": "4"})", "threads", Expect::Number, R"({"threads": "4")"},
      {R"({"threads": 1.5})", "threads", Expect::Number, R"({"threads": 1.5)"},
      {R"({"flag": "yes"})", "flag", Expect::Bool, R"({"flag": "yes")"},
      {R"({"opt": 1})", "opt", Expect::Bool, R"({"opt": 1)"},
      {R"({"mirrors": "http://x"})", "mirrors", Expect::List, R"({"mirrors": "http://x")"},
      {R"({"items": [{"name": 5}]})", "items.name", Expect::Text, R"({"items": [{"name": 5)"},
      {R"({"items": [3]})", "items", Expect::Object, R"({"items": [3)"},
      {R"({"headers": {"X-A": 1}})", "headers.X-A", Expect::Text, R"({"headers": {"X-A": 1)"},
  };
  for (const auto& c : cases) {
    Binder b;
    bindText(c.doc, &b);
    // Must be an ASSERT, because the lines below dereference error().
    ASSERT_TRUE(b.failed()) << c.doc;
    EXPECT_EQ(b.error()->field, c.field) << c.doc;
    EXPECT_EQ(b.error()->expected, c.expected) << c.doc;
    EXPECT_EQ(b.error()->offset, c.after.size()) << c.doc;
  }
}

TEST(Bind, GoesOnAfterTypeErrorAndKeepsFirst) {
  Binder b;
  Outer o = bindText(R"({"threads": "x", "flag": 1, "mirrors": ["a", "b"]})", &b);
  ASSERT_TRUE(b.failed());
  EXPECT_EQ(b.error()->field, "threads");
  // The list comes after two mismatches, threads and flag, and is still filled.
  EXPECT_EQ(o.Mirrors.size(), 2u);
}

// A number cannot go into the text field, yet with Skip no error is recorded, the default stays
// and the next member still binds.
TEST(Bind, SkipFieldSwallowsItsTypeError) {
  Binder b;
  Outer o = bindText(R"({"loose": 5, "threads": 2})", &b);
  EXPECT_FALSE(b.failed());
  EXPECT_EQ(o.Loose, "kept");
  EXPECT_EQ(o.Threads, 2);
}

TEST(Bind, TopLevelKindMismatch) {
  Binder b;
  bindText("[]", &b);
  ASSERT_TRUE(b.failed());
  // No member has been entered yet, so the path is empty.
  EXPECT_EQ(b.error()->field, "");
  EXPECT_EQ(b.error()->expected, Expect::Object);
}

}  // namespace
}  // namespace qv::json
