/*
 * Checks the JSON writer from both ends: write() turns a struct with jsonFields, or a parsed
 * value, into compact text, and Writer is driven by hand through its begin, key and end calls. The
 * expected strings are compared byte for byte.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace qv::json {
namespace {

struct Rec {
  std::string Path;
  std::int64_t Size = 0;
  std::string Mode;
  std::vector<std::string> Tags;
  std::optional<bool> Opt;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("p", s.Path);
    f("s", s.Size);
    f("m", s.Mode, OmitEmpty);
    f("t", s.Tags, OmitEmpty);
    f("o", s.Opt, OmitEmpty);
  }
};

TEST(Writer, EscapesHtmlSafe) {
  std::string out;
  appendQuoted(out, "a<b>&\"c\\\n\t\x01\xE2\x80\xA8\xFF\xD0\x96");
  EXPECT_EQ(out, R"("a\u003cb\u003e\u0026\"c\\\n\t\u0001\u2028\ufffdЖ")");
}

TEST(Writer, CompactOrderedWithOmission) {
  Rec r{"bin/game.exe", 12, "", {}, std::nullopt};
  EXPECT_EQ(write(r), R"({"p":"bin/game.exe","s":12})");
  r.Mode = "x";
  r.Tags = {"a"};
  // An optional holding false is not empty, so OmitEmpty keeps it, unlike nullopt above.
  r.Opt = false;
  EXPECT_EQ(write(r), R"({"p":"bin/game.exe","s":12,"m":"x","t":["a"],"o":false})");
}

TEST(Writer, IndentsTwoSpaces) {
  Writer w(2);
  w.beginObject();
  w.key("a");
  w.integer(1);
  w.key("b");
  w.beginArray();
  w.string("x");
  w.beginObject();
  w.endObject();
  w.endArray();
  w.key("c");
  w.beginArray();
  w.endArray();
  w.endObject();
  EXPECT_EQ(w.str(), "{\n  \"a\": 1,\n  \"b\": [\n    \"x\",\n    {}\n  ],\n  \"c\": []\n}");
}

TEST(Writer, RoundTripsValues) {
  // Unsorted and repeated keys show that parsing keeps order and duplicates.
  std::string doc = R"({"b":[1,"x",null,true],"a":{"z":-2.5e-7},"b":{}})";
  auto v = parse(doc);
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), doc);
  Writer w;
  w.beginArray();
  w.number(0.1);
  w.number(1e21);
  w.number(100);
  w.endArray();
  EXPECT_EQ(w.str(), "[0.1,1e+21,100]");
}

}  // namespace
}  // namespace qv::json
