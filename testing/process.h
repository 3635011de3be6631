#pragma once

// A program the window tests start and watch: its own process group (so whatever it starts in
// turn goes with it), extra environment, standard output and error in a file.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qv::testing {

class Process {
 public:
  // Starts exe with the arguments; env sets variables over the test's own (an empty value
  // removes one); output goes to the file out.
  Process(const std::filesystem::path& exe, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::filesystem::path& out);
  // Kills the whole group and collects the exit when it has not ended.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // The exit status (128 + the signal for a killed one), or -1 while it still runs when the
  // time is up.
  int wait(std::chrono::milliseconds timeout);
  bool running() { return wait(std::chrono::milliseconds(0)) == -1; }
  void signal(int sig);

 private:
  int pid_ = -1;
  int status_ = -1;
};

// Makes the test the parent of orphaned descendants (a watchdog whose launcher quit, the builds
// it starts), so it can wait for them and none outlives it unseen.
void adoptOrphans();
// Waits until the process, a child of the test or adopted, has ended: its status, 128 + the
// signal, or -1 when it still runs when the time is up. A process that is gone and was never
// the test's to wait for gives 0.
int waitForExit(int pid, std::chrono::milliseconds timeout);

}  // namespace qv::testing
