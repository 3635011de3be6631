// The missing-runtime dialog on Wine's desktop: shown in the catalogue's current language, read
// back through its window tree, and its buttons pressed; the download page goes to the opener
// the test gives, so no browser starts.

#include "shell/webview2/missing_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/i18n/catalog.h"
#include "platform/windows/win.h"
#include "testing/windialog.h"

namespace qv::shell::webview2 {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kTitle[] = L"Арденфолл";

// Closes a dialog that a failed check left open, so the thread showing it can end.
struct CloseLeftOpen {
  ~CloseLeftOpen() {
    if (HWND d = testing::findDialog(kTitle, 0ms)) ::PostMessageW(d, WM_CLOSE, 0, 0);
  }
};

bool has(const std::vector<std::wstring>& texts, const std::wstring& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

struct Case {
  const char* lang;
  std::wstring heading, download, close;
  bool pressDownload;  // else Close
  bool outdated = false;
  std::wstring detail = L"Windows 11";  // a part of the explanation
};

TEST(MissingRuntimeDialog, ShowsItsTextsAndOpensThePageOnlyWhenAsked) {
  i18n::load();
  const Case cases[] = {
      {"ru", L"Не установлена среда Microsoft Edge WebView2 Runtime", L"Открыть страницу загрузки",
       L"Закрыть", true},
      {"en", L"Microsoft Edge WebView2 Runtime is not installed", L"Open the download page",
       L"Close", false},
      // A runtime too old for the page's scheme: the same dialog, saying so.
      {"en", L"Microsoft Edge WebView2 Runtime is too old", L"Open the download page", L"Close",
       true, true, L"110 or newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    i18n::Set(c.lang);
    std::vector<std::wstring> opened;
    auto shown = std::async(std::launch::async, [&] {
      return showMissingRuntime(
          "Арденфолл", [&](const std::wstring& url) { opened.push_back(url); }, c.outdated);
    });
    CloseLeftOpen guard;
    HWND dialog = testing::findDialog(kTitle, 30s);
    ASSERT_NE(dialog, nullptr) << "no dialog titled with the server's name";
    auto texts = testing::childTexts(dialog);
    std::wstring all;
    for (const auto& t : texts) all += t + L" | ";
    EXPECT_TRUE(has(texts, c.heading)) << platform::win::utf8(all);
    EXPECT_TRUE(all.find(c.detail) != std::wstring::npos) << platform::win::utf8(all);
    HWND download = testing::findButton(dialog, c.download),
         close = testing::findButton(dialog, c.close);
    ASSERT_NE(download, nullptr) << platform::win::utf8(all);
    ASSERT_NE(close, nullptr) << platform::win::utf8(all);
    testing::press(c.pressDownload ? download : close);
    ASSERT_EQ(shown.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(shown.get(),
              c.pressDownload ? MissingRuntimeChoice::Download : MissingRuntimeChoice::Close);
    EXPECT_EQ(opened, c.pressDownload ? std::vector<std::wstring>{kRuntimeDownloadPage}
                                      : std::vector<std::wstring>{});
  }
}

// Escape or the title bar's close button: as Close.
TEST(MissingRuntimeDialog, ClosingTheWindowOpensNothing) {
  i18n::load();
  i18n::Set("uk");
  int opened = 0;
  auto shown = std::async(std::launch::async, [&] {
    return showMissingRuntime("Арденфолл", [&](const std::wstring&) { ++opened; });
  });
  CloseLeftOpen guard;
  HWND dialog = testing::findDialog(kTitle, 30s);
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(testing::findButton(dialog, L"Відкрити сторінку завантаження"), nullptr);
  ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  ASSERT_EQ(shown.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(shown.get(), MissingRuntimeChoice::Close);
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace qv::shell::webview2
