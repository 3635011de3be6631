// The missing-runtime dialog: a task dialog with our own buttons, so every text on it is the
// catalogue's. TaskDialogIndirect exists only in Common Controls 6, which the executable's
// manifest selects; it is looked up at run time so that a process without that manifest still
// starts and falls back to a message box that names the page.

#include "shell/webview2/missing_runtime.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "core/i18n/catalog.h"
#include "platform/windows/win.h"

namespace qv::shell::webview2 {
namespace {

constexpr int kDownloadButton = 100;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogIndirectFn taskDialog() {
  HMODULE m = ::LoadLibraryW(L"comctl32.dll");
  if (!m) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(::GetProcAddress(m, "TaskDialogIndirect")));
}

}  // namespace

void openInBrowser(const std::wstring& url) {
  // The shell may hand the address to a COM handler, which wants the thread initialised.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) ::CoUninitialize();
}

MissingRuntimeChoice showMissingRuntime(const std::string& serverName, const OpenPage& open,
                                        bool outdated) {
  using platform::win::wide;
  std::wstring title = wide(serverName),
               heading = wide(i18n::T(outdated ? "webview2.outdated" : "webview2.missing")),
               text =
                   wide(i18n::T(outdated ? "webview2.outdated_detail" : "webview2.missing_detail")),
               download = wide(i18n::T("webview2.download")), close = wide(i18n::T("win.close"));

  int pressed = IDCLOSE;
  if (auto show = taskDialog()) {
    TASKDIALOG_BUTTON buttons[] = {{kDownloadButton, download.c_str()}, {IDCLOSE, close.c_str()}};
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof c;
    // Escape and the title bar's close button end it as Close does.
    c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    c.pszWindowTitle = title.c_str();
    c.pszMainIcon = TD_WARNING_ICON;
    c.pszMainInstruction = heading.c_str();
    c.pszContent = text.c_str();
    c.cButtons = 2;
    c.pButtons = buttons;
    c.nDefaultButton = kDownloadButton;
    if (FAILED(show(&c, &pressed, nullptr, nullptr))) pressed = IDCLOSE;
  } else {
    std::wstring all = heading + L"\n\n" + text + L"\n\n" + kRuntimeDownloadPage;
    ::MessageBoxW(nullptr, all.c_str(), title.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  }
  if (pressed != kDownloadButton) return MissingRuntimeChoice::Close;
  if (open) open(kRuntimeDownloadPage);
  return MissingRuntimeChoice::Download;
}

}  // namespace qv::shell::webview2
