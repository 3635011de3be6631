/*
 * Runs the mirror server inside the test process, serving a temporary folder that holds one
 * 100-byte file, and checks its answers with a real HTTP client. The fixture creates the file and
 * keeps the same bytes in memory, so a body can be compared with the whole data or a slice of it.
 * Each fixture test starts its own server on an ephemeral port, which must happen before the
 * request helper asks for that port. Spec parsing and glob matching are tested without a server.
 */
#include "tools/mirror/mirror.h"
#include "platform/session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

namespace qv::mirror {
namespace {

namespace fs = std::filesystem;

class MirrorTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time from sharing a folder, which
    // one TearDown would delete under the other.
    dir =
        fs::temp_directory_path() / ("qv-mirror-" + std::to_string(qv::platform::processId()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "objects");
    for (int i = 0; i < 100; ++i) data += static_cast<char>('a' + i % 26);
    std::ofstream(dir / "objects" / "f.bin", std::ios::binary) << data;
  }
  // Runs after the test body, whose local Server has already stopped in its destructor.
  void TearDown() override { fs::remove_all(dir); }

  // A new client per call, so a connection broken by one fault cannot affect the next request.
  httplib::Result get(Server& s, const std::string& range = "") {
    httplib::Client c("127.0.0.1", s.port());
    httplib::Headers h;
    if (!range.empty()) h.emplace("Range", range);
    return c.Get("/objects/f.bin", h);
  }

  fs::path dir;
  std::string data;
};

TEST(Fault, ParsesSpecs) {
  auto f = parseFault("objects/*:status=503,retry-after=120,times=3");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pattern, "objects/*");
  EXPECT_EQ(f->status, 503);
  EXPECT_EQ(f->retryAfter, 120);
  EXPECT_EQ(f->times, 3);
  auto g = parseFault("/a/b.bin:stall=10,stall-ms=50,cut=20,norange,badrange,flip=5,challenge");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pattern, "a/b.bin");
  EXPECT_EQ(g->stallAfter, 10);
  EXPECT_EQ(g->stallMs, 50);
  EXPECT_EQ(g->cutAfter, 20);
  EXPECT_TRUE(g->ignoreRange && g->wrongRange && g->challenge);
  EXPECT_EQ(g->flipAt, 5);
  // In order: no colon, a missing value, a value that is no number, an unknown key, an empty
  // pattern.
  for (const char* bad : {"nocolon", "x:status", "x:status=abc", "x:teapot=1", ":status=500"})
    EXPECT_FALSE(parseFault(bad)) << bad;
  EXPECT_TRUE(globMatch("objects/*", "objects/ab/cd.bin"));
  EXPECT_TRUE(globMatch("*.bin", "objects/ab/cd.bin"));
  EXPECT_FALSE(globMatch("objects/?", "objects/ab"));
}

TEST_F(MirrorTest, ServesFilesAndRanges) {
  Server s(dir);
  ASSERT_FALSE(s.start());
  auto whole = get(s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, data);

  auto part = get(s, "bytes=50-");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 50-99/100");
  EXPECT_EQ(part->body, data.substr(50));

  auto mid = get(s, "bytes=10-19");
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->body, data.substr(10, 10));

  // The last byte is at offset 99, so 100 is the first start that cannot be satisfied.
  auto past = get(s, "bytes=100-");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);

  httplib::Client c("127.0.0.1", s.port());
  auto head = c.Head("/objects/f.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "100");
  EXPECT_EQ(c.Get("/objects/none.bin")->status, 404);
  EXPECT_EQ(c.Get("/objects/../objects/f.bin")->status, 404);
  // Four calls of get, one HEAD and the two 404s; index 1 is the second request.
  ASSERT_EQ(s.hits().size(), 7u);
  EXPECT_EQ(s.hits()[1].range, "bytes=50-");
}

TEST_F(MirrorTest, InjectsFaults) {
  Server s(dir);
  ASSERT_FALSE(s.start());

  s.setFaults({*parseFault("objects/*:status=503,retry-after=7,times=1")});
  auto r = get(s);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->get_header_value("Retry-After"), "7");
  EXPECT_EQ(get(s)->status, 200);  // times=1 spent

  s.setFaults({*parseFault("objects/f.bin:challenge")});
  r = get(s);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->get_header_value("cf-mitigated"), "challenge");

  s.setFaults({*parseFault("objects/*:norange")});
  r = get(s, "bytes=50-");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, data);

  s.setFaults({*parseFault("objects/*:badrange")});
  r = get(s, "bytes=50-");
  EXPECT_EQ(r->status, 206);
  // The client asked for offset 50, but the answer starts at 0.
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-99/100");

  s.setFaults({*parseFault("objects/*:flip=3")});
  r = get(s);
  std::string want = data;
  // Offset 3 holds 'd', 0x64, which arrives as 0x9b.
  want[3] ^= 0xff;
  EXPECT_EQ(r->body, want);

  // A cut or a stall ends the body early; the client sees a failed read.
  s.setFaults({*parseFault("objects/*:cut=30")});
  EXPECT_FALSE(get(s));
  s.setFaults({*parseFault("objects/*:stall=30,stall-ms=20")});
  // Without stall-ms the server would hold the connection until it stops, and this read would wait
  // far longer.
  EXPECT_FALSE(get(s));
}

}  // namespace
}  // namespace qv::mirror
