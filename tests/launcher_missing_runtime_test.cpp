// The built launcher under Wine on Xvfb, where no WebView2 runtime is installed: a window run
// shows the missing-runtime dialog in the player's language, logs why and ends with 1 once the
// dialog is closed; a headless run never needs the runtime.

#include <gtest/gtest.h>

#include <future>

#include "platform/windows/win.h"
#include "testing/testutil.h"
#include "testing/windialog.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;

// The server name and data folder of the launcher without a payload (the template).
constexpr wchar_t kTitle[] = L"Шаблон лаунчера";
constexpr const char* kDataName = "QvLauncher-template";

struct CloseLeftOpen {
  ~CloseLeftOpen() {
    if (HWND d = testing::findDialog(kTitle, 0ms)) ::PostMessageW(d, WM_CLOSE, 0, 0);
  }
};

TEST(LauncherWithoutRuntime, ShowsTheDialogInThePlayersLanguageAndEndsWith1) {
  TempDir t;
  // The player chose Ukrainian in the settings dialog before.
  t.write(std::string("appdata/") + kDataName + "/settings.json", R"({"language": "uk"})");
  auto run = std::async(std::launch::async, [&] {
    return testing::runProgram(QVLAUNCHER, {}, {{"APPDATA", (t / "appdata").string()}});
  });
  CloseLeftOpen guard;
  HWND dialog = testing::findDialog(kTitle, 90s);
  ASSERT_NE(dialog, nullptr) << "no dialog titled with the server's name";
  auto texts = testing::childTexts(dialog);
  std::wstring all;
  for (const auto& s : texts) all += s + L" | ";
  EXPECT_NE(all.find(L"Не встановлено середовище Microsoft Edge WebView2 Runtime"),
            std::wstring::npos)
      << platform::win::utf8(all);
  EXPECT_NE(testing::findButton(dialog, L"Відкрити сторінку завантаження"), nullptr);
  HWND close = testing::findButton(dialog, L"Закрити");
  ASSERT_NE(close, nullptr) << platform::win::utf8(all);
  testing::press(close);

  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the launcher did not end";
  auto r = run.get();
  EXPECT_EQ(r.status, 1) << r.out;
  std::string log = readFile(t / "appdata" / kDataName / "launcher.log");
  EXPECT_NE(log.find("окно не открылось: не установлена среда WebView2"), std::string::npos) << log;
}

// --headless never looks for the runtime: it runs to its end with no dialog on the desktop.
TEST(LauncherWithoutRuntime, HeadlessRunsWithoutIt) {
  TempDir t;
  auto run = std::async(std::launch::async, [&] {
    return testing::runProgram(QVLAUNCHER, {"--headless", "info", "--lang", "ru"},
                               {{"APPDATA", (t / "appdata").string()}}, false);
  });
  CloseLeftOpen guard;
  ASSERT_EQ(run.wait_for(90s), std::future_status::ready)
      << (testing::findDialog(kTitle, 0ms) ? "a dialog is open" : "the launcher did not end");
  auto r = run.get();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(R"({"event":"info")"), std::string::npos) << r.out;
  EXPECT_EQ(testing::findDialog(kTitle, 0ms), nullptr);
}

}  // namespace
}  // namespace qv
