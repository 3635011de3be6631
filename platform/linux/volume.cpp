#include "platform/volume.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

std::string devName(dev_t d) {
  return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// btrfs, overlay and network file systems report an anonymous device (major 0); the mount table
// names the block device behind such a mount when there is one.
std::string mountSource(dev_t d) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, want = devName(d);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, dev;
    ls >> id >> parent >> dev;
    if (dev != want) continue;
    auto sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream rest(line.substr(sep + 3));
    std::string type, source;
    rest >> type >> source;
    struct stat st {};
    if (source.starts_with("/dev/") && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
      return devName(st.st_rdev);
  }
  return want;
}

int readFlag(const fs::path& p) {
  std::ifstream in(p);
  int v = -1;
  if (!(in >> v)) return -1;
  return v;
}

}  // namespace

std::string volumeOf(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return {};
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path()) return {};
    p = p.parent_path();
  }
  if (major(st.st_dev) != 0) return devName(st.st_dev);
  struct statfs sf {};
  if (::statfs(p.c_str(), &sf) == 0 && (sf.f_type == TMPFS_MAGIC || sf.f_type == RAMFS_MAGIC))
    return "memory";
  return mountSource(st.st_dev);
}

bool seekPenalty(const std::string& volume) {
  if (volume == "memory") return false;
  if (volume.empty() || volume.find('/') != std::string::npos ||
      volume.find("..") != std::string::npos)
    return true;
  std::error_code ec;
  fs::path dev = fs::canonical(fs::path("/sys/dev/block") / volume, ec);
  if (ec) return true;
  int flag = readFlag(dev / "queue" / "rotational");
  // A partition has no queue of its own; the disk above it has.
  if (flag < 0) flag = readFlag(dev.parent_path() / "queue" / "rotational");
  return flag != 0;
}

bool inMemory(const fs::path& file) {
  // Non-blocking: a pipe standing under the name must not hold the caller up.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool resident = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size == 0) {
      resident = true;
    } else if (void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                                  MAP_SHARED, fd, 0);
               map != MAP_FAILED) {
      // A window at a time: the answer costs one byte per page.
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      const std::size_t window = page * 65536;
      const auto total = static_cast<std::size_t>(st.st_size);
      std::vector<unsigned char> pages;
      resident = true;
      for (std::size_t at = 0; resident && at < total; at += window) {
        const std::size_t len = std::min(window, total - at);
        pages.resize((len + page - 1) / page);
        if (::mincore(static_cast<char*>(map) + at, len, pages.data()) != 0) {
          resident = false;
          break;
        }
        for (unsigned char p : pages)
          if (!(p & 1)) {
            resident = false;
            break;
          }
      }
      ::munmap(map, static_cast<std::size_t>(st.st_size));
    }
  }
  ::close(fd);
  return resident;
}

bool dropFromMemory(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  // Only clean pages can go: the dirty ones are written first.
  bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return ok;
}

}  // namespace qv::platform
