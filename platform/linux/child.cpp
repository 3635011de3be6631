/*
 * Starts programs with posix_spawn and follows them to their exit. Child::start hands back a
 * Process holding the pid, a pidfd where the kernel gives one, and an eventfd that a stop request
 * writes to; wait() sleeps on these and leaves collecting the status to reap(), which stores the
 * exit code once. kill() and reap() share a mutex, so no signal goes to a pid that reap() has
 * already collected. waitPID watches a process by number alone and does not collect its status.
 */
#include "platform/child.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace qv::platform {

namespace {

// pidfd_open needs Linux 5.3; older kernels fall back to looking every 50 ms.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// A death by signal is reported as a shell does, 128 plus the signal number: SIGSEGV (11) gives
// 139.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class Process final : public Child {
 public:
  Process(pid_t pid, int pidfd, int wake) : pid_(pid), pidfd_(pidfd), wake_(wake) {}
  ~Process() override {
    if (pidfd_ >= 0) ::close(pidfd_);
    ::close(wake_);
    // The program lives on; a thread collects its status so that no zombie remains.
    if (!reaped_.load()) std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
  }

  std::int64_t pid() const override { return pid_; }

  std::optional<int> wait(std::stop_token st) override {
    // A stop from another thread must end a poll that has no timeout, so the callback makes wake_
    // readable. If the stop was requested earlier, it runs right here in the constructor.
    std::stop_callback wakeUp(st, [this] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    });
    for (;;) {
      // Reaping comes before the stop check, so a program that has already ended yields its code
      // even when a stop was requested.
      if (auto code = reap()) return code;
      if (st.stop_requested()) return std::nullopt;
      if (pidfd_ >= 0) {
        pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
      } else {
        pollfd fds[1] = {{wake_, POLLIN, 0}};
        ::poll(fds, 1, 50);
      }
    }
  }

  void kill() override {
    std::lock_guard lock(mu_);
    if (reaped_) return;  // the id may belong to another process by now
    if (pidfd_ >= 0) {
#ifdef SYS_pidfd_send_signal
      if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return;
#endif
    }
    ::kill(pid_, SIGKILL);
  }

 private:
  // WNOHANG keeps the lock short: 0 means still running, and a failed waitpid counts as ended with
  // code -1. Later calls return the stored code, since a status can be collected only once.
  std::optional<int> reap() {
    std::lock_guard lock(mu_);
    if (reaped_) return code_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    code_ = r == pid_ ? exitCode(status) : -1;
    reaped_ = true;
    return code_;
  }

  std::mutex mu_;  // orders reaping against kill
  const pid_t pid_;
  const int pidfd_;  // -1 without pidfd support
  const int wake_;
  std::atomic<bool> reaped_{false};
  int code_ = -1;
};

}  // namespace

Result<std::unique_ptr<Child>> Child::start(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::filesystem::path& workDir) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail(Error::text("start " + program.string() + ": " + std::strerror(rc)));
  // wait() needs this even without a pidfd. When it fails, the program just started is killed and
  // collected, so the error leaves nothing running.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(Error::text(std::string("eventfd: ") + std::strerror(errno)));
  }
  return std::unique_ptr<Child>(new Process(pid, pidfdOpen(pid), wake));
}

void waitPID(std::int64_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0 || pid > INT32_MAX) return;
  int fd = pidfdOpen(static_cast<pid_t>(pid));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The time left is worked out anew on each round, so interrupted polls do not stretch the
      // limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r != 0 && !(r < 0 && errno == EINTR)) break;
    }
    ::close(fd);
    return;
  }
  if (errno != ENOSYS) return;  // no such process
  // Without pidfd: a zombie still answers kill(0), so this may wait the whole limit.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && ::kill(static_cast<pid_t>(pid), 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string_view executableSuffix() {
  return "";
}

}  // namespace qv::platform
