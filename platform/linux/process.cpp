#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/fs.h"
#include "platform/linux/gio.h"

namespace qv::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::filesystem::path executablePath(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  if (!argv0) return {};
  std::filesystem::path given = std::filesystem::absolute(argv0, ec);
  if (ec) return argv0;
  auto resolved = std::filesystem::canonical(given, ec);
  return ec ? given : resolved;
}

}  // namespace qv::platform

extern char** environ;

namespace qv::platform {

namespace {

bool peImage(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  char mz[2] = {};
  return in.read(mz, 2) && mz[0] == 'M' && mz[1] == 'Z';
}

std::filesystem::path onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::filesystem::path dir(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    auto p = dir / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

constexpr const char* kHeldVar = "QV_HELD_PROGRAM_FD";

// The descriptor that holds this process's program file, taken at the first call: one handed on
// by the process that started this one from the same file, else a fresh shared lock, never
// waited for. Open for the whole process; close-on-exec, so the game and the other programs
// started from here hold nothing unless it is handed on. -1 without a hold.
int heldProgram() {
  static const int fd = [] {
    int f = -1;
    if (const char* v = std::getenv(kHeldVar)) {
      int given = std::atoi(v);
      ::unsetenv(kHeldVar);  // not for the programs this one starts
      struct stat held {
      }, self{};
      // Only a descriptor of this very file counts; anything else under that number is left.
      if (given > 2 && ::fstat(given, &held) == 0 && ::stat("/proc/self/exe", &self) == 0 &&
          held.st_dev == self.st_dev && held.st_ino == self.st_ino &&
          ::fcntl(given, F_SETFD, FD_CLOEXEC) == 0)
        f = given;
    }
    if (f >= 0) return f;
    f = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (f >= 0 && ::flock(f, LOCK_SH | LOCK_NB) != 0) {
      ::close(f);
      f = -1;
    }
    return f;
  }();
  return fd;
}

}  // namespace

Error startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workDir, bool handOnHold) {
  std::vector<std::string> argv;
  std::filesystem::path exe = program;
  if (peImage(program)) {
    if (auto wine = onPath("wine"); !wine.empty()) {
      exe = wine;
      argv.push_back(wine.string());
    }
  }
  if (exe == program) {
    // Files placed by the updater carry no execute bit; a native game needs one to start.
    std::error_code ec;
    auto perms = std::filesystem::status(program, ec).permissions();
    using P = std::filesystem::perms;
    if (!ec && (perms & P::owner_exec) == P::none) {
      P add = P::owner_exec;
      if ((perms & P::group_read) != P::none) add |= P::group_exec;
      if ((perms & P::others_read) != P::none) add |= P::others_exec;
      std::filesystem::permissions(program, add, std::filesystem::perm_options::add, ec);
    }
  }
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  // The hold goes on in the child through the same open file (a lock belongs to it): the
  // descriptor stays open across exec, and the environment names it.
  std::vector<std::string> env;
  std::vector<char*> cenv;
  char** envp = environ;
  if (const int held = heldProgram(); handOnHold && held >= 0) {
    posix_spawn_file_actions_adddup2(&fa, held, held);  // the same number: clears close-on-exec
    const std::string prefix = std::string(kHeldVar) + "=";
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(held));
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    envp = cenv.data();
  }
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Error::text("start " + program.string() + ": " + std::strerror(rc));
  // The game lives on its own; a thread only collects its exit status so no zombie remains.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

std::function<void()> inhibitSleep(const std::string& why) {
  auto nothing = [] {};
  const linux_gio::Gio* g = linux_gio::gio();
  if (!g) return nothing;  // no GIO, no logind to ask
  GDBusConnection* bus = g->g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) return nothing;
  GUnixFDList* fds = nullptr;
  // A GVariantType is its type string; G_VARIANT_TYPE would call into GLib to check it.
  auto handle = reinterpret_cast<const GVariantType*>("(h)");
  GVariant* reply = g->g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g->g_variant_new("(ssss)", "sleep", "QvLauncher", why.c_str(), "block"), handle,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, nullptr);
  g->g_object_unref(bus);
  if (!reply) {
    if (fds) g->g_object_unref(fds);
    return nothing;
  }
  gint32 index = 0;
  g->g_variant_get(reply, "(h)", &index);
  g->g_variant_unref(reply);
  int fd = fds ? g->g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds) g->g_object_unref(fds);
  if (fd < 0) return nothing;
  // The inhibitor holds while the descriptor is open.
  return [fd] { ::close(fd); };
}

std::string desktopServicesMissing() {
  return linux_gio::gioMissing();
}

void holdOwnProgram() {
  heldProgram();
}

const Error& errNoLocks() {
  static const Error e = Error::text("the file system cannot lock the file");
  return e;
}

bool locksUnsupported(int code) {
  // NFS takes an exclusive lock only on a descriptor open for writing (EBADF); a mount without
  // a lock service says ENOLCK; some file systems have no locks at all.
  return code == EBADF || code == ENOLCK || code == EOPNOTSUPP || code == ENOTSUP ||
         code == EINVAL || code == ENOSYS;
}

Error removeUnlessRunning(const std::filesystem::path& file) {
  auto busy = [&] {
    return fileError("remove", file, std::make_error_code(std::errc::text_file_busy));
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Not a file a program runs from (a link, one this user may not read): deleted as it is.
    if (std::error_code ec = removeFile(file)) return fileError("remove", file, ec);
    return {};
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return busy();
    if (locksUnsupported(errno)) return errNoLocks();
    return fileError("remove", file, std::error_code(errno, std::generic_category()));
  }
  // The name may have passed to another file since it was opened (a self-update's rename).
  struct stat held {
  }, now{};
  if (::fstat(fd, &held) != 0) return busy();
  if (::lstat(file.c_str(), &now) != 0) return {};
  if (held.st_ino != now.st_ino || held.st_dev != now.st_dev) return busy();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return fileError("remove", file, std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace qv::platform
