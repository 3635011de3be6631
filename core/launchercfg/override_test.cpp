/*
 * Runs ApplyOverride against a fresh two-mirror config, so that both the order of the result and
 * the absence of changes after a failure can be checked.
 */
#include "core/launchercfg/override.h"

#include <gtest/gtest.h>

namespace qv::launchercfg {
namespace {

Config configured() {
  Config c;
  c.Mirrors = {"https://cdn.ardenfall.net/", "http://backup.ardenfall.net"};
  return c;
}

TEST(Override, AddsOnlyNewValidMirrorsAfterTheConfiguredOnes) {
  Config c = configured();
  // Only the third entry is added. The first equals a configured mirror once lower-cased and
  // stripped of slashes, the fourth repeats the third, and the last differs from a configured one
  // by a slash.
  Error e = ApplyOverride(R"({"mirrors": [
      "HTTPS://CDN.ARDENFALL.NET//",
      "ftp://files.ardenfall.net/",
      "https://eu.ardenfall.net/",
      "https://EU.ardenfall.net",
      "https://with space.net/",
      null,
      "http://backup.ardenfall.net/"
    ], "other": 1})",
                          c);
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(c.Mirrors,
            (std::vector<std::string>{"https://cdn.ardenfall.net/", "http://backup.ardenfall.net",
                                      "https://eu.ardenfall.net/"}));
}

TEST(Override, BrokenFilesLeaveTheRecordAlone) {
  const char* broken[] = {
      "\xEF\xBB\xBF{\"mirrors\": [\"https://eu.ardenfall.net/\"]}",  // byte order mark
      R"({"mirrors": "https://eu.ardenfall.net/"})",
      R"({"mirrors": [5]})",
      R"(["https://eu.ardenfall.net/"])",
      R"({"mirrors": [)",
      "",
  };
  for (const char* data : broken) {
    Config c = configured();
    Error e = ApplyOverride(data, c);
    EXPECT_TRUE(e) << data;
    EXPECT_FALSE(e.message().empty());
    EXPECT_EQ(c.Mirrors, configured().Mirrors) << data;
  }
  // Neither a null member nor an empty object is an error; both leave the mirrors unchanged.
  Config c = configured();
  EXPECT_FALSE(ApplyOverride(R"({"Mirrors": null})", c));
  EXPECT_FALSE(ApplyOverride("{}", c));
  EXPECT_EQ(c.Mirrors, configured().Mirrors);
}

}  // namespace
}  // namespace qv::launchercfg
