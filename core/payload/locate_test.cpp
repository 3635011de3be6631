/*
 * Checks how a payload archive is located and read back, first in executables built byte by byte
 * in memory, then in ones made by the MinGW toolchain. buildPE lays out a PE image with a resource
 * tree and records the file offsets of the fields that the refusal cases overwrite; withTrailer
 * appends an archive the other way. The bytes then go through LocateBytes, which only finds the
 * range, or through FromBytes and OpenFile, which also open the zip. The text stored in
 * config.json tells which archive was read, so expectations compare that text as well as the
 * placement.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <variant>

#include "core/payload/payload.h"
#include "core/payload/testing.h"

namespace qv::payload {
namespace {

using testing::makeZip;
using testing::withTrailer;
using testing::ZipEntry;

// Writes the low 16 bits of v in little-endian order, the order the locator's u16 reads. The
// string must already reach at + 1, because indexing does not grow it; buildPE appends zero bytes
// first and fills them in afterwards.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xffff);
  put16(b, at + 2, v >> 16);
}

// A hand-made PE image with one section ".rsrc" holding a resource tree of one type.
struct Resource {
  // The alternative held decides how the type-directory entry is written: a name becomes an offset
  // to a counted UTF-16 string with the high bit set, a number is stored as it is.
  std::variant<std::u16string, std::uint32_t> name;  // a name or a numeric ID
  std::string data;
};

// The offsets count from the start of bytes, not from the section, so a patch can use them
// directly. Subtracting kSectionAt turns one back into the section-relative form that directory
// entries store.
struct Image {
  std::string bytes;
  // File offsets of the parts the refusal cases patch.
  std::size_t dirSizeField = 0;  // size of data directory 2
  std::size_t root = 0;          // root resource directory
  std::size_t typeDir = 0;
  // Both vectors follow the order of the resources given to buildPE, so index 0 belongs to the
  // first one.
  std::vector<std::size_t> nameField;  // each type-directory entry's name field
  std::vector<std::size_t> dataEntry;  // each data entry (address, size)
};

// The section's virtual address differs from its file offset, so an address used without
// translation through the section table would miss the data.
constexpr std::uint32_t kSectionVA = 0x3000;
// The headers get 1024 zeroed bytes. In the wider layout the section header starts at 0x80 + 24 +
// 240 = 392 and takes 40 bytes, ending at 432, well before the section data.
constexpr std::size_t kSectionAt = 0x400;

// Builds the section in s with offsets relative to its own start, then fills in the headers and
// appends s at kSectionAt. Directories and data entries are reserved before the fields pointing at
// them are written, since their positions must be known by then.
Image buildPE(const std::vector<Resource>& res, bool pe32 = false, std::uint32_t type = 10) {
  Image img;
  std::string& b = img.bytes;
  b.assign(kSectionAt, '\0');
  b[0] = 'M', b[1] = 'Z';
  const std::size_t pe = 0x80;
  put32(b, 0x3C, pe);
  // The explicit length keeps the two NUL bytes; a plain literal would convert to a string that
  // stops after "PE".
  b.replace(pe, 4, std::string("PE\0\0", 4));
  // findResource does not read the machine field; it picks the layout from the optional header's
  // magic, written below.
  put16(b, pe + 4, pe32 ? 0x14c : 0x8664);
  put16(b, pe + 6, 1);  // one section
  // The fixed part plus 16 data directories of 8 bytes: 96 + 128 = 224 for PE32, 112 + 128 = 240
  // for PE32+.
  const std::size_t optSize = pe32 ? 224 : 240;
  put16(b, pe + 20, static_cast<std::uint32_t>(optSize));
  const std::size_t opt = pe + 24;
  put16(b, opt, pe32 ? 0x10b : 0x20b);
  const std::size_t dirs = opt + (pe32 ? 96 : 112);
  // The count sits just before the directories, at offset 92 or 108 of the optional header. The
  // locator needs at least 3, as the resource table is directory 2.
  put32(b, dirs - 4, 16);  // number of data directories

  // Resource section: root, type directory, name directories, data entries, names, data.
  std::string s;
  // Appends a zeroed directory, a 16-byte header and 8 bytes per entry, and returns its offset in
  // s. The locator adds the two counts together, so the split between named and numeric entries
  // does not change what it walks.
  auto dir = [&](std::uint32_t named, std::uint32_t ids) {
    std::size_t at = s.size();
    s.append(16, '\0');
    put16(s, at + 12, named);
    put16(s, at + 14, ids);
    s.append(8 * (named + ids), '\0');
    return at;
  };
  std::size_t root = dir(0, 1);
  std::uint32_t namedCount = 0;
  for (const auto& r : res) namedCount += std::holds_alternative<std::u16string>(r.name);
  std::size_t typeDir = dir(namedCount, static_cast<std::uint32_t>(res.size()) - namedCount);
  put32(s, root + 16, type);
  // The high bit marks the target as a subdirectory; the remaining bits are its offset from the
  // start of the resource block.
  put32(s, root + 20, 0x80000000u | static_cast<std::uint32_t>(typeDir));
  std::vector<std::size_t> nameDirs, entries, nameFields;
  // Name directories come straight after the type directory. With one resource the root is at 0,
  // the type directory at 24, the name directory at 48 and the data entry at 72; the refusal cases
  // rely on this layout.
  for (std::size_t i = 0; i < res.size(); ++i) nameDirs.push_back(dir(0, 1));
  for (std::size_t i = 0; i < res.size(); ++i) {
    entries.push_back(s.size());
    s.append(16, '\0');
  }
  // Entries keep the order of res even when names and numbers are mixed. The locator tests the
  // high bit of each name field, so it does not depend on named entries coming first.
  for (std::size_t i = 0; i < res.size(); ++i) {
    std::size_t e = typeDir + 16 + 8 * i;
    nameFields.push_back(e);
    if (auto* name = std::get_if<std::u16string>(&res[i].name)) {
      std::size_t at = s.size();
      s.append(2 + 2 * name->size(), '\0');
      put16(s, at, static_cast<std::uint32_t>(name->size()));
      for (std::size_t k = 0; k < name->size(); ++k) put16(s, at + 2 + 2 * k, (*name)[k]);
      put32(s, e, 0x80000000u | static_cast<std::uint32_t>(at));
    } else {
      put32(s, e, std::get<std::uint32_t>(res[i].name));
    }
    put32(s, e + 4, 0x80000000u | static_cast<std::uint32_t>(nameDirs[i]));
    // The locator takes the first entry of this directory without looking at its ID.
    put32(s, nameDirs[i] + 16, 0x409);
    // The high bit stays clear here, which marks a data entry instead of another directory.
    put32(s, nameDirs[i] + 20, static_cast<std::uint32_t>(entries[i]));
  }
  // The directory size stops here, before the archives. Their bytes are reached through the
  // section table, so they need not lie inside the resource block.
  std::size_t dirEnd = s.size();
  for (std::size_t i = 0; i < res.size(); ++i) {
    while (s.size() % 8) s += '\0';
    // Unlike the directory offsets, this is a virtual address. For a single "QVDATA" the names end
    // at 102, padding moves the data to 104, the address becomes 0x3068, and the locator maps it
    // to file offset 0x3068 - 0x3000 + 0x400 = 0x468.
    put32(s, entries[i], kSectionVA + static_cast<std::uint32_t>(s.size()));
    put32(s, entries[i] + 4, static_cast<std::uint32_t>(res[i].data.size()));
    s += res[i].data;
  }

  put32(b, dirs + 16, kSectionVA);
  put32(b, dirs + 20, static_cast<std::uint32_t>(dirEnd));
  const std::size_t sec = opt + optSize;
  b.replace(sec, 5, ".rsrc");
  put32(b, sec + 8, static_cast<std::uint32_t>(s.size()));   // virtual size
  put32(b, sec + 12, kSectionVA);                            // virtual address
  put32(b, sec + 16, static_cast<std::uint32_t>(s.size()));  // raw size
  put32(b, sec + 20, kSectionAt);                            // raw data
  b += s;

  img.dirSizeField = dirs + 20;
  img.root = kSectionAt + root;
  img.typeDir = kSectionAt + typeDir;
  for (auto f : nameFields) img.nameField.push_back(kSectionAt + f);
  for (auto e : entries) img.dataEntry.push_back(kSectionAt + e);
  return img;
}

// The text need not be JSON: these tests only read it back, so it serves as a label for the
// archive it came from.
std::string zipWith(const std::string& config) {
  return makeZip({{"config.json", config}});
}

// The config.json the payload of bytes yields, or the error text.
std::string configOf(std::string bytes) {
  auto r = FromBytes(std::move(bytes));
  if (!r) return "error: " + r.error().message();
  // A limit of 0 selects kDefaultLimit rather than allowing no bytes.
  auto c = r->ReadFile("config.json", 0);
  return c ? *c : "error: " + c.error().message();
}

TEST(Trailer, LengthRules) {
  std::string zip = zipWith("{}");
  std::string good = withTrailer(std::string(100, 'x'), zip);
  auto loc = LocateBytes(good);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->placement, Placement::Trailer);
  EXPECT_EQ(loc->offset, 100u);
  EXPECT_EQ(loc->length, zip.size());
  EXPECT_EQ(configOf(good), "{}");
  // The archive may take the whole file before the trailer.
  EXPECT_EQ(configOf(withTrailer("", zip)), "{}");

  // Replaces the 8-byte little-endian length that ends the trailer, leaving the magic and the
  // archive alone. The cast to unsigned makes -1 eight 0xFF bytes, which the locator reads back as
  // a negative number.
  auto withLength = [&](std::int64_t n) {
    std::string b = good;
    for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<char>(std::uint64_t(n) >> 8 * i);
    return b;
  };
  // The longest archive the file could hold, here 100 filler bytes plus the zip. One more would
  // put its start before the beginning of the file.
  const std::int64_t fileMinus16 = static_cast<std::int64_t>(good.size()) - 16;
  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"length 0", withLength(0)},
      {"negative length", withLength(-1)},
      {"above 1 GiB", withLength((std::int64_t{1} << 30) + 1)},
      {"above the file size minus 16", withLength(fileMinus16 + 1)},
      {"shorter than 16 bytes", std::string("QVPAYLD1\x01\0\0\0\0\0\0", 15)},
      {"wrong magic",
       [&] {
         std::string b = good;
         b[b.size() - 16] = 'X';
         return b;
       }()},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(LocateBytes(c.bytes)) << c.what;
    auto r = FromBytes(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(is(r.error(), errNoPayload())) << c.what;
    EXPECT_EQ(r.error().message(), "в файле нет хвоста с настройками");
  }
  // The largest length that fits points at bytes that are no zip: found, but damaged.
  auto damaged = FromBytes(withLength(fileMinus16 - 50));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message().starts_with("хвост лаунчера испорчен: "))
      << damaged.error().message();
  // The length used is 50 more than the zip's, so the range starts at offset 50, inside the
  // filler. The locator accepts it on size alone, and the failure to open it arrives as the single
  // wrapped cause.
  EXPECT_EQ(damaged.error().unwrap().size(), 1u);
}

TEST(Resource, FindsNamedRcdataInEitherHeaderWidth) {
  for (bool pe32 : {false, true}) {
    Image img = buildPE({{u"QVDATA", zipWith("pe")}}, pe32);
    auto loc = LocateBytes(img.bytes);
    ASSERT_TRUE(loc) << pe32;
    EXPECT_EQ(loc->placement, Placement::Resource);
    EXPECT_EQ(configOf(img.bytes), "pe");
  }
}

TEST(Resource, NameRules) {
  // An empty want means that no payload may be found; otherwise it is the config text of the
  // archive that must be chosen.
  struct Case {
    const char* what;
    std::vector<Resource> res;
    std::string want;
  } cases[] = {
      {"lower case", {{u"qvdata", zipWith("low")}}, "low"},
      {"mixed case", {{u"QvData", zipWith("mixed")}}, "mixed"},
      {"last match wins",
       {{u"QVDATA", zipWith("first")}, {u"qvdata", zipWith("second")}},
       "second"},
      {"other names skipped",
       {{u"QVDATA", zipWith("ours")}, {u"ICON1", zipWith("theirs")}},
       "ours"},
      {"numeric ID", {{std::uint32_t{1}, zipWith("id")}}, ""},
      {"longer name", {{u"QVDATAX", zipWith("x")}}, ""},
      {"non-ASCII look-alike", {{u"QVDАTA", zipWith("x")}}, ""},  // Cyrillic А
  };
  for (const auto& c : cases) {
    Image img = buildPE(c.res);
    auto loc = LocateBytes(img.bytes);
    if (c.want.empty()) {
      EXPECT_FALSE(loc) << c.what;
      continue;
    }
    ASSERT_TRUE(loc) << c.what;
    EXPECT_EQ(configOf(img.bytes), c.want) << c.what;
  }
  // Another resource type with the right name is not ours.
  EXPECT_FALSE(LocateBytes(buildPE({{u"QVDATA", zipWith("x")}}, false, 3).bytes));
}

TEST(Resource, RefusesWhatFailsABoundsCheck) {
  // This image has no trailer, so once a patch makes the resource unacceptable there is no second
  // placement to find. Checking the unpatched image first shows that a later refusal comes from
  // the patch.
  const Image base = buildPE({{u"QVDATA", zipWith("ok")}});
  ASSERT_TRUE(LocateBytes(base.bytes));
  using Patch = std::function<void(std::string&)>;
  struct Case {
    const char* what;
    Patch patch;
  } cases[] = {
      {"image under 1024 bytes", [](std::string& b) { b.resize(1000); }},
      {"no MZ", [](std::string& b) { b[0] = 'X'; }},
      {"PE header off the end", [](std::string& b) { put32(b, 0x3C, 0xFFFFFFF0u); }},
      {"unknown optional header", [](std::string& b) { put16(b, 0x80 + 24, 0x107); }},
      {"no resource directory", [&](std::string& b) { put32(b, base.dirSizeField, 0); }},
      {"resource directory of 16 bytes", [&](std::string& b) { put32(b, base.dirSizeField, 16); }},
      {"resource address in no section",
       [&](std::string& b) { put32(b, base.dirSizeField - 4, 0x9000); }},
      {"more than 4096 entries", [&](std::string& b) { put16(b, base.root + 14, 4097); }},
      {"entries past the block", [&](std::string& b) { put16(b, base.root + 14, 2000); }},
      {"type directory past the block",
       [&](std::string& b) { put32(b, base.root + 20, 0x80000000u | 0x7FFFFF00u); }},
      {"root entry not a subdirectory",
       [&](std::string& b) { put32(b, base.root + 20, base.typeDir - kSectionAt); }},
      {"name past the block",
       [&](std::string& b) { put32(b, base.nameField[0], 0x80000000u | 0x7FFFFFF0u); }},
      {"name length past the block",
       [&](std::string& b) {
         // The two low bytes are enough: the name starts at offset 88 of the section, and the high
         // bit marking it as a name is in the fourth byte.
         std::uint32_t at = (static_cast<unsigned char>(b[base.nameField[0]]) |
                             static_cast<unsigned char>(b[base.nameField[0] + 1]) << 8);
         put16(b, kSectionAt + at, 0xFFFF);
       }},
      {"data entry is a subdirectory",
       [&](std::string& b) {
         // The name directory's first entry, made to point at a directory.
         std::size_t nameDir = base.typeDir + 24;  // the first name directory follows
         // Offset 20 is the second half of the first entry, after the 16-byte header and the
         // 4-byte ID. Setting the high bit makes the locator refuse the entry before following it.
         put32(b, nameDir + 20,
               0x80000000u | static_cast<std::uint32_t>(base.dataEntry[0] - kSectionAt));
       }},
      {"data size 0", [&](std::string& b) { put32(b, base.dataEntry[0] + 4, 0); }},
      {"data over 1 GiB", [&](std::string& b) { put32(b, base.dataEntry[0] + 4, (1u << 30) + 1); }},
      {"data past the end of the file",
       [&](std::string& b) {
         put32(b, base.dataEntry[0] + 4, static_cast<std::uint32_t>(b.size()));
       }},
      {"data address in no section", [&](std::string& b) { put32(b, base.dataEntry[0], 0x100); }},
  };
  for (const auto& c : cases) {
    // Patches work on a copy, since base also supplies the offsets that later cases use.
    std::string b = base.bytes;
    c.patch(b);
    EXPECT_FALSE(LocateBytes(b)) << c.what;
  }

  // A directory size beyond the file is only capped, not refused.
  std::string big = base.bytes;
  // The locator reads the smallest of this size, 4 MiB and what remains of the file, so the whole
  // tree is still in the block.
  put32(big, base.dirSizeField, 0xFFFFFFFFu);
  EXPECT_EQ(configOf(big), "ok");
}

TEST(Resource, WinsOverTrailer) {
  std::string both =
      withTrailer(buildPE({{u"QVDATA", zipWith("resource")}}).bytes, zipWith("trailer"));
  // The resource is tried first, and the trailer is looked for only when that gives no location.
  // The choice is made without opening the archive, which is why a located resource that is not a
  // zip ends in an error below.
  EXPECT_EQ(LocateBytes(both)->placement, Placement::Resource);
  EXPECT_EQ(configOf(both), "resource");
  // A broken resource range does not fall back to the trailer: the payload is damaged.
  std::string broken = withTrailer(buildPE({{u"QVDATA", "not a zip"}}).bytes, zipWith("trailer"));
  EXPECT_TRUE(configOf(broken).starts_with("error: хвост лаунчера испорчен: "));
  // A resource that fails its checks leaves the trailer in charge.
  std::string numeric =
      withTrailer(buildPE({{std::uint32_t{7}, zipWith("resource")}}).bytes, zipWith("trailer"));
  EXPECT_EQ(configOf(numeric), "trailer");
}

// ---- real images from the MinGW cross toolchain ----

class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("qv-payload-" + std::to_string(std::random_device{}()))) {
    // The random suffix keeps separate runs apart. Tests declare the TempDir before any Reader, so
    // the Reader is destroyed first and the directory is removed last.
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const std::string& n) const { return path_ / n; }
  std::filesystem::path write(const std::string& n, const std::string& data) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps the bytes unchanged on Windows.
    std::ofstream(path_ / n, std::ios::binary) << data;
    return path_ / n;
  }

 private:
  std::filesystem::path path_;
};

std::string readAll(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty string, which the callers'
  // ASSERT_FALSE(exe.empty()) turns into a failure.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The Windows build runs its tests under Wine, where the Linux cross toolchain cannot be started;
// there the resource route is tested on the real launcher through qvpublish attach --resource.
#ifdef _WIN32
#define QV_NEEDS_CROSS_TOOLCHAIN() \
  GTEST_SKIP() << "Wine cannot start the Linux MinGW compiler that builds this image"
#else
// Expands to a statement that does nothing. The other form returns from the enclosing function, so
// the macro belongs directly in a test body, ahead of any toolchain work.
#define QV_NEEDS_CROSS_TOOLCHAIN() (void)0
#endif

// Compiles a small Windows program with the given resource script; the zip is "payload.zip".
std::string buildWindowsProgram(const TempDir& d, const std::string& rc, const std::string& zip) {
  if (std::string(QV_MINGW_GCC).empty() || std::string(QV_MINGW_WINDRES).empty()) {
    // ADD_FAILURE is used because the ASSERT macros return without a value, which a function
    // returning a string cannot do. The empty result tells the caller to stop.
    ADD_FAILURE() << "the MinGW cross toolchain is missing; run scripts/setup";
    return {};
  }
  d.write("payload.zip", zip);
  d.write("main.c", "int main(void) { return 0; }\n");
  d.write("res.rc", rc);
  auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  // The cd comes first because the resource script and both commands name their files relatively.
  // Joining with && makes a windres failure skip the link and reach the exit status.
  std::string cmd = "cd " + q(d / "") + " && " + QV_MINGW_WINDRES + " res.rc -O coff -o res.o && " +
                    QV_MINGW_GCC + " -o prog.exe main.c res.o 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "building the Windows program failed: " << cmd;
    return {};
  }
  return readAll(d / "prog.exe");
}

TEST(RealImage, ResourceFromWindres) {
  QV_NEEDS_CROSS_TOOLCHAIN();
  TempDir d;
  std::string exe =
      buildWindowsProgram(d, "QVDATA RCDATA \"payload.zip\"\n", zipWith("from windres"));
  ASSERT_FALSE(exe.empty());
  auto path = d.write("launcher.exe", exe);
  auto r = OpenFile(path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->location().placement, Placement::Resource);
  EXPECT_EQ(r->ReadFile("config.json", 0).value(), "from windres");

  // An appended trailer does not displace the resource.
  auto both = d.write("both.exe", withTrailer(exe, zipWith("trailer")));
  EXPECT_EQ(OpenFile(both)->ReadFile("config.json", 0).value(), "from windres");
}

TEST(RealImage, NumericRcdataIsNotOurs) {
  QV_NEEDS_CROSS_TOOLCHAIN();
  TempDir d;
  std::string exe = buildWindowsProgram(d, "1 RCDATA \"payload.zip\"\n", zipWith("numbered"));
  ASSERT_FALSE(exe.empty());
  // The resource exists with the right type, but its name field is a number, so the high-bit test
  // skips it and no trailer is there to take over.
  EXPECT_FALSE(LocateBytes(exe));
  // The same program with a trailer is read through the trailer.
  auto path = d.write("launcher.exe", withTrailer(exe, zipWith("trailer")));
  auto r = OpenFile(path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->location().placement, Placement::Trailer);
  EXPECT_EQ(r->ReadFile("config.json", 0).value(), "trailer");
}

}  // namespace
}  // namespace qv::payload
