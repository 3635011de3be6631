#pragma once

// Our own COM objects that WebView2 takes from the window: the environment options with the
// page's scheme registered, and the body stream of a served file.

#include <windows.h>

#include <WebView2.h>

#include <string>

#include "shell/shell.h"
#include "shell/webview2/com.h"

namespace qv::shell::webview2 {

// Environment options that register the custom schemes given: secure, with an authority
// ("qv://app/..."), so the page keeps the origin qv://app it has on Linux; origins are the ones
// allowed to make requests with an Origin header to them.
ComPtr<ICoreWebView2EnvironmentOptions> environmentOptions(
    const std::vector<std::wstring>& schemes, const std::vector<std::wstring>& origins);

// An IStream over a served body: reads as WebView2 asks, from whichever thread it reads on
// (free-threaded), never more than the body at once.
ComPtr<IStream> bodyStream(AssetResponse response);

}  // namespace qv::shell::webview2
