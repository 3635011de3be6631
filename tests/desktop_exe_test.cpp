// The Windows launcher as a desktop program: the GUI subsystem (no console window; the lines of
// a headless run still reach the pipe it was given, as every headless test reads them), its
// application manifest, its version information and its default icon, read through the
// system's own resource calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/base/version.h"
#include "qv_version.h"
#include "testing/testutil.h"

namespace qv {
namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct Module {
  HMODULE m = ::LoadLibraryExW(std::filesystem::path(QVLAUNCHER).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
  ~Module() {
    if (m) ::FreeLibrary(m);
  }
  std::string resource(LPCWSTR name, LPCWSTR type) const {
    HRSRC r = ::FindResourceW(m, name, type);
    if (!r) return {};
    return std::string(static_cast<const char*>(::LockResource(::LoadResource(m, r))),
                       ::SizeofResource(m, r));
  }
};

std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(DesktopExe, IsAGuiProgram) {
  std::string image = testing::readFile(QVLAUNCHER);
  ASSERT_GT(image.size(), 0x40u);
  std::size_t optional = le32(image, 0x3c) + 4 + 20;
  ASSERT_LT(optional + 70, image.size());
  constexpr std::uint32_t kWindowsGui = 2;  // IMAGE_SUBSYSTEM_WINDOWS_GUI
  EXPECT_EQ(le32(image, optional + 68) & 0xffff, kWindowsGui);
}

TEST(DesktopExe, CarriesManifestVersionAndIcon) {
  Module exe;
  ASSERT_TRUE(exe.m);
  std::string manifest = exe.resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  for (const char* part :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2</dpiAwareness>",
        ">UTF-8</activeCodePage>", ">true</longPathAware>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\""})
    EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;

  std::string version = exe.resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  ASSERT_GT(version.size(), 40u);
  // VS_FIXEDFILEINFO follows the key "VS_VERSION_INFO": major.minor.patch.build, then the
  // texts: the file version and the version line that --version prints.
  std::size_t fixed = version.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  const unsigned parts[] = {QV_FILE_VERSION_COMMAS};
  EXPECT_EQ(le32(version, fixed + 8), parts[0] << 16 | parts[1]);
  EXPECT_EQ(le32(version, fixed + 12), parts[2] << 16 | parts[3]);
  EXPECT_EQ(parts[3], static_cast<unsigned>(QV_BUILD_NUMBER));
  EXPECT_NE(version.find(utf16(QV_FILE_VERSION)), std::string::npos);
  EXPECT_NE(version.find(utf16(std::string(qv::versionText()))), std::string::npos);
  EXPECT_NE(version.find(utf16(QV_COMMIT)), std::string::npos);
  EXPECT_NE(version.find(utf16("QvLauncher")), std::string::npos);

  // The default icon: the first group, with a 256-pixel PNG image for large views.
  std::string group = exe.resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  ASSERT_GE(group.size(), 6u);
  int id = ::LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(group.data()), TRUE, 256, 256,
                                         LR_DEFAULTCOLOR);
  EXPECT_TRUE(exe.resource(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)).starts_with("\x89PNG"));
  HICON small = static_cast<HICON>(::LoadImageW(exe.m, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  EXPECT_TRUE(small);
  if (small) ::DestroyIcon(small);
}

}  // namespace
}  // namespace qv
