// The page built into the executable is byte for byte the Vite build, index.html first; the
// launcher's copy leaves the designer's preview out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "page/page.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool previewFile(const std::string& name) {
  return name == "preview.html" || name.starts_with("assets/preview-");
}

TEST(PageEmbedTest, CarriesEveryBuiltFileUnchanged) {
  const fs::path dist = QV_PAGE_DIST;
  std::set<std::string> built, launcher;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) built.insert(fs::relative(e.path(), dist).generic_string());
  for (const auto& name : built)
    if (!previewFile(name)) launcher.insert(name);
  ASSERT_TRUE(built.count("preview.html"));

  for (auto [table, want] :
       {std::pair{page::files(), &launcher}, {page::preview::files(), &built}}) {
    std::set<std::string> embedded;
    const EmbeddedFile* f = table;
    ASSERT_NE(f->name, nullptr);
    EXPECT_STREQ(f->name, "index.html");
    for (; f->name; ++f) {
      embedded.insert(f->name);
      EXPECT_EQ(f->bytes(), slurp(dist / f->name)) << f->name;
      EXPECT_EQ(f->data[f->size], 0) << f->name;  // a terminator follows each file
    }
    EXPECT_EQ(embedded, *want);
  }
}

// Preview mode answers a framing window's messages with sample data and runs the design's script
// it is sent; the launcher's page must hold no trace of it.
TEST(PageEmbedTest, LauncherPageCarriesNoPreviewMode) {
  for (const EmbeddedFile* f = page::files(); f->name; ++f) {
    EXPECT_FALSE(previewFile(f->name)) << f->name;
    for (std::string_view mark : {"qv-preview-ready", "qv-dom-result", "preview.html"})
      EXPECT_EQ(f->bytes().find(mark), std::string_view::npos) << f->name << " holds " << mark;
  }
}

TEST(PageEmbedTest, IndexReferencesOnlyEmbeddedAssets) {
  std::set<std::string> names;
  std::string index;
  for (const EmbeddedFile* f = page::files(); f->name; ++f) {
    names.insert(f->name);
    if (std::string_view(f->name) == "index.html") index = std::string(f->bytes());
  }
  ASSERT_FALSE(index.empty());
  for (std::size_t at = 0; (at = index.find("./assets/", at)) != std::string::npos;) {
    auto end = index.find('"', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(names.count(index.substr(at + 2, end - at - 2))) << index.substr(at, end - at);
    at = end;
  }
}

}  // namespace
}  // namespace qv
