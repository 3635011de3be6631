#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/payload/payload.h"
#include "launcher/loadconfig.h"
#include "testing/testutil.h"

namespace qv::publish::test {
namespace {

using qv::testing::qvpublish;
using qv::testing::readFile;
using qv::testing::Result;
using qv::testing::runProgram;
using qv::testing::TempDir;

namespace fs = std::filesystem;

const std::string kConfig = R"({
  "qvlauncher": 3,
  "id": "ardenfall",
  "build": 4,
  "keys": ["ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="],
  "mirrors": ["https://cdn.ardenfall.net/"]
})";

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'p');
const std::string kCss = "body { color: #123456 }\n" + std::string(3000, ' ') + "\n";

// A real program of this system without a payload.
#ifdef _WIN32
const fs::path kPlainProgram = QVLAUNCHER;
#else
const fs::path kPlainProgram = "/bin/true";
#endif

// A real executable to attach to.
fs::path launcherIn(const TempDir& d) {
  auto p = d / "launcher";
  fs::copy_file(kPlainProgram, p);
  return p;
}

// The program still starts: the loader ignores what was appended or added.
void expectRuns(const fs::path& exe) {
#ifdef _WIN32
  // Headless: a window start here would wait on the missing-runtime dialog.
  Result r = runProgram(exe.string(), {"--headless", "info"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(R"({"event":"info")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("build":4)"), std::string::npos) << r.out;  // the attached config
#else
  EXPECT_EQ(std::system(("'" + exe.string() + "'").c_str()), 0);
#endif
}

void writeDesign(const TempDir& d) {
  d.write("design/media/bg.png", kPng);
  d.write("design/media/site.css", kCss);
  d.write("design/fonts/ui.woff2", "wOF2 font data");
}

Result attachTo(const TempDir& d, const fs::path& exe, const fs::path& out,
                std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {
      "attach", "--exe",     exe.string(), "--config", (d / "config.json").string(),
      "--out",  out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return qvpublish(args);
}

TEST(Attach, LauncherCarriesItsPayloadEndToEnd) {
  TempDir d;
  d.write("config.json", kConfig);
  writeDesign(d);
  auto exe = launcherIn(d);
  auto out = d / "ardenfall";
  Result r =
      attachTo(d, exe, out, {"--exe-name", "Ardenfall", "--public", (d / "design").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ok\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wrote " + out.string() + ": 5 members"), std::string::npos) << r.out;

  // Still the same program: the loader ignores the bytes appended after it.
  expectRuns(out);
  EXPECT_EQ(readFile(out).substr(0, fs::file_size(exe)), readFile(exe));

  Result in = qvpublish({"inspect", "--payload", out.string()});
  EXPECT_EQ(in.status, 0) << in.out;
  EXPECT_NE(in.out.find("payload: trailer, offset " + std::to_string(fs::file_size(exe))),
            std::string::npos)
      << in.out;
  for (const char* line :
       {"  config.json  ", "  program.json  ", "  public/media/bg.png  5008  stored\n",
        "  public/media/site.css  3025  deflated\n", "  public/fonts/ui.woff2  14  stored\n",
        "program name: Ardenfall\n", "ok\n"})
    EXPECT_NE(in.out.find(line), std::string::npos) << line << "\n" << in.out;

  app::LoadedConfig c = app::readConfig(out);
  EXPECT_FALSE(c.fatal) << c.fatal.message();
  EXPECT_EQ(c.config.ID, "ardenfall");
  EXPECT_EQ(c.config.Build, 4);
  ASSERT_TRUE(c.payload);
  EXPECT_EQ(app::programName(*c.payload), "Ardenfall");
  EXPECT_EQ(c.payload->ReadFile("public/media/site.css", 0).value(), kCss);
  auto png = c.payload->Seeker("public/media/bg.png");
  ASSERT_TRUE(png);
  std::string got(kPng.size(), '\0');
  EXPECT_EQ(png->stream->readAt(got.data(), got.size(), 0).value(), kPng.size());
  EXPECT_EQ(got, kPng);
}

TEST(Attach, SameInputsGiveTheSameBytesAndReplaceAnOldPayload) {
  TempDir d;
  d.write("config.json", kConfig);
  writeDesign(d);
  auto exe = launcherIn(d);
  ASSERT_EQ(attachTo(d, exe, d / "a", {"--public", (d / "design").string()}).status, 0);
  // Newer file times change nothing.
  fs::last_write_time(d / "design/media/bg.png", fs::file_time_type::clock::now());
  ASSERT_EQ(attachTo(d, exe, d / "b", {"--public", (d / "design").string()}).status, 0);
  EXPECT_EQ(readFile(d / "a"), readFile(d / "b"));

  // Attaching onto an attached launcher swaps the archive instead of stacking a second one.
  ASSERT_EQ(attachTo(d, d / "a", d / "c", {"--public", (d / "design").string()}).status, 0);
  EXPECT_EQ(readFile(d / "a"), readFile(d / "c"));
  d.write("config.json", kConfig);
  ASSERT_EQ(attachTo(d, d / "a", d / "a").status, 0);  // in place, without the design
  auto r = payload::OpenFile(d / "a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->members().size(), 1u);
  EXPECT_EQ(r->location().offset, fs::file_size(exe));
}

TEST(Attach, RefusesWhatTheLauncherCouldNotUse) {
  TempDir d;
  auto exe = launcherIn(d);
  auto out = d / "out";

  d.write("config.json", R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [],
    "mirrors": []})");
  Result fatal = attachTo(d, exe, out);
  EXPECT_EQ(fatal.status, 1) << fatal.out;
  EXPECT_NE(fatal.out.find("fatal: The launcher config.json has no signing key"), std::string::npos)
      << fatal.out;
  EXPECT_NE(fatal.out.find("not written: " + out.string()), std::string::npos) << fatal.out;
  EXPECT_FALSE(fs::exists(out));

  d.write("config.json", std::string(5 * 1024 * 1024, ' ') + kConfig);
  Result huge = attachTo(d, exe, out);
  EXPECT_EQ(huge.status, 1) << huge.out;
  EXPECT_NE(huge.out.find("the file is too large"), std::string::npos) << huge.out;

  d.write("config.json", kConfig);
  Result badName = attachTo(d, exe, out, {"--exe-name", "game.exe"});
  EXPECT_EQ(badName.status, 1) << badName.out;
  d.write("program.json", R"({"exeName": "con"})");
  EXPECT_EQ(attachTo(d, exe, out, {"--program", (d / "program.json").string()}).status, 1);
#ifndef _WIN32  // on Windows the backslash separates folders: no such name can be made
  d.write("design/bad\\name.png", kPng);
  Result unreachable = attachTo(d, exe, out, {"--public", (d / "design").string()});
  EXPECT_EQ(unreachable.status, 1) << unreachable.out;
  EXPECT_NE(unreachable.out.find("public/bad\\name.png"), std::string::npos) << unreachable.out;
  EXPECT_FALSE(fs::exists(out));
#endif

  EXPECT_EQ(attachTo(d, exe, out, {"--exe-name", "a", "--program", "p.json"}).status, 2);
  EXPECT_EQ(qvpublish({"attach", "--exe", exe.string(), "--out", out.string()}).status, 2);
  EXPECT_EQ(attachTo(d, d / "missing", out).status, 1);
}

// A link in the design would pack whatever it points to (the signing key beside the design) into
// every player's launcher.
TEST(Attach, RefusesSymbolicLinksInTheDesign) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link takes a privilege on Windows, and MinGW's library has "
                  "no call for it";
#endif
  TempDir d;
  d.write("config.json", kConfig);
  d.write("signing.key", "SIGNING KEY SEED");
  d.write("keys/release.key", "SIGNING KEY SEED");
  auto exe = launcherIn(d);
  struct Case {
    const char* name;
    fs::path target;  // what the link at design/<link> points to
    const char* link;
  };
  const Case cases[] = {
      {"file outside", d / "signing.key", "media/key.png"},
      {"folder outside", d / "keys", "keys"},
      {"file inside", "bg.png", "media/copy.png"},
      {"dangling", d / "gone.png", "media/gone.png"},
  };
  for (const auto& c : cases) {
    const fs::path design = d / "design", out = d / "out";
    fs::remove_all(design);
    writeDesign(d);
    fs::create_symlink(c.target, design / c.link);
    Result r = attachTo(d, exe, out, {"--public", design.string()});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find((design / c.link).string() + ": is a symbolic link"), std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// A Windows launcher to carry the payload in its resource section: the real one on Windows, a
// small program with resources of its own built by the cross toolchain elsewhere.
fs::path windowsLauncher(const TempDir& d) {
#ifdef _WIN32
  return launcherIn(d);
#else
  if (std::string(QV_MINGW_GCC).empty() || std::string(QV_MINGW_WINDRES).empty()) {
    ADD_FAILURE() << "the MinGW cross toolchain is missing; run scripts/setup";
    return {};
  }
  d.write("other.bin", "resource of the program");
  d.write("main.c", "int main(void) { return 0; }\n");
  d.write("res.rc", "OTHER RCDATA \"other.bin\"\nSTRINGTABLE { 1, \"hello\" }\n");
  std::string cmd = "cd '" + d.path().string() + "' && " + QV_MINGW_WINDRES +
                    " res.rc -O coff -o res.o && " + QV_MINGW_GCC + " -s -o prog.exe main.c res.o";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "building the Windows program failed: " << cmd;
    return {};
  }
  return d / "prog.exe";
#endif
}

TEST(Attach, PayloadInTheResourceSection) {
  TempDir d;
  d.write("config.json", kConfig);
  writeDesign(d);
  fs::path exe = windowsLauncher(d);
  ASSERT_FALSE(exe.empty());
  auto out = d / "Ardenfall.exe";
  Result r = attachTo(
      d, exe, out, {"--resource", "--exe-name", "Ardenfall", "--public", (d / "design").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  auto reader = payload::OpenFile(out);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->location().placement, payload::Placement::Resource);
  EXPECT_EQ(reader->members().size(), 5u);
  EXPECT_EQ(reader->ReadFile("public/media/site.css", 0).value(), kCss);
  reader->Close();
  Result in = qvpublish({"inspect", "--payload", out.string()});
  EXPECT_NE(in.out.find("resource QVDATA"), std::string::npos) << in.out;

  // Attaching again replaces the resource; a trailer would be hidden behind it and is refused.
  d.write("config.json", kConfig);
  ASSERT_EQ(attachTo(d, out, d / "again.exe", {"--resource"}).status, 0);
  auto again = payload::OpenFile(d / "again.exe");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->location().placement, payload::Placement::Resource);
  EXPECT_EQ(again->members().size(), 1u);
  again->Close();
  Result hidden = attachTo(d, out, d / "trailer.exe");
  EXPECT_EQ(hidden.status, 1) << hidden.out;
  EXPECT_NE(hidden.out.find("QVDATA resource"), std::string::npos) << hidden.out;

  // A launcher with a trailer moves to the resource placement without it.
  ASSERT_EQ(attachTo(d, exe, d / "t.exe").status, 0);
  ASSERT_EQ(attachTo(d, d / "t.exe", d / "r.exe", {"--resource"}).status, 0);
  EXPECT_EQ(payload::OpenFile(d / "r.exe")->location().placement, payload::Placement::Resource);
  const std::string placed = readFile(d / "r.exe");
#ifdef _WIN32
  // The real launcher carries the magic in its own code; a trailer would be at the end.
  EXPECT_NE(placed.substr(placed.size() - 16, 8), "QVPAYLD1");
#else
  EXPECT_EQ(placed.find("QVPAYLD1"), std::string::npos);
#endif

  EXPECT_EQ(attachTo(d, d / "config.json", d / "x.exe", {"--resource"}).status, 1);

#ifdef _WIN32
  // The system's own resource lookup finds the same archive, and the launcher still starts.
  HMODULE m = ::LoadLibraryExW(out.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m);
  HRSRC res = ::FindResourceW(m, L"qvdata", MAKEINTRESOURCEW(10));
  ASSERT_TRUE(res);
  EXPECT_EQ(::SizeofResource(m, res), payload::OpenFile(out)->location().length);
  ::FreeLibrary(m);
  expectRuns(out);
#endif
}

TEST(InspectPayload, FileWithoutPayload) {
  TempDir d;
  Result r = qvpublish({"inspect", "--payload", kPlainProgram.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "fatal: the file carries no attached settings\n");
  Result ru = qvpublish({"inspect", "--payload", kPlainProgram.string(), "--lang", "ru"});
  EXPECT_EQ(ru.out, "fatal: в файле нет хвоста с настройками\n");
  EXPECT_EQ(qvpublish({"inspect", "--payload"}).status, 2);
}

}  // namespace
}  // namespace qv::publish::test
