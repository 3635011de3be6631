// The health event as a named kernel event of the logon session ("Local\..."): manual reset,
// created unset by the watchdog, set by the new build with the modify-state right only.

#include "platform/event.h"
#include "platform/windows/win.h"

#include <windows.h>

#include <atomic>

namespace qv::platform {

namespace {

Error lastError(const std::string& what) {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg;
  if (text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    msg.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, msg.data(), n, nullptr, nullptr);
    LocalFree(text);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
      msg.pop_back();
  }
  return Error::text(what + ": " + (msg.empty() ? "error " + std::to_string(code) : msg));
}

class KernelEvent final : public HealthEvent {
 public:
  KernelEvent(HANDLE event, HANDLE wake) : event_(event), wake_(wake) {}
  ~KernelEvent() override {
    CloseHandle(event_);
    CloseHandle(wake_);
  }
  bool isSet() override { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
  bool wait(std::stop_token st) override {
    ResetEvent(wake_);
    std::stop_callback wakeUp(st, [this] { SetEvent(wake_); });
    HANDLE both[2] = {event_, wake_};
    for (;;) {
      if (st.stop_requested()) return isSet();
      DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) return true;
      if (r != WAIT_OBJECT_0 + 1) return isSet();
    }
  }

 private:
  HANDLE event_;
  HANDLE wake_;  // an unnamed event that ends a wait
};

}  // namespace

Result<std::unique_ptr<HealthEvent>> HealthEvent::create(const std::string& name) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, win::wide(name).c_str());
  if (!ev) return fail(lastError("CreateEvent " + name));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Someone holds the name already; a signal through it would prove nothing.
    CloseHandle(ev);
    return fail(Error::text("CreateEvent " + name + ": the name is taken"));
  }
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) {
    Error e = lastError("CreateEvent");
    CloseHandle(ev);
    return fail(e);
  }
  return std::unique_ptr<HealthEvent>(new KernelEvent(ev, wake));
}

Error signalHealthy(const std::string& name) {
  HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, win::wide(name).c_str());
  if (!ev) return lastError("OpenEvent " + name);
  Error e;
  if (!SetEvent(ev)) e = lastError("SetEvent " + name);
  CloseHandle(ev);
  return e;
}

}  // namespace qv::platform
