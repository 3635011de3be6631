/*
 * Runs the check command on small configs written to a temporary folder and compares its exit
 * status and printed text. Status 0 goes with the line ok, 1 with a fatal finding or a file that
 * does not open, 2 with a wrong command line.
 */
#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace qv::publish::test {
namespace {

using qv::testing::qvpublish;
using qv::testing::Result;
using qv::testing::TempDir;

// GoodConfigPasses compares the whole output with ok, so a change here that raises even an info
// line fails it.
const std::string kGood = R"({
  "qvlauncher": 3,
  "id": "ardenfall",
  "build": 1,
  "keys": ["ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="],
  "mirrors": ["https://cdn.ardenfall.net/"]
})";

TEST(Check, GoodConfigPasses) {
  TempDir d;
  Result r = qvpublish({"check", d.write("config.json", kGood).string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ok\n");
}

TEST(Check, PrintsEveryLevelInTheChosenLanguage) {
  TempDir d;
  // One config raises all three levels: no qvlauncher is fatal, pollSeconds of 1 warns, and a
  // language with just its _name gives the info line.
  auto cfg = d.write("config.json", R"({"id": "ardenfall", "build": 1, "keys": [],
    "mirrors": ["https://cdn.ardenfall.net/"], "pollSeconds": 1,
    "languages": {"de": {"_name": "Deutsch"}}})");
  Result en = qvpublish({"check", cfg.string()});
  EXPECT_EQ(en.status, 1);
  EXPECT_NE(en.out.find("fatal: The launcher config.json must start with \"qvlauncher\": 3\n"),
            std::string::npos)
      << en.out;
  EXPECT_NE(en.out.find("warning: the launcher config.json pollSeconds is too small (1)"),
            std::string::npos)
      << en.out;
  EXPECT_NE(en.out.find("info: language «de»:"), std::string::npos) << en.out;

  Result ru = qvpublish({"check", cfg.string(), "--lang", "ru"});
  EXPECT_EQ(ru.status, 1);
  EXPECT_EQ(ru.out.find("The launcher"), std::string::npos) << ru.out;
}

TEST(Check, BrokenFileShowsTheLine) {
  TempDir d;
  auto cfg = d.write("config.json", "{\n  \"id\": \"a\"\n  \"build\": 1\n}");
  Result r = qvpublish({"check", cfg.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("fatal: in the launcher config.json, line 2:")) << r.out;
}

TEST(Check, UsageErrors) {
  EXPECT_EQ(qvpublish({"check"}).status, 2);
  EXPECT_EQ(qvpublish({"check", "x.json", "--lang"}).status, 2);
  EXPECT_EQ(qvpublish({"nope"}).status, 2);
  TempDir d;
  EXPECT_EQ(qvpublish({"check", (d / "missing.json").string()}).status, 1);
}

}  // namespace
}  // namespace qv::publish::test
