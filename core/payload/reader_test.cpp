/*
 * Exercises the payload reader end to end: archives are built in memory, wrapped with a trailer,
 * opened from bytes or from a temporary file, and read back through Open, ReadFile and Seeker.
 * Damaged archives are made by changing bytes of a good one before the trailer is added. The cases
 * cover names, size limits, false sizes, checksums, reading in place, threads and closing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/payload/payload.h"
#include "core/payload/testing.h"
#include "core/tr/tr.h"
#include "platform/file.h"

namespace qv::payload {
namespace {

using testing::makeZip;
using testing::withTrailer;

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run. Such bytes
// barely compress, which keeps deflated members large too.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 g(seed);
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// The tests declare it before the Reader, so the Reader and its open file are destroyed before the
// path is removed.
class TempFile {
 public:
  explicit TempFile(const std::string& data)
      : path_(std::filesystem::temp_directory_path() /
              ("qv-payload-" + std::to_string(std::random_device{}()) + ".bin")) {
    // The temporary stream is closed at the end of this statement, so the data is on disk before a
    // test opens the path.
    std::ofstream(path_, std::ios::binary) << data;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An error comes back as text, so a comparison with the expected bytes fails and shows the reason.
// The small buffer splits longer members over many reads.
std::string readAll(Stream& s) {
  std::string out;
  char buf[777];
  for (;;) {
    auto n = s.read(buf, sizeof buf);
    if (!n) return "error: " + n.error().message();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Names, OnlyValidNamesAreReachable) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"config.json", true},
      {"public/media/bg.png", true},
      {"a", true},
      {std::string(200, 'n'), true},
      {std::string(201, 'n'), false},
      {"public//media.png", false},
      {"./config.json", false},
      {"public/media/", false},
      {"public\\media.png", false},
      {"/config.json", false},
      {"public/../config.json", false},
      {"public/./x.png", false},
      {"..", false},
  };
  // Good and bad names share one archive, which shows that a bad name does not stop the others
  // from being opened.
  std::vector<testing::ZipEntry> entries;
  for (const auto& c : cases) entries.push_back({c.name, "data of " + c.name});
  auto r = FromBytes(withTrailer("", makeZip(entries)));
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& c : cases) {
    EXPECT_EQ(validName(c.name), c.valid) << c.name;
    auto o = r->Open(c.name);
    EXPECT_EQ(o.has_value(), c.valid) << c.name;
    if (o) {
      EXPECT_EQ(readAll(*o->stream), "data of " + c.name);
      EXPECT_EQ(o->size, ("data of " + c.name).size());
    } else {
      // The entry is present in the archive, yet it must look the same as a missing one.
      EXPECT_TRUE(is(o.error(), platform::errNotExist())) << c.name;
    }
  }
  EXPECT_FALSE(validName(""));
  EXPECT_EQ(r->members().size(), 4u);
  // Of the 13 cases 4 are valid, which leaves 9 unreachable.
  EXPECT_EQ(r->unreachable().size(), std::size(cases) - 4);
  EXPECT_TRUE(is(r->Open("Config.json").error(), platform::errNotExist()));  // exact case
}

TEST(ReadFile, Limits) {
  std::string hundred(100, 'h');
  auto r = FromBytes(withTrailer("", makeZip({{"a.txt", hundred}, {"s.bin", hundred, true}})));
  ASSERT_TRUE(r);
  // One member is deflated and one stored; the limits must act alike on both. A limit equal to the
  // size passes, one byte less does not, and 0 or -5 selects the default.
  for (const char* name : {"a.txt", "s.bin"}) {
    EXPECT_EQ(r->ReadFile(name, 100).value(), hundred);
    EXPECT_EQ(r->ReadFile(name, 0).value(), hundred);
    EXPECT_EQ(r->ReadFile(name, -5).value(), hundred);
    auto big = r->ReadFile(name, 99);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), std::string(name) + ": слишком большой файл");
  }
  tr::load();
  tr::SetLanguage("en");
  EXPECT_EQ(r->ReadFile("a.txt", 1).error().message(), "a.txt: the file is too large");
  // The language is shared state, so it is set back for the tests that follow.
  tr::SetLanguage("ru");
  EXPECT_TRUE(is(r->ReadFile("missing", 0).error(), platform::errNotExist()));
}

TEST(ReadFile, MemberLargerThanDeclaredIsRefused) {
  // A stored member whose directory claims 10 bytes while 100 are there.
  std::string zip = makeZip({{"a.txt", std::string(100, 'x'), true}});
  // This signature starts a central directory record; the local header before the data has another
  // one, so the first hit is the directory's record for the only member.
  auto cd = zip.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  zip[cd + 24] = 10;  // uncompressed size, central directory
  zip[cd + 25] = 0;
  auto r = FromBytes(withTrailer("", zip));
  ASSERT_TRUE(r) << r.error().message();
  // A limit of 10 agrees with the declared size, so the early check passes and the refusal has to
  // come from reading the content.
  EXPECT_FALSE(r->ReadFile("a.txt", 10));
}

TEST(ReadFile, MemberOfAnotherSizeThanDeclaredIsRefused) {
  // The checksum is that of the bytes present, so only the size tells the damage.
  struct Case {
    std::string content;
    std::uint32_t declared;  // uncompressed size in the central directory
  } cases[] = {{"", 7965}, {"abcdefgh", 3}, {"abc", 60u << 20}};
  for (const auto& c : cases) {
    for (bool stored : {true, false}) {
      std::string zip = makeZip({{"e.txt", c.content, stored}});
      auto cd = zip.find("PK\x01\x02");
      ASSERT_NE(cd, std::string::npos);
      // The field is four bytes, lowest first: 7965 is 0x1F1D and is written as 1D 1F 00 00.
      for (int i = 0; i < 4; ++i) zip[cd + 24 + i] = static_cast<char>(c.declared >> (8 * i));
      auto r = FromBytes(withTrailer("", zip));
      ASSERT_TRUE(r) << r.error().message();
      auto got = r->ReadFile("e.txt", 0);
      EXPECT_FALSE(got) << c.declared << " " << stored << " read " << (got ? got->size() : 0);
    }
  }
}

TEST(ReadFile, MembersLargerThanTheFirstRoomReadWhole) {
  // 2.5 MiB, or 2621440 bytes, is far above the first 64 KiB of room. The buffer doubles up to
  // 2097152 and is then capped at the declared size.
  std::string content = pattern(5 * 1024 * 1024 / 2, 3);
  for (bool stored : {true, false}) {
    auto r = FromBytes(withTrailer("", makeZip({{"big.bin", content, stored}})));
    ASSERT_TRUE(r);
    auto got = r->ReadFile("big.bin", 0);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == content) << stored;
  }
}

TEST(ReadFile, DamagedContentFailsItsChecksum) {
  std::string content = pattern(5000, 1);
  for (bool stored : {true, false}) {
    std::string zip = makeZip({{"m.bin", content, stored}});
    // The first hit is the name in the local header, and adding 5 steps over it. The deflated
    // member is damaged nearer its start than the stored one.
    auto at = zip.find("m.bin") + 5 + (stored ? 2500 : 100);  // inside the data
    // Flipping the bits keeps each size as declared, and the directory is untouched, so the
    // archive still opens and only reading the member can fail.
    zip[at] = static_cast<char>(~zip[at]);
    auto r = FromBytes(withTrailer("", zip));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ReadFile("m.bin", 0)) << stored;
  }
}

TEST(Seeker, StoredMemberWithoutItsBytesIsDamaged) {
  // The directory says one byte of content and no bytes in the archive.
  std::string zip = makeZip({{"p.json", "", true}});
  auto cd = zip.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  zip[cd + 24] = 1;  // uncompressed size
  auto r = FromBytes(withTrailer("", zip));
  ASSERT_TRUE(r) << r.error().message();
  // The declared size 1 differs from the compressed size 0, so Seeker does not read in place. It
  // goes through ReadFile, which finds the member shorter than declared.
  auto s = r->Seeker("p.json");
  EXPECT_FALSE(s);
  EXPECT_FALSE(r->ReadFile("p.json", 0));
}

TEST(Seeker, StoredMembersAreReadInPlace) {
  std::string stored = pattern(300000, 2), packed(200000, 'z');
  // The 4096 bytes in front put the archive at a nonzero offset, so a read that left out the
  // window's base would return the wrong bytes.
  std::string file =
      withTrailer(std::string(4096, 'e'), makeZip({{"v.mp4", stored, true}, {"t.css", packed}}));
  TempFile f(file);
  auto r = OpenFile(f.path());
  ASSERT_TRUE(r) << r.error().message();

  auto s = r->Seeker("v.mp4");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->size, stored.size());
  char buf[64];
  ASSERT_EQ(s->stream->readAt(buf, 10, 123456).value(), 10u);
  EXPECT_EQ(std::string(buf, 10), stored.substr(123456, 10));
  // Only 5 bytes remain at this offset, so a request for 64 is cut short without an error.
  ASSERT_EQ(s->stream->readAt(buf, 64, stored.size() - 5).value(), 5u);
  EXPECT_EQ(s->stream->readAt(buf, 64, stored.size()).value(), 0u);
  ASSERT_EQ(s->stream->seek(-20, Whence::End).value(), stored.size() - 20);
  EXPECT_EQ(readAll(*s->stream), stored.substr(stored.size() - 20));
  EXPECT_FALSE(s->stream->seek(-1, Whence::Set));
  ASSERT_EQ(s->stream->seek(0, Whence::Set).value(), 0u);
  EXPECT_EQ(readAll(*s->stream), stored);

  auto c = r->Seeker("t.css");
  ASSERT_TRUE(c);
  EXPECT_EQ(readAll(*c->stream), packed);

  // Change the stored bytes in the file: the stored stream sees the change, so it was never
  // copied; the compressed one was read whole when opened.
  auto at = file.find(stored.substr(0, 64)) + 1000;
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file.
    std::fstream io(f.path(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(at));
    io.write("CHANGED", 7);
  }
  ASSERT_EQ(s->stream->readAt(buf, 7, 1000).value(), 7u);
  EXPECT_EQ(std::string(buf, 7), "CHANGED");

  // Sections serve a byte range of a stream.
  auto sec = Section(std::move(s->stream), 299990, 100);
  // 300000 - 299990 leaves 10 bytes, so the requested length of 100 is clamped.
  EXPECT_EQ(sec->size(), 10u);
  EXPECT_EQ(readAll(*sec), stored.substr(299990));
}

TEST(Reader, ConcurrentStreams) {
  std::vector<std::string> data;
  std::vector<testing::ZipEntry> entries;
  for (int i = 0; i < 6; ++i) {
    data.push_back(pattern(70000 + 1000 * i, 10 + i));
    // Even members are stored and odd ones deflated, so Seeker takes both of its paths under load.
    entries.push_back({"m" + std::to_string(i), data.back(), i % 2 == 0});
  }
  TempFile f(withTrailer("exe", makeZip(entries)));
  auto r = OpenFile(f.path());
  ASSERT_TRUE(r);
  // The threads only count mismatches; the single check comes after the inner scope has joined
  // them all.
  std::atomic<int> bad{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 g(t);
        for (int round = 0; round < 30; ++round) {
          int i = static_cast<int>(g() % data.size());
          std::string name = "m" + std::to_string(i);
          if (round % 3 == 0) {
            auto o = r->Open(name);
            if (!o || readAll(*o->stream) != data[i]) ++bad;
            continue;
          }
          auto s = r->Seeker(name);
          if (!s) {
            ++bad;
            continue;
          }
          char buf[4096];
          for (int k = 0; k < 10; ++k) {
            std::uint64_t off = g() % data[i].size();
            auto n = s->stream->readAt(buf, sizeof buf, off);
            // substr clips at the end of the data just as readAt does, so offsets near the end
            // need no special case.
            if (!n || std::string(buf, *n) != data[i].substr(off, sizeof buf)) ++bad;
          }
        }
      });
  }
  EXPECT_EQ(bad.load(), 0);
}

TEST(Reader, CloseEndsReads) {
  std::string stored = pattern(1000, 3);
  TempFile f(withTrailer("", makeZip({{"a", stored, true}, {"b", "bb"}})));
  auto r = OpenFile(f.path());
  ASSERT_TRUE(r);
  auto s = r->Seeker("a");
  ASSERT_TRUE(s);
  r->Close();
  char buf[10];
  // This stream was opened before Close, and its reads must fail as well.
  EXPECT_FALSE(s->stream->readAt(buf, 10, 0));
  EXPECT_FALSE(r->Open("b"));
  EXPECT_FALSE(r->ReadFile("b", 0));
}

TEST(OpenFile, Failures) {
  auto missing = OpenFile(std::filesystem::temp_directory_path() / "qv-no-such-launcher.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), platform::errNotExist()));
  EXPECT_TRUE(missing.error().message().starts_with("open "));

  TempFile plain("just an executable, no payload");
  auto none = OpenFile(plain.path());
  ASSERT_FALSE(none);
  EXPECT_TRUE(is(none.error(), errNoPayload()));
  EXPECT_TRUE(is(Locate(plain.path()).error(), errNoPayload()));

  TempFile good(withTrailer("exe", makeZip({{"config.json", "{}"}})));
  auto loc = Locate(good.path());
  ASSERT_TRUE(loc);
  // The image "exe" is 3 bytes long, so the archive starts at offset 3.
  EXPECT_EQ(loc->offset, 3u);
}

}  // namespace
}  // namespace qv::payload
