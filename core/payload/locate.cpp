// Finding the archive in the executable: the PE resource RT_RCDATA "QVDATA", then the trailer.
// Every number read from the file is checked against the bytes actually there; a failed check
// only means "not this placement".

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/payload/source.h"

namespace qv::payload::detail {

namespace {

constexpr std::uint64_t kMinImage = 1024;
constexpr std::uint64_t kMaxResourceDir = 4 * 1024 * 1024;
constexpr std::uint32_t kRtRcdata = 10;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kMaxEntries = 4096;
constexpr std::string_view kTrailerMagic = "QVPAYLD1";

std::uint16_t u16(const std::vector<char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(const std::vector<char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// Exactly n bytes at offset, or nothing (short file or read error).
std::optional<std::vector<char>> readExact(const Source& src, std::uint64_t offset, std::size_t n) {
  if (offset > src.size() || src.size() - offset < n) return std::nullopt;
  std::vector<char> buf(n);
  auto r = src.readAt(buf.data(), n, offset);
  if (!r || *r != n) return std::nullopt;
  return buf;
}

struct Section {
  std::uint32_t va, vsize, rawSize, rawPtr;
};

// File offset of a virtual address: the first section holding it.
std::optional<std::uint64_t> toFileOffset(const std::vector<Section>& secs, std::uint32_t addr) {
  for (const auto& s : secs) {
    std::uint64_t end = std::uint64_t{s.va} + std::max(s.vsize, s.rawSize);
    if (s.va <= addr && addr < end) return std::uint64_t{addr} - s.va + s.rawPtr;
  }
  return std::nullopt;
}

// A resource directory at offset o of the block: where its entries start and how many there are.
struct Dir {
  std::size_t first = 0;
  std::size_t count = 0;
};

std::optional<Dir> dirAt(const std::vector<char>& block, std::uint64_t o) {
  if (o > block.size() || block.size() - o < 16) return std::nullopt;
  std::size_t n = std::size_t{u16(block, o + 12)} + u16(block, o + 14);
  if (n > kMaxEntries) return std::nullopt;
  if ((block.size() - o - 16) / 8 < n) return std::nullopt;
  return Dir{static_cast<std::size_t>(o + 16), n};
}

// The resource name at offset o: a 16-bit count and that many UTF-16 units, "QVDATA" in any case.
bool isQvdata(const std::vector<char>& block, std::uint64_t o) {
  static constexpr std::string_view want = "QVDATA";
  if (o > block.size() || block.size() - o < 2) return false;
  std::size_t n = u16(block, o);
  if (n != want.size() || (block.size() - o - 2) / 2 < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t c = u16(block, o + 2 + 2 * i);
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint16_t>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(want[i])) return false;
  }
  return true;
}

}  // namespace

Result<std::size_t> BytesSource::readAt(char* buf, std::size_t n, std::uint64_t offset) const {
  if (n == 0 || offset >= data_.size()) return 0;  // buf may be null when nothing is asked
  std::size_t k = std::min<std::uint64_t>(n, data_.size() - offset);
  std::memcpy(buf, data_.data() + offset, k);
  return k;
}

std::optional<Location> findResource(const Source& src) {
  const std::uint64_t fsize = src.size();
  if (fsize < kMinImage) return std::nullopt;

  // DOS header, PE signature and COFF header.
  auto dos = readExact(src, 0, 64);
  if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
  std::uint32_t peAt = u32(*dos, 0x3C);
  auto coff = readExact(src, peAt, 24);
  if (!coff || std::memcmp(coff->data(), "PE\0\0", 4) != 0) return std::nullopt;
  std::uint16_t nsec = u16(*coff, 6);
  std::uint16_t optSize = u16(*coff, 20);

  // Optional header: data directory 2 is the resource table.
  auto opt = readExact(src, std::uint64_t{peAt} + 24, optSize);
  if (!opt || optSize < 2) return std::nullopt;
  std::size_t countAt, dirsAt;
  switch (u16(*opt, 0)) {
    case 0x10b:  // PE32
      countAt = 92, dirsAt = 96;
      break;
    case 0x20b:  // PE32+
      countAt = 108, dirsAt = 112;
      break;
    default:
      return std::nullopt;
  }
  if (optSize < dirsAt + 3 * 8 || u32(*opt, countAt) < 3) return std::nullopt;
  std::uint32_t rsrcAddr = u32(*opt, dirsAt + 16);
  std::uint32_t rsrcSize = u32(*opt, dirsAt + 20);
  if (rsrcAddr == 0 || rsrcSize == 0) return std::nullopt;

  auto table = readExact(src, std::uint64_t{peAt} + 24 + optSize, std::size_t{nsec} * 40);
  if (!table) return std::nullopt;
  std::vector<Section> secs(nsec);
  for (std::size_t i = 0; i < nsec; ++i) {
    std::size_t at = i * 40;
    secs[i] = {u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 16),
               u32(*table, at + 20)};
  }

  // The resource directory block, capped.
  auto blockAt = toFileOffset(secs, rsrcAddr);
  if (!blockAt || *blockAt >= fsize) return std::nullopt;
  std::uint64_t want = std::min<std::uint64_t>({rsrcSize, kMaxResourceDir, fsize - *blockAt});
  std::vector<char> block(want);
  auto got = src.readAt(block.data(), block.size(), *blockAt);
  if (!got) return std::nullopt;
  block.resize(*got);
  if (block.size() <= 16) return std::nullopt;

  // Root: the last subdirectory entry with ID 10 (RT_RCDATA).
  auto root = dirAt(block, 0);
  if (!root) return std::nullopt;
  std::optional<std::uint32_t> typeDir;
  for (std::size_t i = 0; i < root->count; ++i) {
    std::size_t e = root->first + 8 * i;
    if (u32(block, e) == kRtRcdata && (u32(block, e + 4) & kHighBit))
      typeDir = u32(block, e + 4) & ~kHighBit;
  }
  if (!typeDir) return std::nullopt;

  // Type directory: the last named subdirectory called "QVDATA".
  auto types = dirAt(block, *typeDir);
  if (!types) return std::nullopt;
  std::optional<std::uint32_t> nameDir;
  for (std::size_t i = 0; i < types->count; ++i) {
    std::size_t e = types->first + 8 * i;
    std::uint32_t name = u32(block, e), off = u32(block, e + 4);
    if ((name & kHighBit) && (off & kHighBit) && isQvdata(block, name & ~kHighBit))
      nameDir = off & ~kHighBit;
  }
  if (!nameDir) return std::nullopt;

  // Name directory: its first entry must be a data entry.
  auto langs = dirAt(block, *nameDir);
  if (!langs || langs->count == 0) return std::nullopt;
  std::uint32_t dataEntry = u32(block, langs->first + 4);
  if (dataEntry & kHighBit) return std::nullopt;
  if (dataEntry > block.size() || block.size() - dataEntry < 8) return std::nullopt;
  std::uint32_t dataAddr = u32(block, dataEntry);
  std::uint32_t dataSize = u32(block, dataEntry + 4);
  if (dataSize == 0 || dataSize > kMaxArchive) return std::nullopt;

  auto dataAt = toFileOffset(secs, dataAddr);
  if (!dataAt || *dataAt > fsize || fsize - *dataAt < dataSize) return std::nullopt;
  return Location{Placement::Resource, *dataAt, dataSize};
}

std::optional<Location> findTrailer(const Source& src) {
  const std::uint64_t fsize = src.size();
  if (fsize < 16) return std::nullopt;
  auto t = readExact(src, fsize - 16, 16);
  if (!t || std::string_view(t->data(), 8) != kTrailerMagic) return std::nullopt;
  std::uint64_t raw = std::uint64_t{u32(*t, 8)} | std::uint64_t{u32(*t, 12)} << 32;
  auto n = static_cast<std::int64_t>(raw);
  if (n <= 0 || static_cast<std::uint64_t>(n) > kMaxArchive ||
      static_cast<std::uint64_t>(n) > fsize - 16)
    return std::nullopt;
  return Location{Placement::Trailer, fsize - 16 - static_cast<std::uint64_t>(n),
                  static_cast<std::uint64_t>(n)};
}

std::optional<Location> locate(const Source& src) {
  if (auto r = findResource(src)) return r;
  return findTrailer(src);
}

}  // namespace qv::payload::detail
