// The page's scheme without a window: what each request path gets, which type it is sent as,
// and that the payload's handler is asked first but never about a path that climbs out.

#include "shell/scheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::shell {
namespace {

// String literals end in a NUL that is not part of the file, hence the "- 1" in the sizes below:
// kIndex takes 25 bytes and serves 24.
const unsigned char kIndex[] = "<!doctype html><p>bundle";
const unsigned char kJs[] = "console.log(1)";
const unsigned char kAny[] = "x";

// "C.JPEG" is here for the case folding of extensions and "README" for the fallback type. The null
// name ends the list, as the lookup walks until it meets one.
const EmbeddedFile kBundle[] = {
    {"index.html", kIndex, sizeof kIndex - 1},
    {"assets/app.js", kJs, sizeof kJs - 1},
    {"assets/app.css", kAny, 1},
    {"assets/logo.svg", kAny, 1},
    {"assets/bg.webp", kAny, 1},
    {"assets/a.png", kAny, 1},
    {"assets/b.jpg", kAny, 1},
    {"assets/C.JPEG", kAny, 1},
    {"fonts/x.woff2", kAny, 1},
    {"media/intro.mp4", kAny, 1},
    {"media/loop.webm", kAny, 1},
    {"data/info.json", kAny, 1},
    {"README", kAny, 1},
    {nullptr, nullptr, 0},
};

// Matches the name exactly, case included, and gives an empty string for a missing header, so a
// test cannot tell a missing header from an empty one.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

// Fetches the body with a single read of the announced length. A failed read gives a marker text,
// so it cannot pass for an empty body.
std::string body(const AssetResponse& r) {
  if (!r.read) return {};
  auto b = r.read(0, static_cast<std::size_t>(r.length));
  return b ? *b : "<read failed>";
}

TEST(Scheme, ServesBundleFilesWithTheirTypes) {
  struct Case {
    std::string path, type;
  };
  // Beyond the plain types, these cover the root, a query with a fragment, an upper-case
  // extension, a name without one, and an escape: "%61" is 6 * 16 + 1 = 97, the letter "a".
  const Case cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/index.html?v=3#top", "text/html; charset=utf-8"},
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/bg.webp", "image/webp"},
      {"/assets/a.png", "image/png"},
      {"/assets/b.jpg", "image/jpeg"},
      {"/assets/C.JPEG", "image/jpeg"},
      {"/fonts/x.woff2", "font/woff2"},
      {"/media/intro.mp4", "video/mp4"},
      {"/media/loop.webm", "video/webm"},
      {"/data/info.json", "application/json"},
      {"/%61ssets/app.js", "text/javascript; charset=utf-8"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = serveScheme({"GET", c.path, ""}, nullptr, kBundle);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
  }
  AssetResponse index = serveScheme({"GET", "/", ""}, nullptr, kBundle);
  EXPECT_EQ(body(index), "<!doctype html><p>bundle");
  // For GET the header and the length of the response must agree; HEAD is where they part.
  EXPECT_EQ(header(index, "Content-Length"), std::to_string(index.length));
}

TEST(Scheme, PathsThatClimbOutMissingFilesAndFoldersAre404) {
  // Three kinds of path are mixed here: ones that climb or use a refused character, plain or
  // encoded; broken escapes, where "%zz" has no hex digits and "%4" is too short; and well-formed
  // names that match no file, such as the folder "/assets".
  const std::string cases[] = {
      "/../index.html",
      "/assets/../index.html",
      "/%2e%2e/index.html",
      "/%2E%2E/%2e%2E/etc/passwd",
      "/assets/..%2findex.html",
      "/assets/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "/assets\\..\\index.html",
      "/assets%5c..%5cindex.html",
      "/./index.html",
      "//index.html",
      "/index.html%00.js",
      "/%zz",
      "/%4",
      "/missing.js",
      "/assets",
      "/assets/",
      "/media/",
      "/etc/passwd",
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    std::vector<std::string> asked;
    // Records each path it is asked for and declines them all, so a 404 has to come from the
    // scheme's own code.
    AssetHandler front = [&](const AssetRequest& req) -> std::optional<AssetResponse> {
      asked.push_back(req.path);
      return std::nullopt;
    };
    AssetResponse r = serveScheme({"GET", path, ""}, front, kBundle);
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(body(r), "<!doctype html><p>bundle");
    // A climbing path never reaches the payload's handler either.
    if (path.find("..") != std::string::npos || path.find("%2e") != std::string::npos ||
        path.find("%2E") != std::string::npos) {
      // Checked only for paths with dots that climb, because a plain missing file such as
      // "/missing.js" is rightly offered to the handler before it becomes a 404.
      EXPECT_TRUE(asked.empty());
    }
  }
}

TEST(Scheme, PayloadHandlerGoesFirstAndKeepsItsRangeAnswer) {
  std::vector<AssetRequest> asked;
  AssetHandler front = [&](const AssetRequest& req) -> std::optional<AssetResponse> {
    asked.push_back(req);
    // One path that the bundle also has, to show that the handler wins, and one that only the
    // handler knows. The rest fall through to the bundle.
    if (req.path != "/index.html" && req.path != "/media/bg.mp4") return std::nullopt;
    AssetResponse r;
    r.status = req.range.empty() ? 200 : 206;
    r.headers = {{"Content-Type", "video/mp4"}};
    r.length = 4;
    // Ignores offset and size, which works because body() reads once and the length is the 4 bytes
    // of "over".
    r.read = [](std::uint64_t, std::size_t) -> Result<std::string> { return std::string("over"); };
    return r;
  };
  AssetResponse over = serveScheme({"GET", "/index.html", ""}, front, kBundle);
  EXPECT_EQ(body(over), "over");
  AssetResponse part = serveScheme({"GET", "/media/bg.mp4", "bytes=2-5"}, front, kBundle);
  EXPECT_EQ(part.status, 206);
  ASSERT_FALSE(asked.empty());
  // Must be looked at before the next request, which the handler records as well.
  EXPECT_EQ(asked.back().range, "bytes=2-5");
  AssetResponse fallthrough = serveScheme({"GET", "/assets/app.js", ""}, front, kBundle);
  EXPECT_EQ(body(fallthrough), "console.log(1)");
}

// Every document of the scheme, the bundle's or the payload's, forbids frames and foreign
// scripts; other files carry no policy.
TEST(Scheme, DocumentsCarryThePolicy) {
  // The hashes go into the policy unchanged and in order, Base64 signs included.
  const std::string policy = documentPolicy({"AbC+/=", "xyz="});
  EXPECT_EQ(policy,
            "script-src 'self' 'sha256-AbC+/=' 'sha256-xyz='; object-src 'none'; base-uri 'none'; "
            "frame-ancestors 'none'");
  // Sends a lower-case header name with an upper-case type, so "/page.htm" gets the policy only if
  // both are compared without regard to case.
  AssetHandler front = [](const AssetRequest& req) -> std::optional<AssetResponse> {
    AssetResponse r;
    if (req.path == "/page.htm")
      r.headers = {{"content-type", "TEXT/HTML"}};
    else if (req.path == "/art.svg")
      r.headers = {{"Content-Type", "image/svg+xml"}};
    else
      return std::nullopt;
    return r;
  };
  struct Case {
    std::string path;
    bool document;
  };
  // "/missing.html" carries no policy despite its extension: the type of the answer decides, and
  // the 404 is plain text.
  for (const auto& c : {Case{"/", true}, Case{"/index.html", true}, Case{"/page.htm", true},
                        Case{"/art.svg", true}, Case{"/assets/app.js", false},
                        Case{"/assets/a.png", false}, Case{"/missing.html", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(
        header(serveScheme({"GET", c.path, ""}, front, kBundle, policy), "Content-Security-Policy"),
        c.document ? policy : "");
  }
  // With the default empty policy even the page gets no such header.
  EXPECT_EQ(header(serveScheme({"GET", "/", ""}, front, kBundle), "Content-Security-Policy"), "");
}

// The preload list goes with the page's own document only, not with other documents or files.
TEST(Scheme, OnlyThePageCarriesThePreloads) {
  const std::string links = "<assets/app.css>; rel=preload; as=style";
  struct Case {
    std::string path;
    bool carries;
  };
  // The SVG counts as a document for the policy, yet it must not carry the links. The missing page
  // shows that an error does not either.
  for (const auto& c : {Case{"/", true}, Case{"/index.html", true}, Case{"/assets/app.js", false},
                        Case{"/assets/logo.svg", false}, Case{"/missing.html", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(header(serveScheme({"GET", c.path, ""}, nullptr, kBundle, "", links), "Link"),
              c.carries ? links : "");
  }
}

// A refused method looks like a missing file, 404. HEAD finds the file as GET does but announces
// no body.
TEST(Scheme, OnlyGetAndHead) {
  EXPECT_EQ(serveScheme({"POST", "/index.html", ""}, nullptr, kBundle).status, 404);
  AssetResponse head = serveScheme({"HEAD", "/index.html", ""}, nullptr, kBundle);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.length, 0u);
}

TEST(Scheme, RequestsNameAPathOfTheAppHostOnly) {
  struct Case {
    std::string url, path;
  };
  const Case cases[] = {
      {"qv://app/index.html", "/index.html"},
      {"qv://app", "/"},
      {"qv://app/", "/"},
      {"qv://app?x=1", "/?x=1"},
      {"qv://app/media/a%20b.png?v=2", "/media/a%20b.png?v=2"},
      {"qv://app.evil/index.html", "/.."},
      {"qv://other/index.html", "/.."},
      {"https://app/index.html", "/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AssetRequest r = schemeRequest("GET", c.url, "bytes=0-1");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.range, "bytes=0-1");
  }
  // An empty method counts as GET, which serveScheme would otherwise refuse.
  EXPECT_EQ(schemeRequest("", "qv://app/", "").method, "GET");
  // Runs both steps together: the foreign host becomes "/..", which bundlePath refuses, so the
  // bundle's index.html is not served.
  EXPECT_EQ(serveScheme(schemeRequest("GET", "qv://other/index.html", ""), {}, kBundle).status,
            404);
}

}  // namespace
}  // namespace qv::shell
