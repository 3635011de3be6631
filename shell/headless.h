#pragma once

// The headless shell: the application without a window, driven from the command line.
//   qvlauncher --headless ACTION [--dir FOLDER] [--mode full|patch] [--lang CODE] [--retries N]
// It starts the application as the window would, calls Ready as the page would, then the bound
// operation of the action, prints every event as one JSON line on standard output
// ({"event": ..., "value": ...}), and ends when the run has settled. Ctrl+C closes it as closing
// the window does. The action "watch" checks as "check" does and then stays: the application
// polls as it does for the window, and every update it finds is installed at once (the player's
// button pressed); it ends when stopped, with the status of the state it was in. The action
// "info" starts nothing: it prints the server information, the news
// and the status as the page would receive them ({"event": "news", "error": ...} when a call
// fails) and ends.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qv::shell {

struct HeadlessPlan {
  std::string action;  // check, install, verify, play, info, watch
  std::string dir;
  std::string mode;
  int retries = 2;  // "retrying" states tolerated before giving up
};

// Exit statuses, by the state the run settled in.
enum Exit : int {
  ExitReady = 0,    // "ready": up to date (or the game started, for play)
  ExitError = 1,    // "error", or retries used up
  ExitUsage = 2,    // bad command line
  ExitOffline = 3,  // "offline": no mirror answered, the installed game is playable
  ExitInstall = 4,  // "install" or "foreign": the game is not installed there (check only)
  ExitUpdate = 5,   // "update": an update waits
  ExitPaused = 6,   // "paused": cancelled (Ctrl+C)
  ExitRestart = 7,  // "restart": the launcher replaced itself
};

// Parses the arguments after "--headless"; false with a message on a usage error.
bool parseHeadless(const std::vector<std::string>& args, HeadlessPlan& plan, std::string& err);

class HeadlessShell : public Shell {
 public:
  // Ctrl+C and termination close the "window": run() waits for them. Call before any thread
  // starts, so that none of them receives the signals instead.
  static void blockSignals();

  HeadlessShell(HeadlessPlan plan, std::ostream& out);

  void bind(std::string name, Operation op) override;
  Error run(const WindowOptions& options) override;
  void emit(std::string_view name, std::string json) override;

  void minimise() override {}
  void restore() override {}
  void show() override {}
  bool isMinimised() override { return false; }
  void quit() override;

  Error setClipboard(std::string text) override;
  Result<std::string> pickFolder(std::string, std::string) override { return std::string(); }
  void openURL(std::string url) override;
  bool dev() override { return false; }

  int exitCode() const { return exit_; }
  const std::string& clipboard() const { return clipboard_; }

  // Calls a bound operation as the page would: JSON array of arguments in.
  Result<std::string> call(const std::string& name, const std::string& argsJson);

 private:
  // Waits for the first settled state with a sequence number above `after`; the state name, or
  // empty when the shell was asked to quit first. With timedOut, waits at most limit for any
  // new state, and sets it when none came.
  std::string waitSettled(std::int64_t after,
                          std::chrono::milliseconds limit = std::chrono::milliseconds::max(),
                          bool* timedOut = nullptr);
  void drive();
  // The action "watch" after its first check settled in state.
  void watch(std::string state);
  // How long watching waits after an error or while offline before it checks again.
  static constexpr std::chrono::seconds kWatchRetry{60};
  // Prints one line with the operation's answer, or its error.
  void printCall(std::string_view event, const std::string& op);

  HeadlessPlan plan_;
  std::ostream& out_;
  std::map<std::string, Operation> ops_;
  bool stopped_ = false;  // the action ended because the shell was asked to quit (driver thread)
  std::mutex mu_;         // guards the fields below and writes to out_
  std::condition_variable cv_;
  std::int64_t lastSeq_ = 0;
  std::string lastState_;
  int retrying_ = 0;
  bool quit_ = false;
  int exit_ = ExitError;
  std::string clipboard_;
};

}  // namespace qv::shell
