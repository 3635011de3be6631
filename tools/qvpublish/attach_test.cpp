#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/payload/payload.h"
#include "core/payload/testing.h"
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
  Result in = qvpublish({"inspect", "--payload", out.string()});
  EXPECT_EQ(in.status, 0) << in.out;
#ifdef _WIN32
  // A Windows launcher gets the archive as a resource, which a signature leaves in place.
  EXPECT_NE(in.out.find("payload: resource QVDATA"), std::string::npos) << in.out;
#else
  EXPECT_EQ(readFile(out).substr(0, fs::file_size(exe)), readFile(exe));
  EXPECT_NE(in.out.find("payload: trailer, offset " + std::to_string(fs::file_size(exe))),
            std::string::npos)
      << in.out;
#endif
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
#ifndef _WIN32
  EXPECT_EQ(r->location().offset, fs::file_size(exe));
#endif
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

// Bytes of an .ico file: a 16-pixel bitmap and a 32-pixel PNG (headers and some pixel bytes;
// nothing here draws them).
std::string le(std::uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
  return out;
}
std::string pngOf(std::uint32_t w, std::uint32_t h) {
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff),
                       static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)};
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(w) + be(h) +
         std::string("\x08\x06\0\0\0", 5) + "crc!" + std::string(300, 'z');
}
std::string testIco() {
  std::string bmp = le(40, 4) + le(16, 4) + le(32, 4) + le(1, 2) + le(32, 2) +
                    std::string(24, '\0') + std::string(16 * 16 * 4 + 16 * 4, '\x7f');
  std::string png = pngOf(32, 32);
  std::string out = le(0, 2) + le(1, 2) + le(2, 2);
  out += std::string{16, 16, 0, 0} + le(1, 2) + le(32, 2) +
         le(static_cast<std::uint32_t>(bmp.size()), 4) + le(6 + 32, 4);
  out += std::string{32, 32, 0, 0} + le(1, 2) + le(32, 2) +
         le(static_cast<std::uint32_t>(png.size()), 4) +
         le(static_cast<std::uint32_t>(6 + 32 + bmp.size()), 4);
  return out + bmp + png;
}

// The icon line of inspect --payload.
std::string iconLine(const fs::path& exe) {
  Result in = qvpublish({"inspect", "--payload", exe.string()});
  auto at = in.out.find("icon:");
  if (at == std::string::npos) return "no icon line in: " + in.out;
  return in.out.substr(at, in.out.find('\n', at) - at);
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
  d.write("icon.ico", testIco());
  d.write("res.rc",
          "OTHER RCDATA \"other.bin\"\nSTRINGTABLE { 1, \"hello\" }\nMAINICON ICON \"icon.ico\"\n");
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

  // Attaching again replaces the resource, with or without --resource: a Windows launcher
  // always gets one, since a trailer would not survive signing. The section of the first
  // attach goes: the same bytes as attaching to the plain program, no archive left behind.
  d.write("config.json", kConfig);
  ASSERT_EQ(attachTo(d, exe, d / "once.exe").status, 0);
  ASSERT_EQ(attachTo(d, out, d / "twice.exe").status, 0);
  EXPECT_EQ(readFile(d / "twice.exe"), readFile(d / "once.exe"));
  for (std::vector<std::string> flags : {std::vector<std::string>{"--resource"}, {}}) {
    ASSERT_EQ(attachTo(d, out, d / "again.exe", flags).status, 0);
    auto again = payload::OpenFile(d / "again.exe");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->location().placement, payload::Placement::Resource);
    EXPECT_EQ(again->members().size(), 1u);
    again->Close();
  }

  // A launcher with a trailer (attached by an older tool) moves to the resource placement
  // without it.
  d.write("t.exe", payload::testing::withTrailer(
                       readFile(exe), payload::testing::makeZip({{"config.json", kConfig}})));
  ASSERT_EQ(payload::OpenFile(d / "t.exe")->location().placement, payload::Placement::Trailer);
  ASSERT_EQ(attachTo(d, d / "t.exe", d / "r.exe").status, 0);
  EXPECT_EQ(payload::OpenFile(d / "r.exe")->location().placement, payload::Placement::Resource);
  const std::string placed = readFile(d / "r.exe");
#ifdef _WIN32
  // The real launcher carries the magic in its own code; a trailer would be at the end.
  EXPECT_NE(placed.substr(placed.size() - 16, 8), "QVPAYLD1");
#else
  EXPECT_EQ(placed.find("QVPAYLD1"), std::string::npos);
#endif

  EXPECT_EQ(attachTo(d, d / "config.json", d / "x.exe", {"--resource"}).status, 1);

  // A signed launcher is refused, with what to do instead: the signature covers the image, so
  // an operator attaches first and signs the result. (The certificate table's directory entry
  // is what marks an image signed.)
  std::string image = readFile(exe);
  auto at = [&](std::size_t i) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(image[i + k]);
    return v;
  };
  const std::size_t security = at(0x3c) + 24 + 112 + 4 * 8;  // PE32+ data directory 4
  image.replace(security, 8, le(static_cast<std::uint32_t>(image.size()), 4) + le(8, 4));
  d.write("signed.exe", image + std::string(8, '\0'));
  Result isSigned = attachTo(d, d / "signed.exe", d / "resigned.exe");
  EXPECT_EQ(isSigned.status, 1) << isSigned.out;
  EXPECT_NE(isSigned.out.find("is signed; attach to the unsigned launcher first, then sign the "
                              "result"),
            std::string::npos)
      << isSigned.out;
  EXPECT_FALSE(fs::exists(d / "resigned.exe"));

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

// The operator's icon replaces the launcher's in the icon group that Explorer shows: a PNG as one
// PNG-compressed image, an .ico file image by image; bad files leave nothing written.
TEST(Attach, OperatorsIconReplacesTheLaunchersIcon) {
  TempDir d;
  d.write("config.json", kConfig);
  fs::path exe = windowsLauncher(d);
  ASSERT_FALSE(exe.empty());
  // Without --icon the launcher keeps its own.
  ASSERT_EQ(attachTo(d, exe, d / "default.exe").status, 0);
#ifdef _WIN32
  EXPECT_EQ(iconLine(d / "default.exe"), "icon: 16x16, 24x24, 32x32, 48x48, 64x64, 256x256 png");
#else
  EXPECT_EQ(iconLine(d / "default.exe"), "icon: 16x16, 32x32 png");
#endif
  const std::string png256 = pngOf(256, 256);
  d.write("mark.png", png256);
  d.write("set.ico", testIco());

  Result r = attachTo(d, exe, d / "png.exe", {"--icon", (d / "mark.png").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(", icon of 1 images\n"), std::string::npos) << r.out;
  EXPECT_EQ(iconLine(d / "png.exe"), "icon: 256x256 png");
  // Attached again, onto the attached launcher: the icon group is replaced once more.
  ASSERT_EQ(attachTo(d, d / "png.exe", d / "ico.exe", {"--icon", (d / "set.ico").string()}).status,
            0);
  EXPECT_EQ(iconLine(d / "ico.exe"), "icon: 16x16, 32x32 png");
  // Attached again without --icon, it keeps the operator's.
  ASSERT_EQ(attachTo(d, d / "ico.exe", d / "kept.exe").status, 0);
  EXPECT_EQ(iconLine(d / "kept.exe"), "icon: 16x16, 32x32 png");
  auto payload = payload::OpenFile(d / "ico.exe");
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(payload->location().placement, payload::Placement::Resource);
  payload->Close();

#ifdef _WIN32
  // The system's resource lookup picks the operator's picture for a large icon.
  HMODULE m = ::LoadLibraryExW((d / "png.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m);
  HRSRC group = nullptr;
  ::EnumResourceNamesW(
      m, MAKEINTRESOURCEW(14),
      [](HMODULE mod, LPCWSTR type, LPWSTR name, LONG_PTR out) -> BOOL {
        *reinterpret_cast<HRSRC*>(out) = ::FindResourceW(mod, name, type);
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&group));
  ASSERT_TRUE(group);
  auto* dir = static_cast<BYTE*>(::LockResource(::LoadResource(m, group)));
  int id = ::LookupIconIdFromDirectoryEx(dir, TRUE, 256, 256, LR_DEFAULTCOLOR);
  HRSRC image = ::FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(static_cast<const char*>(::LockResource(::LoadResource(m, image))),
                        ::SizeofResource(m, image)),
            png256);
  ::FreeLibrary(m);
  expectRuns(d / "ico.exe");
#endif

  std::string ico = testIco();
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"a GIF", "GIF89a" + std::string(100, '\0'),
       "not an icon: give an .ico file or a PNG picture"},
      {"an empty file", "", "not an icon"},
      {"a cut .ico", ico.substr(0, ico.size() - 100), "image 2 of the .ico file is cut short"},
      {"a cut directory", ico.substr(0, 20), "the .ico file is cut short"},
      {"a picture too large", pngOf(512, 512),
       "the picture is 512x512 pixels; a Windows icon is at most 256x256"},
      {"a file too large", pngOf(64, 64) + std::string(4 * 1024 * 1024, 'x'),
       "the icon file is larger than 4 MiB"},
      {"a cursor", le(0, 2) + le(2, 2) + ico.substr(4), "not an icon"},
      {"an image of neither kind", ico.substr(0, 6 + 32) + std::string(ico.size() - 38, 'q'),
       "image 1 of the .ico file is neither a PNG nor a bitmap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.write("bad.ico", c.bytes);
    Result bad = attachTo(d, exe, d / "bad.exe", {"--icon", (d / "bad.ico").string()});
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("fatal: " + (d / "bad.ico").string() + ": " + c.error),
              std::string::npos)
        << bad.out;
    EXPECT_FALSE(fs::exists(d / "bad.exe"));
  }
  Result missing = attachTo(d, exe, d / "bad.exe", {"--icon", (d / "none.png").string()});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_FALSE(fs::exists(d / "bad.exe"));
}

#ifndef _WIN32
// The Linux launcher's window and menu entry take the design's brand.icon.
TEST(Attach, IconIsForTheWindowsLauncher) {
  TempDir d;
  d.write("config.json", kConfig);
  d.write("mark.png", pngOf(64, 64));
  Result r = attachTo(d, launcherIn(d), d / "out", {"--icon", (d / "mark.png").string()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("is not a Windows launcher; the Linux launcher takes its icon from the "
                       "design (brand.icon"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(d / "out"));
}
#endif

// A PE image (PE32+) with the given section headers (name, va, raw pointer, raw size) and
// resource table entry, followed by body at 0x400.
struct PeSection {
  std::string name;
  std::uint32_t va, rawPtr, rawSize;
};
std::string peImage(const std::vector<PeSection>& secs, std::uint32_t rsrcVa,
                    std::uint32_t rsrcSize, const std::string& body) {
  std::string b(0x400, '\0');
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8 & 0xff);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xffff);
    put16(at + 2, v >> 16);
  };
  b[0] = 'M', b[1] = 'Z';
  put32(0x3c, 0x40);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44, opt = coff + 20, table = opt + 240;
  put16(coff, 0x8664);
  put16(coff + 2, static_cast<std::uint32_t>(secs.size()));
  put16(coff + 16, 240);
  put16(opt, 0x20b);
  put32(opt + 32, 0x1000);  // section alignment
  put32(opt + 36, 0x200);   // file alignment
  put32(opt + 56, 0x100000);
  put32(opt + 60, 0x400);  // size of the headers
  put32(opt + 108, 16);
  put32(opt + 112 + 16, rsrcVa);
  put32(opt + 112 + 20, rsrcSize);
  for (std::size_t i = 0; i < secs.size(); ++i) {
    std::size_t h = table + 40 * i;
    b.replace(h, secs[i].name.size(), secs[i].name);
    put32(h + 8, secs[i].rawSize);
    put32(h + 12, secs[i].va);
    put32(h + 16, secs[i].rawSize);
    put32(h + 20, secs[i].rawPtr);
  }
  return b + body;
}

// A resource tree of three full levels whose names are as long as they may be: millions of
// entries and billions of characters if every claim were followed.
std::string deepTree() {
  std::string t;
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) t[at + k] = static_cast<char>(v >> (8 * k) & 0xff);
  };
  const std::uint32_t n = 4096, dir = 16 + 8 * n, d1 = dir, d2 = 2 * dir, name = 3 * dir,
                      leaf = name + 2 + 2 * 65535;
  t.assign(leaf + 16, 'A');
  for (std::uint32_t d : {0u, d1, d2}) {
    for (int k = 0; k < 16; ++k) t[d + k] = 0;
    t[d + (d == d2 ? 12 : 14)] = static_cast<char>(n & 0xff);
    t[d + (d == d2 ? 13 : 15)] = static_cast<char>(n >> 8);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t e = d + 16 + 8 * i;
      put32(e, d == d2 ? 0x80000000u | name : i + 1);
      put32(e + 4, d == 0 ? 0x80000000u | d1 : d == d1 ? 0x80000000u | d2 : leaf);
    }
  }
  t[name] = '\xff', t[name + 1] = '\xff';
  put32(leaf, 0x1000), put32(leaf + 4, 16);
  return t;
}

// Hostile launcher files: every one ends with a message and the status 1, promptly, from
// attach and from inspect alike.
TEST(Attach, HostileImagesEndWithAMessage) {
  TempDir d;
  d.write("config.json", kConfig);
  const std::string tree = deepTree();
  struct Case {
    const char* name;
    std::string image;
    std::string says;  // in attach's answer
  } cases[] = {
      {"our section claims the whole file, headers included",
       peImage({{std::string(".qvrsrc\0", 8), 0x1000, 0, 0x600}}, 0x1000, 0x10,
               std::string(0x200, '\0')),
       "overlap"},
      {"a resource tree without end",
       peImage({{".rsrc", 0x1000, 0x400, static_cast<std::uint32_t>(tree.size())}}, 0x1000,
               static_cast<std::uint32_t>(tree.size()), tree),
       "resources cannot be read"},
  };
  // A payload behind a trailer, which inspect finds in any file and then reads the icon.
  ASSERT_EQ(attachTo(d, launcherIn(d), d / "trailer").status, 0);
  const std::string trailed = readFile(d / "trailer");
  std::uint64_t zip = 0;
  for (int k = 7; k >= 0; --k)
    zip = zip << 8 | static_cast<unsigned char>(trailed[trailed.size() - 8 + k]);
  const std::string tail = trailed.substr(trailed.size() - 16 - zip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.write("hostile.exe", c.image);
    d.write("carrying.exe", c.image + tail);
    const auto limit = std::chrono::seconds(60);
    Result a =
        runProgram(QVPUBLISH,
                   {"attach", "--exe", (d / "hostile.exe").string(), "--config",
                    (d / "config.json").string(), "--resource", "--out", (d / "out.exe").string()},
                   {}, true, limit);
    EXPECT_EQ(a.status, 1) << a.out;
    EXPECT_NE(a.out.find(c.says), std::string::npos) << a.out;
    EXPECT_FALSE(fs::exists(d / "out.exe"));
    Result i = runProgram(QVPUBLISH, {"inspect", "--payload", (d / "hostile.exe").string()}, {},
                          true, limit);
    EXPECT_EQ(i.status, 1) << i.out;
    EXPECT_NE(i.out.find("fatal: "), std::string::npos) << i.out;
#ifndef _WIN32
    // (The Windows tool reads a PE image's payload from its resources, never from a trailer.)
    Result ic = runProgram(QVPUBLISH, {"inspect", "--payload", (d / "carrying.exe").string()}, {},
                           true, limit);
    EXPECT_NE(ic.out.find("icon: none\n"), std::string::npos) << ic.out;
    EXPECT_GE(ic.status, 0) << ic.out;
#endif
  }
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
