#pragma once

// The setting of the self-update end-to-end tests: a signing key, a release of a small client
// on a loopback mirror, launcher programs with payloads of any build, and releases that offer
// one of them as the newer launcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/payload/testing.h"
#include "testing/testutil.h"
#include "tools/mirror/mirror.h"

namespace qv::selfupdate_test {

namespace fs = std::filesystem;
using testing::qvpublish;
using testing::readFile;
using testing::TempDir;

inline void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The exit status of a build that crashed: an access violation's code on Windows, the
// segmentation fault as shells report it elsewhere.
#ifdef _WIN32
constexpr int kCrashCode = static_cast<int>(0xC0000005u);
#else
constexpr int kCrashCode = 128 + 11;
#endif

constexpr const char* kRolledBack =
    "The new launcher version failed to start - the previous one was restored";

class SelfUpdateFixture : public ::testing::Test {
 protected:
  TempDir t;
  std::string pub;
  std::unique_ptr<mirror::Server> server;
  fs::path data = t / "appdata";
  fs::path bin = t / "bin";
  fs::path home = t / "home";
  int seq = 0;

  void SetUp() override {
    auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
    ASSERT_EQ(key.status, 0) << key.out;
    pub = key.out.substr(key.out.find("ed25519:"));
    pub = pub.substr(0, pub.find('\n'));
    write(t / "client/system/qv.exe", "client");
    release({});
    server = std::make_unique<mirror::Server>(t / "mirror");
    ASSERT_FALSE(server->start());
  }

  std::string config(int build) {
    return R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall", "build": )" +
           std::to_string(build) + R"(, "keys": [")" + pub + R"("], "mirrors": [")" +
           server->url() + R"("]})";
  }

  // The launcher program with a payload of that build.
  fs::path build(int n, const fs::path& out, const std::string& exeName = "") {
    write(t / "config.json", config(n));
    std::vector<std::string> args{
        "attach", "--exe",      QVLAUNCHER, "--config", pathUtf8(t / "config.json"),
        "--out",  pathUtf8(out)};
    if (!exeName.empty()) args.insert(args.end(), {"--exe-name", exeName});
    fs::create_directories(out.parent_path());
    auto r = qvpublish(args);
    EXPECT_EQ(r.status, 0) << r.out;
    fs::permissions(out, fs::perms::owner_all);
    return out;
  }

  // The real program with a payload whose configuration has no keys: it loads with a fatal
  // error, so the health check after an update refuses it.
  fs::path brokenBuild(int n, const fs::path& out) {
    std::string broken = R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall", )"
                         R"("build": )" +
                         std::to_string(n) + R"(, "keys": [], "mirrors": [")" + server->url() +
                         R"("]})";
    write(out, payload::testing::withTrailer(readFile(QVLAUNCHER),
                                             payload::testing::makeZip({{"config.json", broken}})));
    return out;
  }

  // A "launcher" that crashes as it starts.
  fs::path crashingBuild(const fs::path& out) {
#ifdef _WIN32
    fs::create_directories(out.parent_path());
    fs::copy_file(CRASHING_BUILD, out, fs::copy_options::overwrite_existing);
#else
    write(out, "#!/bin/sh\nkill -SEGV $$\n");
#endif
    return out;
  }

  void release(const std::vector<std::string>& more) {
    std::vector<std::string> args{"release",
                                  "--key",
                                  (t / "k.key").string(),
                                  "--id",
                                  "ardenfall",
                                  "--seq",
                                  std::to_string(++seq),
                                  "--version",
                                  std::to_string(seq),
                                  "--gzip",  // the launcher is large; packing it is slow
                                  "never",
                                  "--in",
                                  (t / "client").string(),
                                  "--out",
                                  (t / "mirror").string()};
    args.insert(args.end(), more.begin(), more.end());
    auto r = qvpublish(args);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  void offer(const fs::path& launcher, int build) {
    release({"--launcher", pathUtf8(launcher), "--launcher-build", std::to_string(build)});
  }

  // The environment of every launcher the test starts: its data and the user's folders
  // (shortcuts, the icon refresh) lie in the test's own tree. Paths go as UTF-8: a folder
  // named in Cyrillic survives only that way on Windows.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"APPDATA", pathUtf8(data)},
            {"HOME", pathUtf8(home)},
            {"XDG_CONFIG_HOME", pathUtf8(home / ".config")},
            {"XDG_DATA_HOME", pathUtf8(home / ".local/share")}};
  }

  std::string log() const {
    return readFile(data / "QvLauncher-ardenfall" / "launcher.log");
  }

  std::vector<std::string> programFolder() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin)) out.push_back(pathUtf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace qv::selfupdate_test
