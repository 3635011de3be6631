/*
 * Pins down how errors are built, rendered and searched. Most cases nest one error in another,
 * then look for it from the outside with unwrap, is, hasKind or findKey. The last few check the
 * text fillers and the message of a joined error.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Error, EmptyMeansNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
  // Joining only empty errors gives an empty one, so a caller may collect results blindly and test
  // the outcome.
  EXPECT_FALSE(Error::join({Error(), Error()}));
}

TEST(Error, KeyedUnwrapsErrorArguments) {
  Error inner = Error::text("disk full");
  Error other = Error::text("second");
  Error e = Error::keyed("err.disk_write", {"err", inner, "n", 3, "x", other});
  auto causes = e.unwrap();
  // Only "err" and "x" carry errors; the names and the integer 3 are left out, and argument order
  // is kept.
  ASSERT_EQ(causes.size(), 2u);
  EXPECT_TRUE(causes[0].same(inner));
  EXPECT_TRUE(causes[1].same(other));
  EXPECT_TRUE(is(e, inner));
  EXPECT_FALSE(is(e, Error::text("disk full")));  // identity, never text
}

TEST(Error, KindsAreFoundThroughTheChain) {
  Error net = Error::text("connection refused").withKind(Kind::Network);
  // The marked error sits two levels down, inside a join inside a keyed error, so the search has
  // to go deeper than direct causes.
  Error wrapped = Error::keyed("err.manifest_failed", {"details", Error::join({net})});
  EXPECT_TRUE(hasKind(wrapped, Kind::Network));
  EXPECT_FALSE(hasKind(wrapped, Kind::Disk));
  EXPECT_EQ(findKey(wrapped, "err.manifest_failed").key(), "err.manifest_failed");
}

TEST(Error, MsgFillsVerbsAndExposesCauses) {
  Error cause = Error::text("eof");
  Error e = Error::msg("хвост %s испорчен (%d): %w", {"QV", 7, cause});
  EXPECT_EQ(e.message(), "хвост QV испорчен (7): eof");
  EXPECT_TRUE(is(e, cause));
}

TEST(Error, FormatfEdgeCases) {
  // "%s" takes the only argument; "%x" is not a verb formatf knows, so it stays as written.
  EXPECT_EQ(formatf("100%% %s %x", {"a"}), "100% a %x");
  EXPECT_EQ(formatf("%s and %s", {"a"}), "a and %s");
  EXPECT_EQ(formatf("trailing %", {}), "trailing %");
}

TEST(Error, FillPairsInOrderIgnoringLeftover) {
  // The unpaired "c" is dropped, and one pair replaces both "{a}" placeholders.
  EXPECT_EQ(fillPairs("{a} {b} {a}", {"a", "1", "b", 2, "c"}), "1 2 1");
  // each pair applies to the result of the previous one
  EXPECT_EQ(fillPairs("{a}", {"a", "{b}", "b", "x"}), "x");
  EXPECT_EQ(fillPairs("{missing}", {}), "{missing}");
}

TEST(Error, JoinRendersLines) {
  Error j = Error::join({Error::text("a"), Error(), Error::text("b")});
  EXPECT_EQ(j.message(), "a\nb");
  // The empty error in the middle adds neither a line nor a cause.
  EXPECT_EQ(j.unwrap().size(), 2u);
}

}  // namespace
}  // namespace qv
