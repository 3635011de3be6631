/*
 * Checks the reader from both sides: the trees it builds and the errors it reports. Trees are
 * judged by member order, decoded text and the slices that rawText cuts with the stored offsets.
 * Errors are judged by kind and offset in a table of broken documents. FirstValueEnd gets its own
 * table, run with every chunk size, and one test also goes through the writer to show that
 * repaired strings survive a round trip.
 */
#include "core/json/reader.h"
#include "core/json/writer.h"

#include <gtest/gtest.h>

namespace qv::json {
namespace {

TEST(Reader, KeepsOrderDuplicatesAndOffsets) {
  // The blanks around the object make sure that the root's offsets are not simply 0 and the
  // document length.
  std::string doc = R"( {"b": [1, "x"], "a": true, "b": null, "n": -1.5e3} )";
  auto v = parse(doc);
  ASSERT_TRUE(v) << v.error().detail;
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[2].first, "b");
  EXPECT_TRUE(v->members[2].second.isNull());
  EXPECT_EQ(rawText(doc, *v), R"({"b": [1, "x"], "a": true, "b": null, "n": -1.5e3})");
  const Value& list = v->members[0].second;
  EXPECT_EQ(rawText(doc, list), R"([1, "x"])");
  EXPECT_EQ(rawText(doc, list.items[1]), R"("x")");
  EXPECT_EQ(rawText(doc, v->members[1].second), "true");
  const Value& n = v->members[3].second;
  EXPECT_EQ(n.text, "-1.5e3");
  EXPECT_EQ(rawText(doc, n), "-1.5e3");
  EXPECT_EQ(n.asDouble(), -1500.0);
  // The value is whole, but asInt64 takes only integers written without fraction or exponent.
  EXPECT_FALSE(n.asInt64());
}

TEST(Reader, GetPrefersLaterMatchAnyCase) {
  auto v = parse(R"({"Width": 1, "width": 2, "WIDTH": 3, "x": 4})");
  ASSERT_TRUE(v);
  // Here the last match in document order wins, even though an exact "width" comes earlier.
  EXPECT_EQ(v->get("width")->text, "3");
  EXPECT_EQ(v->get("X")->text, "4");
  EXPECT_EQ(v->get("y"), nullptr);
}

TEST(Reader, DecodesEscapesAndUnicode) {
  auto v = parse(R"("a\"\\\/\n\u0416\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "a\"\\/\n\xD0\x96\xF0\x9F\x98\x80");
}

// An escaped low surrogate without its high half decodes to U+FFFD, so every decoded text is
// UTF-8 that writes and reads back unchanged.
TEST(Reader, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::pair<const char*, std::string> cases[] = {
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("a\ude01b\udfff")",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {R"("\ud41d\ude01")", "\xED\x90\x9D\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [doc, want] : cases) {
    SCOPED_TRACE(doc);
    auto v = parse(doc);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, want);
    auto again = parse(write(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, want);
  }
  // Member names go through the same repair as values.
  auto obj = parse(R"({"\udc00": 1})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->members.at(0).first, "\xEF\xBF\xBD");
}

TEST(Reader, SyntaxErrorKindsAndOffsets) {
  // Offsets count the offending byte itself: in {"a": 1 "b": 2} the stray quote is at index 8, so
  // 9 is expected. For Eof it is the input length. The document with a NUL passes its length of
  // 12, since a plain literal would be cut at that byte.
  struct Case {
    std::string doc;
    SyntaxKind kind;
    std::size_t offset;
  } cases[] = {
      {"", SyntaxKind::Eof, 0},
      {"   \n ", SyntaxKind::Eof, 5},
      {"{\"a\": [1, 2", SyntaxKind::Eof, 11},
      {"{\"a\": \"x", SyntaxKind::Eof, 8},
      {"{\"a\": 1 \"b\": 2}", SyntaxKind::Comma, 9},
      {"[1 2]", SyntaxKind::Comma, 4},
      {"{\"a\": 1,}", SyntaxKind::Name, 9},
      {"{a: 1}", SyntaxKind::Name, 2},
      {"{\"a\" 1}", SyntaxKind::Colon, 6},
      {"{\"a\": \"x\ny\"}", SyntaxKind::String, 9},
      {"{\"a\": \"x\ty\"}", SyntaxKind::String, 9},
      {std::string("{\"a\": \"x\0y\"}", 12), SyntaxKind::String, 9},
      {"{\"a\": }", SyntaxKind::Value, 7},
      {"[1,]", SyntaxKind::Value, 4},
      {"{\"a\": \"\\q\"}", SyntaxKind::Other, 8},
      {"{} x", SyntaxKind::Other, 4},
      {"1.", SyntaxKind::Eof, 2},
      {"\"\xff\"", SyntaxKind::Other, 2},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_FALSE(v) << c.doc;
    EXPECT_EQ(v.error().kind, c.kind) << c.doc << ": " << v.error().detail;
    EXPECT_EQ(v.error().offset, c.offset) << c.doc;
  }
}

TEST(Reader, FirstValueIgnoresWhatFollows) {
  auto v = parseFirst(R"( {"a": [1, 2]} trailing {garbage)");
  ASSERT_TRUE(v) << v.error().detail;
  EXPECT_EQ(v->get("a")->items.size(), 2u);
  // The same kind of tail that parseFirst ignores makes parse fail.
  EXPECT_FALSE(parse(R"({"a": 1} x)"));
  // Ignoring the tail does not excuse an unfinished first value.
  auto bad = parseFirst(R"({"a": )");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SyntaxKind::Eof);
}

// Where the first value ends, fed in pieces of every size.
TEST(Reader, FirstValueEndFollowsStructure) {
  struct Case {
    std::string text;
    std::optional<std::size_t> end;
  };
  // The first text puts brackets and an escaped quote inside a string, none of which may change
  // the depth. "true," ends at 4, before the comma, while a container or string ends after its
  // closing byte.
  const Case cases[] = {
      {R"({"a": "}]\"{", "b": [1, {}]} rest)", 28},
      {R"(  [[], [[]]]x)", 12},
      {R"("a \" b" 1)", 8},
      {"123 456", 3},
      {"true,", 4},
      {"-12", std::nullopt},  // a number at the end of what came so far may go on
      {R"({"a": [1, 2)", std::nullopt},
      {R"(["\\"])", 6},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    // A piece of one byte splits every escape pair, so this fails if the scanner's state does not
    // carry over between calls.
    for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
      FirstValueEnd scan;
      std::optional<std::size_t> got;
      for (std::size_t at = 0; at < c.text.size() && !got; at += piece)
        got = scan.feed(std::string_view(c.text).substr(at, piece));
      EXPECT_EQ(got, c.end) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(Reader, RefusesDeepNestingWithoutCrashing) {
  // All brackets open and none closes, so without the limit this would be reported as Eof; kind
  // Other shows that the depth check stopped it.
  std::string deep(100000, '[');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, SyntaxKind::Other);
  // Exactly kMaxDepth levels are still accepted, which pins the boundary.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok));
}

}  // namespace
}  // namespace qv::json
