// Stands in for the runtime's loader until it is built: no runtime is ever found, so a window
// that reaches for the installed runtime fails to start.

#include "shell/webview2/runtime.h"

namespace qv::shell::webview2 {

std::wstring installedRuntimeVersion() {
  return {};
}

HRESULT createInstalledEnvironment(const std::wstring&, ICoreWebView2EnvironmentOptions*,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace qv::shell::webview2
