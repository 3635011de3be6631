// The rules every window shares: which address loads where, and the bridge's messages.

#include "shell/core.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"

namespace qv::shell {
namespace {

TEST(ShellCore, WhereEachAddressMayLoad) {
  const PageOrigins pages("http://127.0.0.1:5173/dev/");
  // The last two results combine the earlier ones: top follows from nav and topResponse, frame
  // from nav and frameResponse, and a refusal by nav decides both.
  struct Case {
    std::string url;
    Go nav, topResponse, frameResponse, window, top, frame;
  };
  // The rows cover near misses as well. "QV:" in capitals is no page origin, yet still counts as
  // the app's scheme and is refused in frames. "ftp:" and "file:" show Load as a frame's response,
  // but nav has refused them before that.
  const Case cases[] = {
      {"qv://app/index.html", Go::Load, Go::Load, Go::Refuse, Go::Refuse, Go::Load, Go::Refuse},
      {"qv://app", Go::Load, Go::Load, Go::Refuse, Go::Refuse, Go::Load, Go::Refuse},
      {"QV://app/index.html?preview=1", Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse,
       Go::Refuse},
      {"qv://other/index.html", Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse,
       Go::Refuse},
      {"qv://app.evil/x", Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse, Go::Refuse},
      {"http://127.0.0.1:5173/dev/", Go::Load, Go::Load, Go::Load, Go::Browser, Go::Load, Go::Load},
      {"http://127.0.0.1:5174/", Go::Load, Go::Browser, Go::Load, Go::Browser, Go::Browser,
       Go::Load},
      {"https://example.org/", Go::Load, Go::Browser, Go::Load, Go::Browser, Go::Browser, Go::Load},
      {"HTTPS://example.org/", Go::Refuse, Go::Refuse, Go::Load, Go::Refuse, Go::Refuse,
       Go::Refuse},
      {"about:blank", Go::Load, Go::Refuse, Go::Load, Go::Refuse, Go::Refuse, Go::Load},
      {"data:text/html,x", Go::Load, Go::Refuse, Go::Load, Go::Refuse, Go::Refuse, Go::Load},
      {"ftp://example.org/", Go::Refuse, Go::Refuse, Go::Load, Go::Refuse, Go::Refuse, Go::Refuse},
      {"javascript:alert(1)", Go::Refuse, Go::Refuse, Go::Load, Go::Refuse, Go::Refuse, Go::Refuse},
      {"file:///etc/passwd", Go::Refuse, Go::Refuse, Go::Load, Go::Refuse, Go::Refuse, Go::Refuse},
  };
  for (const auto& c : cases) {
    // Names the address in a failure, since all rows share the same six checks.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(navigation(c.url, pages), c.nav);
    EXPECT_EQ(response(c.url, true, pages), c.topResponse);
    EXPECT_EQ(response(c.url, false, pages), c.frameResponse);
    EXPECT_EQ(newWindow(c.url), c.window);
    EXPECT_EQ(topNavigation(c.url, pages), c.top);
    EXPECT_EQ(frameNavigation(c.url, pages), c.frame);
  }
  // Without a development server only the app's page is the page.
  EXPECT_EQ(response("http://127.0.0.1:5173/dev/", true, PageOrigins()), Go::Browser);
}

TEST(ShellCore, IdentifierKeysAreHexOrAHashWhenLong) {
  // Under the limit each byte becomes two digits: 12 bytes give 24 characters.
  EXPECT_EQ(identifierKey("qvlauncher-a", 200), "71766c61756e636865722d61");
  EXPECT_NE(identifierKey("qvlauncher-a", 200), identifierKey("qvlauncher-b", 200));
  // 120 bytes would need 240 hex digits, over the limit of 200, so the key is "h" and the 64
  // digits of the hash.
  std::string id(120, 'x');
  std::string key = identifierKey(id, 200);
  ASSERT_EQ(key.size(), 65u);
  EXPECT_EQ(key[0], 'h');
  // Both are too long for plain hex, so here it is the hashes that must differ.
  EXPECT_NE(key, identifierKey(id + "y", 200));
  // Exactly at the limit the hex is kept; only a longer one is hashed.
  EXPECT_EQ(identifierKey(id, 240).size(), 240u);
}

TEST(ShellCore, MessagesFromThePage) {
  auto call = parseMessage(R"({"method":"call","id":7,"name":"Echo","args":["a",1]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, Message::Kind::Call);
  // The id is optional: this check fails both for a missing id and for another number.
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "Echo");
  EXPECT_EQ(json::write(call->args), R"(["a",1])");
  auto open = parseMessage(R"({"method":"open","url":"https://example.org/"})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, Message::Kind::Open);
  EXPECT_EQ(open->url, "https://example.org/");
  // The first entry spells out std::pair so that the type of the list can be deduced; the others
  // convert to it.
  for (auto [text, kind] : {std::pair{R"({"method":"close"})", Message::Kind::Close},
                            {R"({"method":"minimise"})", Message::Kind::Minimise},
                            {R"({"method":"drag"})", Message::Kind::Drag},
                            {R"({"method":"shown"})", Message::Kind::Shown}}) {
    auto m = parseMessage(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->kind, kind);
  }
  // A call without an id still parses (it is answered to nobody); args other than a list are none.
  auto bare = parseMessage(R"({"method":"call","name":"Ready","args":{"a":1}})");
  ASSERT_TRUE(bare);
  // A missing id stays empty instead of becoming 0, which is how the bridge knows that nobody
  // waits for an answer.
  EXPECT_FALSE(bare->id);
  EXPECT_TRUE(bare->args.items.empty());
  // Each text fails at one of the parser's steps: not JSON, not an object, a method that is no
  // string or is unknown, then a call without a usable name and an open without a url.
  for (const char* bad :
       {"", "null", "[]", "{", R"({"method":1})", R"({"method":"eval"})",
        R"({"method":"call","id":1})", R"({"method":"call","name":5})", R"({"method":"open"})"})
    EXPECT_FALSE(parseMessage(bad)) << bad;
}

TEST(ShellCore, RepliesAndEventsAreJsonThePageCanRead) {
  // The result is already JSON and must appear as an object, not as a quoted string.
  EXPECT_EQ(replyText(3, std::string(R"({"a":1})")), R"({"id":3,"ok":true,"result":{"a":1}})");
  // An operation with nothing to return gives an empty string, which has to become null for the
  // reply to stay valid JSON.
  EXPECT_EQ(replyText(4, std::string()), R"({"id":4,"ok":true,"result":null})");
  EXPECT_EQ(replyText(5, std::unexpected(Error::text("the folder «Игры» </script>"))),
            R"({"id":5,"ok":false,"error":"the folder «Игры» \u003c/script\u003e"})");
  EXPECT_EQ(eventText("state", R"({"seq":1})"), R"({"event":"state","value":{"seq":1}})");
  // An event without a value follows the same rule as an empty result.
  EXPECT_EQ(eventText("tick", ""), R"({"event":"tick","value":null})");
}

}  // namespace
}  // namespace qv::shell
