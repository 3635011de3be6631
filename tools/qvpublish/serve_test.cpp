/*
 * Runs the serve command with arguments it must refuse and checks for exit status 2 and a telling
 * part of the message. Only refusals are listed, so a run ends without a server to stop.
 */
#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace qv::publish::test {
namespace {

using qv::testing::qvpublish;
using qv::testing::Result;
using qv::testing::TempDir;

// The serving itself is tested in tools/mirror; here, what the command refuses before it serves.
TEST(Serve, RefusesBadArguments) {
  TempDir d;
  // The folder has to exist, or the port and fault cases would stop at "not a folder".
  d.write("objects/a.bin", "x");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"serve"}, "usage: qvpublish serve DIR"},
      {{"serve", (d / "none").string()}, "not a folder"},
      {{"serve", d.path().string(), "--port", "70000"}, "bad port 70000"},
      {{"serve", d.path().string(), "--fault", "objects/*:teapot=1"}, "bad teapot=1"},
      {{"serve", d.path().string(), "--fault", "nopattern"}, "want PATTERN:KEY"},
  };
  for (const auto& c : cases) {
    Result r = qvpublish(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qv::publish::test
