/*
 * Runs the real qvpublish program and checks what it serves and refuses. The serving tests write a
 * design folder into a temporary directory, start PreviewProcess on a free port, take the address
 * from its first output line and send requests with an httplib client. The helper get reduces a
 * response to body and status, and at picks one text out of parsed JSON. The argument test needs
 * no server: it runs the program to its end and looks at exit status and output.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/json/reader.h"
#include "testing/testutil.h"

namespace qv::publish::test {
namespace {

using qv::testing::qvpublish;
using qv::testing::Result;
using qv::testing::TempDir;

namespace fs = std::filesystem;

// qvpublish preview as an operator runs it: a child process that prints its address first and
// serves until it is ended.
class PreviewProcess {
 public:
  // Returns once the first line is complete. If the child ends early or 60 seconds pass, first_
  // stays empty, and the tests' assertion on the address fails instead of hanging.
  explicit PreviewProcess(std::vector<std::string> args) {
    args.insert(args.begin(), "preview");
    const fs::path out = dir_ / "out.txt";
    child_ = std::make_unique<qv::testing::Child>(QVPUBLISH, args, out);
    // The address is the first line; the program may not have written it yet.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child_->running() && std::chrono::steady_clock::now() < until) {
      std::string text = qv::testing::readFile(out);
      // Waiting for the line break keeps a half-written address from being taken for the whole
      // one.
      if (auto nl = text.find('\n'); nl != std::string::npos) {
        first_ = text.substr(0, nl);
        // On Windows a text stream ends lines with "\r\n", and the leftover '\r' would spoil the
        // check for the "/__qv/" ending.
        if (first_.ends_with('\r')) first_.pop_back();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string& firstLine() const { return first_; }

 private:
  TempDir dir_;
  std::unique_ptr<qv::testing::Child> child_;  // ended before dir_ goes
  std::string first_;
};

// The text at a path of members, "<none>" when a member is missing.
std::string at(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* cur = &v;
  for (const char* name : path) {
    cur = cur->get(name);
    if (!cur) return "<none>";
  }
  // Numbers are compared through their text as well, so a width of 1000 reads as "1000".
  return cur->text;
}

// Status 0 means that no response came at all, which sets a dead server apart from a refusal. The
// body is empty then, so a check that some text is absent proves little without the status.
std::string get(httplib::Client& c, const std::string& path, int* status = nullptr) {
  auto r = c.Get(path);
  if (status) *status = r ? r->status : 0;
  return r ? r->body : "";
}

TEST(Preview, ServesTheDesignFolderBesideThePage) {
  TempDir d;
  d.write("config.json", R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall",
    "tagline": {"en": "Chronicles x50", "ru": "Хроники x50"}, "build": 12,
    "theme": {"colors": {"accent": "#3F8CE0"}, "window": {"width": 1000, "height": 600}}})");
  d.write("public/media/bg.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // Lies beside public/, where the climbing paths further down would find it.
  d.write("secret.txt", "not for the page");

  // Port 0 lets the system choose a free port, so tests running side by side do not collide.
  PreviewProcess p({d.path().string(), "--port", "0", "--state", "working", "--lang", "ru"});
  const std::string& url = p.firstLine();
  // rfind with position 0 matches only at the start. This assertion must come before the next one:
  // it ensures that the line is longer than the 6 characters subtracted there.
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  ASSERT_EQ(url.substr(url.size() - 6), "/__qv/") << url;
  httplib::Client c(url.substr(0, url.size() - 6));

  int status = 0;
  std::string host = get(c, "/__qv/", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(host.find("qv-preview"), std::string::npos);

  auto design = json::parse(get(c, "/__qv/design.json"));
  ASSERT_TRUE(design);
  EXPECT_EQ(at(*design, {"info", "serverName"}), "Ardenfall");
  // The Russian text is expected because of --lang ru; the English one would mean that the
  // language was ignored.
  EXPECT_EQ(at(*design, {"info", "tagline"}), "Хроники x50");
  EXPECT_EQ(at(*design, {"info", "theme", "colors", "accent"}), "#3F8CE0");
  EXPECT_EQ(at(*design, {"state"}), "working");
  EXPECT_EQ(at(*design, {"locale", "lang"}), "ru");
  EXPECT_EQ(at(*design, {"width"}), "1000");
  EXPECT_EQ(at(*design, {"error"}), "");

  // The design's files first, then the page's own; nothing outside public/.
  EXPECT_EQ(get(c, "/media/bg.svg", &status), "<svg xmlns='http://www.w3.org/2000/svg'/>");
  EXPECT_EQ(status, 200);
  // The design has no index.html, so this one must come from the page's embedded files.
  std::string page = get(c, "/index.html", &status);
  EXPECT_EQ(status, 200);
  auto head = c.Get("/index.html");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.find("<div id=\"root\""), std::string::npos) << page.substr(0, 300);
  // The first four try to climb out of public/, plainly and with the dots or the slash
  // percent-encoded. The last names a file that exists in the design folder but outside public/;
  // the server name in it would give it away.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/media/../../secret.txt",
                           "/..%2Fsecret.txt", "/config.json"}) {
    std::string body = get(c, path, &status);
    EXPECT_EQ(body.find("not for the page"), std::string::npos) << path;
    EXPECT_EQ(body.find("Ardenfall"), std::string::npos) << path;
  }

  // A change in the folder changes the version the host page watches.
  std::string v1 = get(c, "/__qv/version");
  // Two requests without a change must agree, or the host page would reload at every poll.
  EXPECT_EQ(get(c, "/__qv/version"), v1);
  d.write("public/media/new.png", "png");
  std::string v2 = get(c, "/__qv/version");
  EXPECT_NE(v2, v1);
  // Gives the rewritten config.json a later write time; its size changes as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  d.write("config.json", R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall II"})");
  EXPECT_NE(get(c, "/__qv/version"), v2);
  // The same process answers with the new name, which shows that the configuration is not kept
  // from the start.
  design = json::parse(get(c, "/__qv/design.json"));
  ASSERT_TRUE(design);
  EXPECT_EQ(at(*design, {"info", "serverName"}), "Ardenfall II");
}

// A design folder may come from someone else: a link in public/ must not hand the operator's
// own files (the signing key) to the page, whether it points outside the folder or inside it.
TEST(Preview, ServesNoSymbolicLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link takes a privilege on Windows, and MinGW's library has "
                  "no call for it";
#endif
  TempDir d;
  d.write("design/config.json", R"({"qvlauncher": 3, "id": "ardenfall"})");
  d.write("design/public/media/bg.svg", "<svg/>");
  d.write("signing.key", "SIGNING KEY SEED");
  d.write("keys/release.key", "SIGNING KEY SEED");
  const fs::path pub = d / "design/public";
  // Four kinds of link: to a file outside, to a folder outside, to a file inside public/ and to
  // nothing. The third shows that being a link is enough for a refusal, wherever it leads.
  fs::create_symlink(d / "signing.key", pub / "media/key.svg");
  fs::create_symlink(d / "keys", pub / "keys");
  fs::create_symlink(pub / "media/bg.svg", pub / "media/copy.svg");
  fs::create_symlink(d / "gone.svg", pub / "media/dangling.svg");
  // A whole design whose public/ is a link to the folder with the key.
  d.write("other/config.json", R"({"qvlauncher": 3, "id": "other"})");
  // Here no part below public/ is a link, so the check has to include public itself.
  fs::create_symlink(d / "keys", d / "other/public");

  PreviewProcess p({(d / "design").string(), "--port", "0"});
  const std::string& url = p.firstLine();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  httplib::Client c(url.substr(0, url.size() - 6));
  for (const char* path :
       {"/media/key.svg", "/keys/release.key", "/media/copy.svg", "/media/dangling.svg"}) {
    int status = 0;
    std::string body = get(c, path, &status);
    EXPECT_EQ(status, 404) << path;
    EXPECT_EQ(body.find("SIGNING KEY"), std::string::npos) << path;
  }
  // Still serving the design's own files.
  int status = 0;
  // Without this, a server that answered 404 to everything would pass the loop above.
  EXPECT_EQ(get(c, "/media/bg.svg", &status), "<svg/>");
  EXPECT_EQ(status, 200);

  PreviewProcess other({(d / "other").string(), "--port", "0"});
  ASSERT_EQ(other.firstLine().rfind("http://127.0.0.1:", 0), 0u) << other.firstLine();
  httplib::Client oc(other.firstLine().substr(0, other.firstLine().size() - 6));
  std::string body = get(oc, "/release.key", &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body.find("SIGNING KEY"), std::string::npos);
}

// A web page the operator visits can point its own host name at 127.0.0.1 (DNS rebinding) and
// read what the preview serves; only requests addressed to the printed address are answered.
TEST(Preview, AnswersOnlyItsOwnAddress) {
  TempDir d;
  d.write("config.json", R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall"})");
  d.write("public/media/bg.svg", "<svg>design</svg>");
  PreviewProcess p({d.path().string(), "--port", "0"});
  const std::string& url = p.firstLine();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const std::string base = url.substr(0, url.size() - 6);
  const std::string port = base.substr(base.rfind(':') + 1);
  httplib::Client c(base);

  // The printed address itself.
  int status = 0;
  // Shows that the marker looked for below does appear when the Host header is right.
  EXPECT_NE(get(c, "/__qv/design.json", &status).find("Ardenfall"), std::string::npos);
  EXPECT_EQ(status, 200);

  const std::string foreign[] = {"evil.example",       "evil.example:" + port,
                                 "localhost:" + port,  "127.0.0.1",
                                 "127.0.0.1:1" + port, "127.0.0.1:" + port + ".evil.example"};
  for (const auto& host : foreign) {
    // One path for each handler, including the redirect at "/".
    for (const char* path :
         {"/__qv/", "/__qv/design.json", "/__qv/version", "/media/bg.svg", "/index.html", "/"}) {
      // A Host header given here takes the place of the one the client would add.
      auto r = c.Get(path, {{"Host", host}});
      ASSERT_TRUE(r) << host << path;
      EXPECT_TRUE(r->status == 421 || r->status == 403) << host << path << ": " << r->status;
      // Each text marks one source: the name is from config.json, "<svg>" from the design's file,
      // "qv-preview" from the host page and the root element from index.html.
      EXPECT_EQ(r->body.find("Ardenfall"), std::string::npos) << host << path;
      EXPECT_EQ(r->body.find("<svg>"), std::string::npos) << host << path;
      EXPECT_EQ(r->body.find("qv-preview"), std::string::npos) << host << path;
      EXPECT_EQ(r->body.find("id=\"root\""), std::string::npos) << host << path;
    }
  }
}

TEST(Preview, ShowsABrokenConfigurationInsteadOfFailing) {
  TempDir d;
  // The comma after "A" is missing, so parsing fails at the third line. The server still has to
  // start and answer with valid JSON.
  d.write("config.json", "{\"qvlauncher\": 3,\n \"serverName\": \"A\"\n \"id\": \"x\"}");
  PreviewProcess p({d.path().string(), "--port", "0"});
  const std::string& url = p.firstLine();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  httplib::Client c(url.substr(0, url.size() - 6));
  auto design = json::parse(get(c, "/__qv/design.json"));
  ASSERT_TRUE(design);
  // The message must say where the mistake is, not just that there is one.
  EXPECT_NE(at(*design, {"error"}).find("line"), std::string::npos) << at(*design, {"error"});
  EXPECT_EQ(at(*design, {"state"}), "ready");
}

TEST(Preview, RefusesBadArguments) {
  // An existing folder, so that the port and state cases get past the folder check and fail at
  // their own.
  TempDir d;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The cases follow the order of the checks in preview. "-1" is a number to stoi and is refused
  // by the range check.
  const Case cases[] = {
      {{"preview"}, "usage: qvpublish preview DIR"},
      {{"preview", (d / "none").string()}, "not a folder"},
      {{"preview", d.path().string(), "--port", "-1"}, "bad port"},
      {{"preview", d.path().string(), "--state", "dancing"}, "unknown state dancing"},
  };
  for (const auto& c : cases) {
    Result r = qvpublish(c.args);
    // Status 2 stands for bad arguments, as opposed to 1 for a server that could not run.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qv::publish::test
