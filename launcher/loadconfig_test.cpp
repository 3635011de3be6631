/*
 * Runs the loader against throwaway folders. launcher() writes a pretend executable with a zip
 * payload, so a test chooses the config.json and program.json that will be found, and puts
 * launcher.json beside it where the override matters. Errors are compared by key through keys(),
 * which keeps the tests independent of message wording. Only the first test calls loadConfig and
 * fills the process-wide payload; the others inspect the LoadedConfig that readConfig returns.
 */
#include "launcher/loadconfig.h"

#include <gtest/gtest.h>

#include "core/payload/testing.h"
#include "launcher/test_env.h"

namespace qv::app {
namespace {

using payload::testing::makeZip;
using payload::testing::withTrailer;
using payload::testing::ZipEntry;
using test::TempDir;
using test::writeFile;

// Passes the checks with neither fatal errors nor warnings, so a case that alters it or adds a
// file sees only the effect of its own change.
const std::string kGood = R"({
  "qvlauncher": 3,
  "id": "ardenfall",
  "build": 7,
  "keys": ["ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="],
  "mirrors": ["https://cdn.ardenfall.net/", "http://backup.ardenfall.net"]
})";

std::vector<std::string> keys(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.key());
  return out;
}

std::filesystem::path launcher(const TempDir& d, const std::vector<ZipEntry>& entries) {
  auto p = d.path() / "launcher";
  // The literal is in two pieces because a \x escape takes all hex digits that follow: in one
  // piece the E of ELF would become part of the number.
  writeFile(p, withTrailer("\x7F"
                           "ELF pretend executable",
                           makeZip(entries)));
  return p;
}

TEST(LoadConfig, ReadsThePayloadAndKeepsIt) {
  TempDir d;
  auto exe = launcher(d, {{"config.json", kGood}, {"program.json", R"({"exeName": "game"})"}});
  LoadedConfig c = readConfig(exe);
  EXPECT_FALSE(c.fatal) << c.fatal.message();
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_EQ(c.config.ID, "ardenfall");
  EXPECT_EQ(c.config.Build, 7);
  ASSERT_TRUE(c.payload);
  // Reads through the reader in c; the process-wide one is filled by the loadConfig call below.
  EXPECT_EQ(programName(*c.payload), "game");

  LoadedConfig kept = loadConfig(exe);
  ASSERT_TRUE(keptPayload());
  EXPECT_EQ(programName(), "game");
  // A limit of 0 still yields the whole text, so it does not mean "at most zero bytes".
  EXPECT_EQ(keptPayload()->ReadFile("config.json", 0).value(), kGood);
}

TEST(LoadConfig, FallsBackToTheTemplate) {
  TempDir d;
  auto plain = d.path() / "plain";
  writeFile(plain, "no payload here");
  // Leading spaces are harmless in JSON, so size alone rules this one out: 5 MiB against the
  // loader's 4 MiB.
  auto huge = launcher(d, {{"config.json", std::string(5 * 1024 * 1024, ' ') + kGood}});
  for (const auto& exe : {plain, huge, d.path() / "missing"}) {
    LoadedConfig c = readConfig(exe);
    EXPECT_EQ(c.config.ID, "template") << exe;
    EXPECT_EQ(c.config.ServerName, "Шаблон лаунчера");
    EXPECT_FALSE(c.payload);
    ASSERT_TRUE(c.fatal);
    // Two issues in a fixed order, one for the template's empty keys and one for its empty
    // mirrors.
    auto fatal = keys(c.fatal.unwrap());
    EXPECT_EQ(fatal, (std::vector<std::string>{"err.config_keys", "err.no_mirrors"})) << exe;
  }
}

TEST(LoadConfig, ParseErrorIsTheFatalError) {
  TempDir d;
  // The comma after "a" is missing, which makes this a syntax error and not a failed check.
  auto exe = launcher(d, {{"config.json", "{\n  \"id\": \"a\"\n  \"build\": 1\n}"}});
  // A byte order mark makes launcher.json unacceptable, as the test of the broken file shows. No
  // warning below therefore proves that the file was not even read after the parse error.
  writeFile(d.path() / "launcher.json", "\xEF\xBB\xBF{}");
  LoadedConfig c = readConfig(exe);
  EXPECT_EQ(c.fatal.key(), "err.config_syntax");
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_TRUE(c.payload);  // the design's files are still served
}

TEST(LoadConfig, LauncherJsonAddsMirrors) {
  TempDir d;
  auto exe = launcher(d, {{"config.json", kGood}});
  // The first address equals an existing mirror but for letter case and is not added again, the
  // ftp one is dropped without a warning, and the third goes to the end: 2 + 1 = 3 mirrors.
  writeFile(d.path() / "launcher.json", R"({"mirrors": [
    "HTTPS://CDN.ARDENFALL.NET/", "ftp://files.ardenfall.net/", "https://eu.ardenfall.net/"]})");
  LoadedConfig c = readConfig(exe);
  EXPECT_FALSE(c.fatal);
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_EQ(c.config.Mirrors,
            (std::vector<std::string>{"https://cdn.ardenfall.net/", "http://backup.ardenfall.net",
                                      "https://eu.ardenfall.net/"}));
  // The publishing tool checks the file without the local override.
  EXPECT_EQ(readConfig(exe, false).config.Mirrors.size(), 2u);
}

TEST(LoadConfig, BrokenLauncherJsonIsTheFirstWarning) {
  TempDir d;
  std::string cfg = kGood;
  // Inserted before the closing brace of the object; the value is accepted with a warning, which
  // gives the checks something to report after launcher.json.
  cfg.insert(cfg.rfind('}'), R"(, "pollSeconds": 1)");
  auto exe = launcher(d, {{"config.json", cfg}});
  writeFile(d.path() / "launcher.json",
            "\xEF\xBB\xBF{\"mirrors\": [\"https://eu.ardenfall.net/\"]}");
  LoadedConfig c = readConfig(exe);
  EXPECT_FALSE(c.fatal);
  EXPECT_EQ(keys(c.warnings), (std::vector<std::string>{"err.config", "err.config_poll"}));
  ASSERT_FALSE(c.warnings.empty());
  const auto& args = c.warnings[0].args();
  // Names and values alternate in the arguments, so the wrapped error is at index 3, after "file",
  // its value and "err".
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0].str(), "file");
  EXPECT_EQ(args[1].str(), "launcher.json");
  EXPECT_TRUE(args[3].error() && *args[3].error());
  // Still the two mirrors of kGood: a rejected override adds nothing.
  EXPECT_EQ(c.config.Mirrors.size(), 2u);
}

TEST(ProgramName, Cases) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> extra;
    std::optional<std::string> want;
  } cases[] = {
      {"plain name", {{"program.json", R"({"exeName": "game"})"}}, "game"},
      {"stored member", {{"program.json", R"({"exeName": "Ardenfall"})", true}}, "Ardenfall"},
      {"absent", {}, std::nullopt},
      {"over 4096 bytes",
       {{"program.json", R"({"exeName": "game")" + std::string(4096, ' ') + "}"}},
       std::nullopt},
      {"reserved name", {{"program.json", R"({"exeName": "con"})"}}, std::nullopt},
      {"with .exe", {{"program.json", R"({"exeName": "game.exe"})"}}, std::nullopt},
      {"not JSON", {{"program.json", "game"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::vector<ZipEntry> entries = {{"config.json", kGood}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    LoadedConfig l = readConfig(launcher(d, entries));
    // Required in the failing cases too, so that an empty name is the verdict on program.json and
    // not the result of a payload that did not open.
    ASSERT_TRUE(l.payload) << c.what;
    EXPECT_EQ(programName(*l.payload), c.want) << c.what;
  }
}

}  // namespace
}  // namespace qv::app
