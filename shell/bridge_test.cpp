// The bridge's dispatch without a web view: calls on workers answered through the UI queue,
// refused senders, the window's own requests, and window.qv's script around a transport.

#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "core/json/writer.h"

namespace qv::shell {
namespace {

// The UI thread of a window, played by the test: posted work waits in a queue until pumped.
struct Loop {
  // Guards the queue and ended. The two text lists need no lock, as only the test's own thread
  // fills them, in pumpUntil or directly in receive.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool ended = false;
  std::vector<std::string> delivered, logged;

  Bridge::Hooks hooks() {
    return {[this](std::function<void()> fn) {
              std::lock_guard lock(mu);
              if (ended) return false;
              queue.push_back(std::move(fn));
              cv.notify_all();
              return true;
            },
            [this](const std::string& text) { delivered.push_back(text); }, [] {},
            [this](const std::string& line) { logged.push_back(line); }};
  }
  // Runs posted work until n texts have reached the page.
  void pumpUntil(std::size_t n) {
    // There is no time limit: if fewer than n texts ever arrive, the wait below hangs the test
    // instead of failing it.
    while (delivered.size() < n) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !queue.empty(); });
      auto fn = std::move(queue.front());
      queue.pop_front();
      // Unlocked before the call, so workers can post while fn runs and fn itself may post.
      lock.unlock();
      fn();
    }
  }
};

TEST(Bridge, CallsRunOnWorkersAndAnswerOnTheUiThread) {
  Loop loop;
  // Declared after loop and so destroyed before it: the destructor joins workers that may still
  // post into the loop's queue.
  Bridge b(loop.hooks());
  const auto ui = std::this_thread::get_id();
  std::thread::id ran;
  b.bind("Echo", [&](const json::Value& args) -> Result<std::string> {
    // Written on the worker and read by the test after pumpUntil; the queue's mutex between the
    // two makes that read well ordered.
    ran = std::this_thread::get_id();
    return json::write(args);
  });
  b.bind("Fail", [](const json::Value&) -> Result<std::string> {
    return std::unexpected(Error::text("no «folder»"));
  });
  Bridge::WindowActions none;
  b.receive(R"({"method":"call","id":1,"name":"Echo","args":["a",2]})", true, "qv://app/", none);
  // Pumping after each call fixes the order of the answers. Three calls sent together would run on
  // three workers and could answer in any order.
  loop.pumpUntil(1);
  b.receive(R"({"method":"call","id":2,"name":"Fail","args":[]})", true, "qv://app/", none);
  loop.pumpUntil(2);
  // No operation has this name and args is left out; the error still takes the same way through a
  // worker and the queue.
  b.receive(R"({"method":"call","id":3,"name":"Nope"})", true, "qv://app/", none);
  loop.pumpUntil(3);
  EXPECT_NE(ran, ui);
  EXPECT_EQ(loop.delivered[0], R"({"id":1,"ok":true,"result":["a",2]})");
  EXPECT_EQ(loop.delivered[1], R"({"id":2,"ok":false,"error":"no «folder»"})");
  EXPECT_EQ(loop.delivered[2], R"({"id":3,"ok":false,"error":"unknown operation Nope"})");

  // An event shares the queue with the answers, so it becomes the fourth text once pumped.
  b.emit("state", R"({"seq":4})");
  loop.pumpUntil(4);
  EXPECT_EQ(loop.delivered[3], R"({"event":"state","value":{"seq":4}})");
}

TEST(Bridge, RefusedSendersGetNothingButASettledCall) {
  Loop loop;
  Bridge b(loop.hooks());
  bool called = false, closed = false;
  b.bind("Echo", [&](const json::Value&) -> Result<std::string> {
    called = true;
    return std::string("1");
  });
  Bridge::WindowActions w;
  w.close = [&] { closed = true; };
  b.receive(R"({"method":"call","id":9,"name":"Echo"})", false, "https://evil.example/", w);
  // No id, so nothing is sent back, and the empty document is logged as "?".
  b.receive(R"({"method":"close"})", false, "", w);
  // After the join no worker is left that could still set called, so the checks below are final.
  b.join();
  EXPECT_FALSE(called);
  EXPECT_FALSE(closed);
  ASSERT_EQ(loop.delivered.size(), 1u);  // straight away, on the receiving thread
  EXPECT_EQ(loop.delivered[0], R"({"id":9,"ok":false,"error":"call refused"})");
  ASSERT_EQ(loop.logged.size(), 2u);
  EXPECT_NE(loop.logged[0].find("https://evil.example/"), std::string::npos);
  EXPECT_NE(loop.logged[1].find("?"), std::string::npos);
}

TEST(Bridge, WindowRequestsAndOnlyWebAddressesToTheBrowser) {
  Loop loop;
  Bridge b(loop.hooks());
  std::vector<std::string> did;
  // The actions are given in the order of their declaration: open, minimise, close, drag, shown.
  Bridge::WindowActions w{[&](const std::string& url) { did.push_back("open " + url); },
                          [&] { did.push_back("minimise"); }, [&] { did.push_back("close"); },
                          [&] { did.push_back("drag"); }, [&] { did.push_back("shown"); }};
  // Nine messages, five actions. The file address and the upper-case HTTP one parse but fail
  // webAddress, while "eval" and the text that isn't JSON give no message at all. The order holds
  // because window actions run inside receive, not on workers.
  for (const char* m : {R"({"method":"minimise"})", R"({"method":"drag"})", R"({"method":"shown"})",
                        R"({"method":"open","url":"https://example.org/a"})",
                        R"({"method":"open","url":"file:///C:/Windows/"})",
                        R"({"method":"open","url":"HTTP://example.org/"})",
                        R"({"method":"eval","code":"1"})", "not json", R"({"method":"close"})"})
    b.receive(m, true, "qv://app/index.html", w);
  EXPECT_EQ(did, (std::vector<std::string>{"minimise", "drag", "shown",
                                           "open https://example.org/a", "close"}));
  EXPECT_TRUE(loop.delivered.empty());
}

TEST(Bridge, ScriptWrapsTheSharedBridgeAroundTheTransport) {
  std::string s = bridgeScript("(t) => send(t)", "(fn) => hear(fn)");
  EXPECT_EQ(s.substr(0, 1), "(");
  EXPECT_NE(s.find("window.qv"), std::string::npos);
  EXPECT_NE(s.find("minimise"), std::string::npos);
  // The last 36 characters are the end of the script's parentheses and the call with both
  // functions: 2 for ")(", 14 and 16 for the functions, 2 for the comma and space, 2 for ");".
  EXPECT_EQ(s.substr(s.size() - 36), ")((t) => send(t), (fn) => hear(fn));");
}

TEST(Bridge, JoinWaitsForWorkersThatStartWorkers) {
  Loop loop;
  Bridge b(loop.hooks());
  std::atomic<int> n = 0;
  auto first = b.spawn([&] {
    // This worker may join the list after join has taken the first batch, so it takes another pass
    // of join's loop to wait for it.
    b.spawn([&] { ++n; });
    ++n;
  });
  b.join();
  // The flag is shared, so it can still be read although join has dropped the worker's entry.
  EXPECT_TRUE(first->load());
  EXPECT_EQ(n.load(), 2);
}

}  // namespace
}  // namespace qv::shell
