#include "platform/programs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "core/base/strings.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

// The NUL-separated items of /proc/PID/cmdline or /proc/PID/environ.
std::vector<std::string> items(const fs::path& p) {
  std::vector<std::string> out;
  std::string data = readAll(p);
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find('\0', at);
    if (end == std::string::npos) end = data.size();
    out.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string envOf(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return {};
}

fs::path clean(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// A program argument of a Wine process as a path of this system: "C:\dir\game.exe" through the
// prefix's drive links (Z: is the file-system root by default), other paths relative to the
// process's working folder.
fs::path wineArgPath(const fs::path& proc, std::string arg) {
  std::replace(arg.begin(), arg.end(), '\\', '/');
  if (arg.size() >= 2 && arg[1] == ':' && std::isalpha(static_cast<unsigned char>(arg[0]))) {
    std::string drive = toLowerASCII(arg.substr(0, 2));
    std::string rest = arg.substr(2);
    while (rest.starts_with("/")) rest.erase(0, 1);
    auto env = items(proc / "environ");
    fs::path prefix = envOf(env, "WINEPREFIX");
    if (prefix.empty() && !envOf(env, "HOME").empty())
      prefix = fs::path(envOf(env, "HOME")) / ".wine";
    std::error_code ec;
    fs::path link = prefix / "dosdevices" / drive;
    fs::path target;
    if (!prefix.empty()) target = fs::read_symlink(link, ec);
    if (ec || target.empty()) {
      if (drive != "z:") return {};
      target = "/";
    } else if (target.is_relative()) {
      target = link.parent_path() / target;
    }
    return target / rest;
  }
  fs::path p = arg;
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::read_symlink(proc / "cwd", ec);
    if (ec) return {};
    p = cwd / p;
  }
  return p;
}

}  // namespace

bool programRunningIn(const fs::path& folder, const std::vector<std::string>& exts) {
  const fs::path dir = clean(folder);
  const std::string dirFolded = toLower(dir.string());
  auto matches = [&](const fs::path& program, bool fold) {
    if (program.empty()) return false;
    std::string ext = toLower(program.extension().string());
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return false;
    fs::path parent = clean(program.parent_path());
    // Windows paths ignore letter case, so a Wine program's path may be spelled differently.
    return fold ? toLower(parent.string()) == dirFolded : parent == dir;
  };

  const std::string self = std::to_string(::getpid());
  // readdir directly: a process that ends while the table is read must not end the scan.
  std::unique_ptr<DIR, int (*)(DIR*)> procDir(::opendir("/proc"), ::closedir);
  if (!procDir) return false;
  while (dirent* ent = ::readdir(procDir.get())) {
    const std::string pid = ent->d_name;
    if (pid.empty() ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        pid == self)
      continue;
    const fs::path proc = fs::path("/proc") / pid;
    std::error_code lec;
    std::string exe = fs::read_symlink(proc / "exe", lec).string();
    if (lec) continue;  // a kernel thread, or another user's process
    // The program file was replaced or deleted while it runs; it still runs from that place.
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (matches(exe, false)) return true;
    if (!fs::path(exe).filename().string().starts_with("wine")) continue;
    // Wine shows the Windows program as its first argument (wine64-preloader "Z:\...\game.exe"),
    // or as the second while it starts (wine /path/game.exe).
    auto args = items(proc / "cmdline");
    for (std::size_t i = 0; i < args.size() && i < 2; ++i)
      if (matches(wineArgPath(proc, args[i]), true)) return true;
  }
  return false;
}

bool fileLocked(const fs::path&) {
  return false;
}

}  // namespace qv::platform
