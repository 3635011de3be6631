/*
 * Exercises the named event and child processes against the real system. The event tests create a
 * HealthEvent under a fresh name and signal it by that name, while a thread waits or from a forked
 * process with another user id. The child tests run small programs and compare exit codes and
 * waiting times. An Error that converts to true means failure, so EXPECT_FALSE around
 * signalHealthy expects success.
 */
#include "platform/event.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/child.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// The pid and the clock keep repeated and concurrent runs apart, since a name can be held only
// once at a time.
std::string uniqueName(const char* what) {
  return std::string("Local\\qv-test-") + what + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(HealthEvent, SetOnceBySignalAndSeenByTheWaiter) {
  std::string name = uniqueName("set");
  auto ev = HealthEvent::create(name);
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_FALSE((*ev)->isSet());
  EXPECT_FALSE(HealthEvent::create(name)) << "a name is held once";

  std::jthread waiter([&](std::stop_token st) { EXPECT_TRUE((*ev)->wait(st)); });
  EXPECT_FALSE(signalHealthy(name));
  waiter.join();
  EXPECT_TRUE((*ev)->isSet());
  EXPECT_FALSE(signalHealthy(name)) << "setting it again is fine";
  // Destroys the event through the unique_ptr inside the Result; it does not clear the set flag.
  ev->reset();
  EXPECT_TRUE(signalHealthy(name)) << "the name goes with the event";
  EXPECT_TRUE(HealthEvent::create(name)) << "nothing left behind";
}

TEST(HealthEvent, AWaitEndsWithItsToken) {
  auto ev = HealthEvent::create(uniqueName("stop"));
  ASSERT_TRUE(ev);
  std::stop_source src;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  });
  EXPECT_FALSE((*ev)->wait(src.get_token()));
  stopper.join();
  EXPECT_FALSE((*ev)->isSet());
}

TEST(HealthEvent, AnotherUserCannotSetIt) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  std::string name = uniqueName("user");
  auto ev = HealthEvent::create(name);
  ASSERT_TRUE(ev);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is dropped, setgid would be refused. Exit code 2
    // keeps a failed switch from passing for the expected refusal, 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(signalHealthy(name) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the stranger's signal was refused";
  EXPECT_FALSE((*ev)->isSet());
}

TEST(Child, ExitCodesKillAndWaitPID) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"-c", "exit 0"}, 0}, {{"-c", "exit 3"}, 3}, {{"-c", "kill -SEGV $$"}, 139}};
  for (const auto& c : cases) {
    auto p = Child::start("/bin/sh", c.args, "/");
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->wait({}), c.code) << c.args[1];
  }
  auto p = Child::start("/bin/sleep", {"30"}, "/");
  ASSERT_TRUE(p);
  auto started = std::chrono::steady_clock::now();
  waitPID((*p)->pid(), 200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms) << "still running: the limit holds";
  (*p)->kill();
  // SIGKILL is 9, so 128 + 9. This wait also reaps the process, which the next waitPID relies on
  // to find it gone.
  EXPECT_EQ((*p)->wait({}), 137);
  started = std::chrono::steady_clock::now();
  waitPID((*p)->pid(), 10s);  // gone: returns at once
  waitPID(0, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(Child::start("/nonexistent/program", {}, "/"));
}

}  // namespace
}  // namespace qv::platform
