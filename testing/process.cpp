/*
 * Starts a program in a process group of its own with its output in a file, and polls for its end.
 * The exit status is kept once it is known, because the system hands it out a single time; signals
 * and further waits depend on it.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "testing/testutil.h"

namespace qv::testing {

namespace {

// As in a shell, exit code 3 stays 3 and death by SIGKILL (9) becomes 137.
int statusOf(int st) {
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

Process::Process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& out) {
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Spawn s{.exe = exe.string(), .args = args, .emptyRemoves = true, .out = fd,
          .withStderr = true, .ownGroup = true};
  s.env.assign(env.begin(), env.end());
  pid_ = spawn(s);
  if (fd >= 0) ::close(fd);
}

Process::~Process() {
  if (pid_ <= 0) return;
  // The group outlives its first process while a watchdog or a build it started runs.
  kill(-pid_, SIGKILL);
  // With a status known the process is already reaped, so there is nothing left to collect.
  if (status_ < 0) waitpid(pid_, nullptr, 0);
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (status_ < 0 && pid_ > 0) status_ = waitForExit(pid_, timeout);
  return status_;
}

void Process::signal(int sig) {
  if (status_ < 0 && pid_ > 0) kill(pid_, sig);
}

void adoptOrphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int waitForExit(int pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return statusOf(st);
    // Not our child and gone: its exit code cannot be learned, so 0 stands for its end.
    if (r < 0 && errno == ECHILD && kill(pid, 0) != 0 && errno == ESRCH) return 0;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qv::testing
