// The web view's module: a program linking the shell needs no WebKit library, the module built
// into it does and loads from memory, and bytes that are no module give an error.

#include "shell/gtk/module.h"
#include "shell/gtk/web_view.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv::shell::gtk {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
T read(std::string_view bytes, std::uint64_t at) {
  T v{};
  if (at <= bytes.size() && sizeof v <= bytes.size() - at)
    std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The libraries a 64-bit ELF object names itself (DT_NEEDED), from its section headers.
std::vector<std::string> needed(std::string_view elf) {
  std::vector<std::string> out;
  auto eh = read<Elf64_Ehdr>(elf, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return out;
  auto section = [&](std::size_t i) {
    return read<Elf64_Shdr>(elf, eh.e_shoff + i * sizeof(Elf64_Shdr));
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr dyn = section(i);
    if (dyn.sh_type != SHT_DYNAMIC) continue;
    Elf64_Shdr str = section(dyn.sh_link);
    for (std::uint64_t at = dyn.sh_offset; at < dyn.sh_offset + dyn.sh_size;
         at += sizeof(Elf64_Dyn)) {
      auto d = read<Elf64_Dyn>(elf, at);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < str.sh_size)
        out.emplace_back(elf.data() + str.sh_offset + d.d_un.d_val);
    }
  }
  return out;
}

// Every library the loader maps for a program, as ldd lists them.
std::string ldd(const fs::path& program) {
  std::string out;
  FILE* p = popen(("ldd '" + program.string() + "' 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

const char* const kWebKitLibraries[] = {"libwebkit2gtk", "libjavascriptcoregtk", "libsoup"};

bool namesWebKit(std::string_view text) {
  for (const char* lib : kWebKitLibraries)
    if (text.find(lib) != std::string_view::npos) return true;
  return false;
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(WebViewModule, ProgramsLinkingTheShellNeedNoWebKit) {
  // This test links the shell as the launcher does.
  std::string self = fileText("/proc/self/exe");
  auto direct = needed(self);
  ASSERT_FALSE(direct.empty()) << "no DT_NEEDED read from the test itself";
  for (const auto& lib : direct) EXPECT_FALSE(namesWebKit(lib)) << lib;
  std::string all = ldd(fs::read_symlink("/proc/self/exe"));
  EXPECT_NE(all.find("libgtk-3"), std::string::npos) << all;
  EXPECT_FALSE(namesWebKit(all)) << all;

  // The modules built into it are what need WebKit: 4.1's first, then 4.0's.
  auto images = webViewModules();
  ASSERT_EQ(images.size(), 2u);
  const char* libraries[] = {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so.37"};
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto bytes = images[i].bytes;
    auto module = needed({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    EXPECT_NE(std::find(module.begin(), module.end(), libraries[i]), module.end()) << i;
  }
}

TEST(WebViewModule, LoadsFromMemoryOnlyWhenAsked) {
  EXPECT_FALSE(namesWebKit(fileText("/proc/self/maps")))
      << "WebKit is loaded before it is asked for";
  auto module = webViewModule();
  ASSERT_TRUE(module) << module.error().message();
  EXPECT_NE(*module, nullptr);
  EXPECT_EQ(webViewModule().value_or(nullptr), *module) << "loaded twice";
  std::string maps = fileText("/proc/self/maps");
  EXPECT_NE(maps.find("libwebkit2gtk-4.1"), std::string::npos);
  // Mapped from the anonymous memory file, no file on disk.
  EXPECT_NE(maps.find("/memfd:qv-web-view"), std::string::npos) << maps;
}

TEST(WebViewModule, BytesThatAreNoModuleGiveAnError) {
  auto real = webViewModules().front().bytes;
  std::string module(reinterpret_cast<const char*>(real.data()), real.size());
  auto changed = [&](std::size_t at, char to) {
    std::string s = module;
    s[at] = to;
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"text", "this is no shared object\n"},
      {"ELF magic and nothing after it", std::string(ELFMAG)},
      {"a 32-bit class", changed(EI_CLASS, ELFCLASS32)},
      {"an executable", changed(offsetof(Elf64_Ehdr, e_type), ET_EXEC)},
  };
  std::size_t fds = openDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = openModule({reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()},
                        "qv-bad-module");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
  }
  EXPECT_EQ(openDescriptors(), fds) << "a failed load left its memory file open";
}

}  // namespace
}  // namespace qv::shell::gtk
