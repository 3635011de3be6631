#include "platform/volume.h"

#include <cctype>

#include "platform/windows/win.h"

#include <winioctl.h>

namespace qv::platform {

// The drive letter with its colon ("C:"); a share or a folder mounted elsewhere has no letter
// and gets its volume path, which seekPenalty answers with true.
std::string volumeOf(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return {};
  while (::GetFileAttributesW(win::longPath(p).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!p.has_relative_path()) return {};
    p = p.parent_path();
  }
  wchar_t buf[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(p.c_str(), buf, MAX_PATH)) return {};
  std::string v = win::utf8(buf);
  if (v.starts_with("\\\\?\\")) v.erase(0, 4);
  while (!v.empty() && v.back() == '\\') v.pop_back();
  return v;
}

bool seekPenalty(const std::string& volume) {
  if (volume.size() != 2 || volume[1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(volume[0])))
    return true;
  std::wstring dev = L"\\\\.\\" + win::wide(volume);
  win::Handle h(::CreateFileW(dev.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!h.ok()) return true;
  STORAGE_PROPERTY_QUERY q{};
  q.PropertyId = StorageDeviceSeekPenaltyProperty;
  q.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR d{};
  DWORD got = 0;
  if (!::DeviceIoControl(h.h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, &d, sizeof d, &got,
                         nullptr) ||
      got < 9)
    return true;
  return d.IncursSeekPenalty != FALSE;
}

// No cheap question for the cache manager's hold on a file here: the seek-penalty answer decides.
bool inMemory(const std::filesystem::path&) {
  return false;
}

bool dropFromMemory(const std::filesystem::path&) {
  return false;
}

}  // namespace qv::platform
