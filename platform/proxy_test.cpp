#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// GSettings picks its backend once per process, so the desktop is set up in a child process
// that reads a key file of its own.
TEST(ProxySettingsDeathTest, ReadsGnomeManualProxy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path dir = fs::temp_directory_path() / ("qv-proxy-" + std::to_string(::getpid()));
  fs::create_directories(dir / "glib-2.0" / "settings");
  std::ofstream(dir / "glib-2.0" / "settings" / "keyfile") << R"([system/proxy]
mode='manual'
ignore-hosts=['localhost', '.lan', '*.corp']

[system/proxy/http]
host='p1'
port=3128

[system/proxy/socks]
host='s'
port=1080
)";
  auto child = [&] {
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ProxySettings s = systemProxySettings();
    bool ok = s.Enable && s.Server == "http=p1:3128;socks=s:1080" &&
              s.Override == "localhost;*.lan;*.corp";
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");

  auto none = [&] {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ProxySettings s = systemProxySettings();
    std::exit(!s.Enable && s.Server.empty() ? 0 : 1);
  };
  EXPECT_EXIT(none(), testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
