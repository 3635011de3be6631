// The page built into the executable is byte for byte the Vite build, index.html first.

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

TEST(PageEmbedTest, CarriesEveryBuiltFileUnchanged) {
  const fs::path dist = QV_PAGE_DIST;
  std::set<std::string> embedded;
  const EmbeddedFile* f = page::files();
  ASSERT_NE(f->name, nullptr);
  EXPECT_STREQ(f->name, "index.html");
  for (; f->name; ++f) {
    embedded.insert(f->name);
    EXPECT_EQ(f->bytes(), slurp(dist / f->name)) << f->name;
    EXPECT_EQ(f->data[f->size], 0) << f->name;  // a terminator follows each file
  }
  std::set<std::string> built;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) built.insert(fs::relative(e.path(), dist).generic_string());
  EXPECT_EQ(embedded, built);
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
