/*
 * Runs the asset handler over a small zip built in memory and attached to a dummy executable, so
 * no files are needed. Each test makes its own handler and walks a table of requests, comparing
 * status, headers and body bytes with what the row expects. The helpers drain a body stream and
 * turn a missing header into visible text.
 */
#include "launcher/assets.h"

#include <gtest/gtest.h>

#include "core/payload/testing.h"

namespace qv::app {
namespace {

using payload::testing::makeZip;
using payload::testing::withTrailer;

// The explicit length of 8 covers the PNG signature; with the padding the file is 308 bytes, which
// the Content-Length checks rely on.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');

std::string video() {
  std::string v;
  // The repeating alphabet makes a range that begins a few bytes off show up as different text.
  // The offsets run from 0 to 19999.
  for (int i = 0; i < 20000; ++i) v += static_cast<char>('a' + i % 26);
  return v;
}

// config.json lies outside "public/" to show that it cannot be reached. picture.bin, readme and
// blob have no extension known to the tables, so their types must come from their content.
AssetHandler handler() {
  auto r = payload::FromBytes(
      withTrailer("exe", makeZip({
                             {"config.json", "{}"},
                             {"public/media/bg.png", kPng, true},
                             {"public/media/bg..png", kPng, true},
                             {"public/media/LOGO.PNG", kPng},
                             {"public/media/clip.mp4", video(), true},
                             {"public/media/site.css", "body { color: red }"},
                             {"public/media/picture.bin", kPng},
                             {"public/media/readme", "plain words\n"},
                             {"public/media/blob", std::string("\x01\x02\x03", 3)},
                         })));
  EXPECT_TRUE(r) << r.error().message();
  return tailAssets(*r);
}

std::string body(AssetResponse& res) {
  std::string out;
  char buf[1000];
  // The buffer is smaller than most bodies here, so several reads are needed. A read error ends
  // the loop as well and then shows up as a short body in the comparison.
  while (auto n = res.body->read(buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string header(const AssetResponse& r, std::string_view name) {
  const std::string* v = r.header(name);
  // The marker tells an absent header from one sent with an empty value.
  return v ? *v : "<none>";
}

// Every served row names the same PNG by a different spelling, so one set of expectations fits
// them all. The refused rows cover the method, letter case, a broken escape and paths that lead to
// no public member.
TEST(TailAssets, ChoosesWhatToServe) {
  AssetHandler h = handler();
  struct Case {
    std::string method, path;
    bool served;
  } cases[] = {
      {"GET", "/media/bg.png", true},
      {"HEAD", "/media/bg.png", true},
      {"GET", "/media/bg.png?v=3", true},
      {"GET", "//media/./bg.png", true},
      {"GET", "/media/../media/bg.png", true},
      {"GET", "/media%2Fbg.png", true},
      {"GET", "/media/BG.png", false},  // member names are case-sensitive
      {"GET", "/Media/bg.png", false},
      {"GET", "/media/bg..png", false},  // present, but ".." is never served
      {"GET", "/../config.json", false},
      {"GET", "/config.json", false},  // only public/ is served
      {"GET", "/media/", false},
      {"GET", "/", false},
      {"GET", "", false},
      {"GET", "/media/bg%2", false},
      {"POST", "/media/bg.png", false},
      {"get", "/media/bg.png", false},
      {"OPTIONS", "/media/bg.png", false},
  };
  for (const auto& c : cases) {
    auto res = h({c.method, c.path, std::nullopt});
    EXPECT_EQ(res.has_value(), c.served) << c.method << " " << c.path;
    if (!res) continue;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(header(*res, "Content-Type"), "image/png");
    EXPECT_EQ(header(*res, "Content-Length"), std::to_string(kPng.size()));
    EXPECT_EQ(header(*res, "Accept-Ranges"), "bytes");
    if (c.method == "HEAD") {
      // The headers checked above are the same for HEAD; only the stream is missing.
      EXPECT_FALSE(res->body);
    } else {
      ASSERT_TRUE(res->body);
      EXPECT_EQ(body(*res), kPng);
    }
  }
  // Without a payload even a path that was served above is passed on.
  EXPECT_FALSE(tailAssets(std::nullopt)({"GET", "/media/bg.png", std::nullopt}));
}

TEST(TailAssets, ContentTypes) {
  AssetHandler h = handler();
  struct Case {
    std::string path, type;
  } cases[] = {
      {"/media/LOGO.PNG", "image/png"},  // extension lower-cased
      {"/media/clip.mp4", "video/mp4"},
      {"/media/site.css", "text/css; charset=utf-8"},
      {"/media/picture.bin", "image/png"},  // by content
      {"/media/readme", "text/plain; charset=utf-8"},
      {"/media/blob", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto res = h({"GET", c.path, std::nullopt});
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(header(*res, "Content-Type"), c.type) << c.path;
  }
  EXPECT_EQ(mimeType("a/b.WOFF2"), "font/woff2");
  EXPECT_EQ(mimeType("a/b.svg"), "image/svg+xml");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(mimeType("a.b/c"), "");
}

// Offsets are worked out against 20000 bytes: "bytes=-100" starts at 20000 - 100 = 19900 and ends
// at 19999. An end too large for 64 bits is clamped to the last byte, while a start at 20000 is
// already past it and gives 416.
TEST(TailAssets, ByteRanges) {
  AssetHandler h = handler();
  const std::string v = video();
  const std::string n = std::to_string(v.size());
  struct Case {
    std::string range;
    int status;
    std::string contentRange;  // "" for none
    std::string bytes;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/" + n, v.substr(0, 10)},
      {"bytes=19990-", 206, "bytes 19990-19999/" + n, v.substr(19990)},
      {"bytes=-100", 206, "bytes 19900-19999/" + n, v.substr(19900)},
      {"bytes=-50000", 206, "bytes 0-19999/" + n, v},
      {"bytes=100-999999999999999999999", 206, "bytes 100-19999/" + n, v.substr(100)},
      {"bytes=20000-", 416, "bytes */" + n, ""},
      {"bytes=-0", 416, "bytes */" + n, ""},
      {"bytes=10-5", 200, "", v},  // malformed: ignored
      {"items=0-5", 200, "", v},
      {"bytes=0-1,5-6", 200, "", v},
  };
  for (const auto& c : cases) {
    auto res = h({"GET", "/media/clip.mp4", c.range});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(header(*res, "Content-Range"), c.contentRange.empty() ? "<none>" : c.contentRange)
        << c.range;
    // Holds for 416 too, where bytes is empty and the header must say 0.
    EXPECT_EQ(header(*res, "Content-Length"), std::to_string(c.bytes.size())) << c.range;
    if (c.status == 416) {
      EXPECT_FALSE(res->body);
      continue;
    }
    ASSERT_TRUE(res->body) << c.range;
    EXPECT_EQ(body(*res), c.bytes) << c.range;
  }
  // Compressed members serve ranges from memory.
  auto css = h({"GET", "/media/site.css", "bytes=5-"});
  // Offset 5 is just past "body ", so the rest begins at the brace and is 14 bytes long.
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 206);
  EXPECT_EQ(body(*css), "{ color: red }");
}

}  // namespace
}  // namespace qv::app
