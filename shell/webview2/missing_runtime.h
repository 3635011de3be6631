#pragma once

// The native dialog of a launcher that cannot open its window because the WebView2 runtime is
// not installed (old Windows 10 installs, Wine): what is missing, in the player's language, with
// a button that opens Microsoft's download page and one that closes. Call on the main thread,
// with no window of the launcher open; it returns when the dialog is closed.

#include <functional>
#include <string>

namespace qv::shell::webview2 {

// Microsoft's WebView2 page, where the Evergreen runtime's installer is offered.
inline constexpr wchar_t kRuntimeDownloadPage[] =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Opens an address in the default browser.
using OpenPage = std::function<void(const std::wstring& url)>;
void openInBrowser(const std::wstring& url);

enum class MissingRuntimeChoice { Close, Download };

// Shows the dialog titled with the server's name, its texts from the catalogue ("webview2.*",
// "win.close") in the current language. Download hands kRuntimeDownloadPage to open, then the
// dialog closes as with Close.
// outdated: a runtime is there but too old for the window ("webview2.outdated*" texts).
MissingRuntimeChoice showMissingRuntime(const std::string& serverName,
                                        const OpenPage& open = openInBrowser,
                                        bool outdated = false);

}  // namespace qv::shell::webview2
