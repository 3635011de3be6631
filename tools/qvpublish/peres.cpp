#include "tools/qvpublish/peres.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace qv::publish {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kRtRcdata = 10;
constexpr std::size_t kSectionHeader = 40;
constexpr std::size_t kMaxEntries = 4096;
const std::u16string kName = u"QVDATA";

struct Bytes {
  const std::string& b;
  bool has(std::size_t at, std::size_t n) const { return at <= b.size() && b.size() - at >= n; }
  std::uint32_t u16(std::size_t at) const {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
  }
  std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
};

void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xffff);
  put16(b, at + 2, v >> 16);
}
std::uint32_t alignUp(std::uint64_t v, std::uint32_t a) {
  return static_cast<std::uint32_t>((v + a - 1) / a * a);
}

// A resource identifier: a name (UTF-16) or a number.
struct Id {
  bool named = false;
  std::u16string name;
  std::uint32_t id = 0;
  // The order of a resource directory: names first, compared as the loader does, then numbers.
  bool operator<(const Id& o) const {
    if (named != o.named) return named;
    if (!named) return id < o.id;
    std::u16string a = name, b = o.name;
    for (auto* s : {&a, &b})
      for (auto& c : *s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return a < b;
  }
  bool isQvdata() const {
    if (!named || name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char16_t c = name[i] >= u'a' && name[i] <= u'z' ? name[i] - 32 : name[i];
      if (c != kName[i]) return false;
    }
    return true;
  }
};

struct Leaf {
  std::uint32_t rva = 0, size = 0, codepage = 0;
  bool ours = false;  // the payload, placed in the new section
};
using Langs = std::map<Id, Leaf>;
using Names = std::map<Id, Langs>;
using Types = std::map<Id, Names>;

struct Section {
  std::uint32_t va, vsize, rawSize, rawPtr;
};

class TreeReader {
 public:
  TreeReader(Bytes b, std::size_t base) : b_(b), base_(base) {}
  bool read(Types& out) {
    return dir(0, [&](const Id& t, std::uint32_t off, bool sub) {
      if (!sub) return false;
      return dir(off, [&](const Id& n, std::uint32_t off2, bool sub2) {
        if (!sub2) return false;
        return dir(off2, [&](const Id& l, std::uint32_t off3, bool sub3) {
          if (sub3 || !b_.has(base_ + off3, 16)) return false;
          out[t][n][l] =
              Leaf{b_.u32(base_ + off3), b_.u32(base_ + off3 + 4), b_.u32(base_ + off3 + 8), false};
          return true;
        });
      });
    });
  }

 private:
  template <class F>
  bool dir(std::uint32_t off, F each) {
    std::size_t at = base_ + off;
    if (!b_.has(at, 16) || ++visited_ > kMaxEntries) return false;
    std::size_t n = b_.u16(at + 12) + b_.u16(at + 14);
    if (n > kMaxEntries || !b_.has(at + 16, 8 * n)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t e = at + 16 + 8 * i;
      std::uint32_t name = b_.u32(e), target = b_.u32(e + 4);
      Id id;
      if (name & kHighBit) {
        std::size_t s = base_ + (name & ~kHighBit);
        if (!b_.has(s, 2)) return false;
        std::size_t len = b_.u16(s);
        if (!b_.has(s + 2, 2 * len)) return false;
        id.named = true;
        for (std::size_t k = 0; k < len; ++k)
          id.name += static_cast<char16_t>(b_.u16(s + 2 + 2 * k));
      } else {
        id.id = name;
      }
      if (!each(id, target & ~kHighBit, (target & kHighBit) != 0)) return false;
    }
    return true;
  }

  Bytes b_;
  std::size_t base_;
  std::size_t visited_ = 0;
};

// The resource directory block for the tree, its data entries pointing at the old places, and
// ours at the end of the block (at sectionVa + the returned offset of the data).
std::string writeTree(const Types& types, std::uint32_t sectionVa, const std::string& data) {
  // Sizes first: directories, then data entries, then the names, then the payload.
  std::size_t dirs = 16 + 8 * types.size(), leaves = 0, strings = 0;
  for (const auto& [t, names] : types) {
    dirs += 16 + 8 * names.size();
    if (t.named) strings += 2 + 2 * t.name.size();
    for (const auto& [n, langs] : names) {
      dirs += 16 + 8 * langs.size();
      leaves += langs.size();
      if (n.named) strings += 2 + 2 * n.name.size();
      for (const auto& [l, leaf] : langs)
        if (l.named) strings += 2 + 2 * l.name.size();
    }
  }
  std::size_t leafAt = dirs, stringAt = leafAt + 16 * leaves;
  std::size_t dataAt = alignUp(stringAt + strings, 8);
  std::string out(dataAt + data.size(), '\0');
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(dataAt));

  std::size_t nextDir = 0;
  auto nameOf = [&](const Id& id) -> std::uint32_t {
    if (!id.named) return id.id;
    std::size_t at = stringAt;
    put16(out, at, static_cast<std::uint32_t>(id.name.size()));
    for (std::size_t k = 0; k < id.name.size(); ++k) put16(out, at + 2 + 2 * k, id.name[k]);
    stringAt += 2 + 2 * id.name.size();
    return kHighBit | static_cast<std::uint32_t>(at);
  };
  // A directory header for the ids; returns where its entries start.
  auto header = [&](auto& map) {
    std::size_t at = nextDir;
    std::size_t named =
        std::count_if(map.begin(), map.end(), [](auto& p) { return p.first.named; });
    put16(out, at + 12, static_cast<std::uint32_t>(named));
    put16(out, at + 14, static_cast<std::uint32_t>(map.size() - named));
    nextDir += 16 + 8 * map.size();
    return at + 16;
  };
  std::size_t rootEntries = header(types);
  for (const auto& [t, names] : types) {
    put32(out, rootEntries, nameOf(t));
    put32(out, rootEntries + 4, kHighBit | static_cast<std::uint32_t>(nextDir));
    rootEntries += 8;
    std::size_t nameEntries = header(names);
    for (const auto& [n, langs] : names) {
      put32(out, nameEntries, nameOf(n));
      put32(out, nameEntries + 4, kHighBit | static_cast<std::uint32_t>(nextDir));
      nameEntries += 8;
      std::size_t langEntries = header(langs);
      for (const auto& [l, leaf] : langs) {
        put32(out, langEntries, nameOf(l));
        put32(out, langEntries + 4, static_cast<std::uint32_t>(leafAt));
        langEntries += 8;
        put32(out, leafAt, leaf.ours ? sectionVa + static_cast<std::uint32_t>(dataAt) : leaf.rva);
        put32(out, leafAt + 4, leaf.ours ? static_cast<std::uint32_t>(data.size()) : leaf.size);
        put32(out, leafAt + 8, leaf.codepage);
        leafAt += 16;
      }
    }
  }
  return out;
}

}  // namespace

PeResult addPayloadResource(const std::string& image, const std::string& data) {
  Bytes b{image};
  auto bad = [](std::string why) { return PeResult{{}, std::move(why)}; };
  if (!b.has(0, 64) || image.compare(0, 2, "MZ") != 0) return bad("not a PE image");
  std::size_t pe = b.u32(0x3c);
  if (!b.has(pe, 24) || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return bad("not a PE image");
  std::size_t coff = pe + 4;
  std::size_t nsec = b.u16(coff + 2), optSize = b.u16(coff + 16);
  std::size_t opt = coff + 20;
  if (!b.has(opt, optSize) || optSize < 2) return bad("not a PE image");
  std::uint32_t magic = b.u16(opt);
  std::size_t dirsAt, countAt;
  if (magic == 0x20b) {
    countAt = opt + 108;
    dirsAt = opt + 112;
  } else if (magic == 0x10b) {
    countAt = opt + 92;
    dirsAt = opt + 96;
  } else {
    return bad("not a PE image");
  }
  if (countAt + 4 > opt + optSize || b.u32(countAt) < 5 || dirsAt + 5 * 8 > opt + optSize)
    return bad("the image has no resource table entry");
  if (b.u32(dirsAt + 4 * 8 + 4) != 0)
    return bad("the image is signed; attach first, then sign the result");
  std::uint32_t sectionAlign = b.u32(opt + 32), fileAlign = b.u32(opt + 36);
  std::uint32_t headersSize = b.u32(opt + 60);
  if (sectionAlign == 0 || fileAlign == 0) return bad("not a PE image");

  std::size_t secTable = opt + optSize;
  if (!b.has(secTable, kSectionHeader * (nsec + 1))) return bad("not a PE image");
  std::vector<Section> secs;
  std::uint32_t firstRaw = UINT32_MAX;
  std::uint64_t endVa = 0;
  for (std::size_t i = 0; i < nsec; ++i) {
    std::size_t s = secTable + kSectionHeader * i;
    Section sec{b.u32(s + 12), b.u32(s + 8), b.u32(s + 16), b.u32(s + 20)};
    secs.push_back(sec);
    if (sec.rawSize) firstRaw = std::min(firstRaw, sec.rawPtr);
    endVa =
        std::max<std::uint64_t>(endVa, std::uint64_t{sec.va} + std::max(sec.vsize, sec.rawSize));
  }
  std::size_t newHeader = secTable + kSectionHeader * nsec;
  if (newHeader + kSectionHeader > std::min<std::size_t>(headersSize, firstRaw))
    return bad("no room for another section header in the image");
  // The gap must be free, or something else lives there.
  for (std::size_t i = 0; i < kSectionHeader; ++i)
    if (image[newHeader + i] != '\0') return bad("no room for another section header in the image");

  // The resources there are, read through the section that holds them.
  Types types;
  std::uint32_t rsrcVa = b.u32(dirsAt + 2 * 8), rsrcSize = b.u32(dirsAt + 2 * 8 + 4);
  if (rsrcVa && rsrcSize) {
    std::optional<std::size_t> at;
    for (const auto& s : secs)
      if (s.va <= rsrcVa && rsrcVa < std::uint64_t{s.va} + std::max(s.vsize, s.rawSize))
        at = std::size_t{rsrcVa} - s.va + s.rawPtr;
    if (!at || !TreeReader(b, *at).read(types)) return bad("the image's resources cannot be read");
  }
  // Any QVDATA there is replaced by ours.
  if (auto t = types.find(Id{false, {}, kRtRcdata}); t != types.end())
    std::erase_if(t->second, [](const auto& p) { return p.first.isQvdata(); });
  types[Id{false, {}, kRtRcdata}][Id{true, kName, 0}][Id{false, {}, 0}] = Leaf{0, 0, 0, true};

  std::uint32_t va = alignUp(endVa, sectionAlign);
  std::string block = writeTree(types, va, data);
  std::uint32_t rawPtr = alignUp(image.size(), fileAlign);
  std::uint32_t rawSize = alignUp(block.size(), fileAlign);

  std::string out = image;
  out.resize(rawPtr, '\0');
  out += block;
  out.resize(std::size_t{rawPtr} + rawSize, '\0');
  std::size_t h = newHeader;
  out.replace(h, 8, std::string(".qvrsrc\0", 8));
  put32(out, h + 8, static_cast<std::uint32_t>(block.size()));
  put32(out, h + 12, va);
  put32(out, h + 16, rawSize);
  put32(out, h + 20, rawPtr);
  put32(out, h + 36, 0x40000040u);  // initialised data, readable
  put16(out, coff + 2, static_cast<std::uint32_t>(nsec + 1));
  put32(out, opt + 56, alignUp(std::uint64_t{va} + block.size(), sectionAlign));  // SizeOfImage
  put32(out, opt + 64, 0);  // CheckSum: only drivers need one
  put32(out, dirsAt + 2 * 8, va);
  put32(out, dirsAt + 2 * 8 + 4, static_cast<std::uint32_t>(block.size()));
  return {std::move(out), {}};
}

}  // namespace qv::publish
