#pragma once

// The one seam between the Windows window and the WebView2 runtime. The window reaches the
// runtime only through a CreateEnvironment: the real one finds the installed Evergreen runtime
// and creates its environment; a test double creates a stand-in environment, controller and
// web view instead, so the window's own code runs under Wine where no runtime is installed.

#include <windows.h>

#include <functional>
#include <string>

#include <WebView2.h>

namespace qv::shell::webview2 {

// Starts creating an environment whose user data lives in userDataFolder, with options (custom
// scheme registrations, arguments; may be null); done is called on the calling thread's message
// loop with the result. The HRESULT is the start's own.
using CreateEnvironment = std::function<HRESULT(
    const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The version of the installed WebView2 runtime ("120.0.2210.91"), empty when none is installed.
std::wstring installedRuntimeVersion();

// Custom scheme registration came with SDK 1.0.1587.40; a runtime serves an SDK whose build (the
// third number) is at most its own, so 110.0.1587.40 is the first runtime that has it.
inline constexpr unsigned kFirstSchemeBuild = 1587;
// Whether a runtime of this version can register the page's scheme.
bool supportsCustomSchemes(const std::wstring& version);

// The real runtime's environment.
HRESULT createInstalledEnvironment(
    const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace qv::shell::webview2
