/*
 * Puts a payload, and optionally an icon, into a Windows PE image as resources, and reads the icon
 * back. The headers are parsed first, then the resource tree becomes nested maps of type, name and
 * language, which are edited in memory. The edited tree and the new data are written as one block
 * into a new last section, and the resource table entry is pointed at it; data of other resources
 * stays where it was in the file. All offsets come from the image and are checked against its size
 * before use.
 */
#include "tools/qvpublish/peres.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace qv::publish {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kRtRcdata = 10;
constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtGroupIcon = 14;
constexpr std::size_t kSectionHeader = 40;
// Limits two things: the entries of a single directory and the number of directories visited in
// one read.
constexpr std::size_t kMaxEntries = 4096;
// Bounds of the whole tree, whatever its directories claim (they may point at each other):
// far beyond any real program's resources, and a few milliseconds of work at most.
constexpr std::size_t kMaxTreeEntries = 65536;
// Counts UTF-16 units over all names read. Many entries may point at one long name, so a limit per
// name would not bound the work.
constexpr std::size_t kMaxNameUnits = 1 << 20;
constexpr std::size_t kMaxIconImages = 256;
const std::u16string kName = u"QVDATA";

// Little-endian reads from a string it only refers to, so the string must outlive it. u16 and u32
// do not check the range; has must be asked first. It compares by subtraction so that a huge n
// cannot overflow: with 100 bytes, has(90, 20) sees 10 left and says no. The bytes 78 56 34 12
// read as 0x12345678.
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
// Rounds v up to a multiple of a: alignUp(1000, 512) is 1024, and 1024 stays 1024. The sum is done
// in 64 bits but the result is cut to 32, so callers have to rule out larger values.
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
    // Names that differ only in ASCII case compare as equal, so in the maps "Icon" and "ICON" are
    // one key, and a leaf read later replaces an earlier one in the same place.
    std::u16string a = name, b = o.name;
    for (auto* s : {&a, &b})
      for (auto& c : *s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return a < b;
  }
  // Folds case just as the ordering does, so an entry called "qvdata" is recognised too.
  bool isQvdata() const {
    if (!named || name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char16_t c = name[i] >= u'a' && name[i] <= u'z' ? name[i] - 32 : name[i];
      if (c != kName[i]) return false;
    }
    return true;
  }
};

// Where one resource's data lies. While own is -1, rva and size describe data already in the
// image; otherwise writeTree ignores both and takes the place and size from the blob.
struct Leaf {
  std::uint32_t rva = 0, size = 0, codepage = 0;
  int own = -1;  // data of ours, placed in the new section: its index among the new blobs
};
using Langs = std::map<Id, Leaf>;
using Names = std::map<Id, Langs>;
using Types = std::map<Id, Names>;

struct Section {
  std::uint32_t va, vsize, rawSize, rawPtr;
};

// Reads a resource tree into the maps. Offsets inside the tree count from base_, its start in the
// file, while the rva in a data entry counts from the start of the loaded image. The counters run
// on through all levels, so one object is meant for one read.
class TreeReader {
 public:
  TreeReader(Bytes b, std::size_t base) : b_(b), base_(base) {}
  // The tree must have exactly three levels: the first two entries lead to directories, the third
  // to a 16-byte data entry. Any other shape fails the whole read, and out may then be partly
  // filled.
  bool read(Types& out) {
    return dir(0, [&](const Id& t, std::uint32_t off, bool sub) {
      if (!sub) return false;
      return dir(off, [&](const Id& n, std::uint32_t off2, bool sub2) {
        if (!sub2) return false;
        return dir(off2, [&](const Id& l, std::uint32_t off3, bool sub3) {
          if (sub3 || !b_.has(base_ + off3, 16)) return false;
          out[t][n][l] =
              Leaf{b_.u32(base_ + off3), b_.u32(base_ + off3 + 4), b_.u32(base_ + off3 + 8), -1};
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
    // A directory is a 16-byte header, with the count of named entries at 12 and of numbered ones
    // at 14, followed by 8 bytes for each entry.
    std::size_t n = b_.u16(at + 12) + b_.u16(at + 14);
    if (n > kMaxEntries || !b_.has(at + 16, 8 * n)) return false;
    entries_ += n;
    if (entries_ > kMaxTreeEntries) return false;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t e = at + 16 + 8 * i;
      std::uint32_t name = b_.u32(e), target = b_.u32(e + 4);
      Id id;
      // With the high bit set, the rest is the offset of a name: a 16-bit length in units, then
      // the units. Without it, the value is the number itself.
      if (name & kHighBit) {
        std::size_t s = base_ + (name & ~kHighBit);
        if (!b_.has(s, 2)) return false;
        std::size_t len = b_.u16(s);
        units_ += len;
        if (units_ > kMaxNameUnits || !b_.has(s + 2, 2 * len)) return false;
        id.named = true;
        for (std::size_t k = 0; k < len; ++k)
          id.name += static_cast<char16_t>(b_.u16(s + 2 + 2 * k));
      } else {
        id.id = name;
      }
      // The high bit of the target tells a subdirectory from a data entry; the callback decides
      // which of them its level accepts.
      if (!each(id, target & ~kHighBit, (target & kHighBit) != 0)) return false;
    }
    return true;
  }

  Bytes b_;
  std::size_t base_;
  std::size_t visited_ = 0;
  std::size_t entries_ = 0;
  std::size_t units_ = 0;
};

// The resource directory block for the tree, its data entries pointing at the old places, and
// our blobs at the end of the block (the block lies at sectionVa).
std::string writeTree(const Types& types, std::uint32_t sectionVa,
                      const std::vector<std::string>& blobs) {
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
  std::vector<std::size_t> blobAt;
  std::size_t end = stringAt + strings;
  for (const auto& blob : blobs) {
    blobAt.push_back(alignUp(end, 8));
    end = blobAt.back() + blob.size();
  }
  // Zero-filled, so padding and the header fields not written below are already 0.
  std::string out(end, '\0');
  for (std::size_t i = 0; i < blobs.size(); ++i)
    std::copy(blobs[i].begin(), blobs[i].end(),
              out.begin() + static_cast<std::ptrdiff_t>(blobAt[i]));

  std::size_t nextDir = 0;
  // Gives the name field of an entry and, for a named id, appends the string. It must be called
  // once for each entry, since the first pass reserved room for exactly that many strings.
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
  // The root is laid out first because a resource tree starts at offset 0. Map order puts names
  // before numbers, as the two counts in each header require.
  std::size_t rootEntries = header(types);
  for (const auto& [t, names] : types) {
    put32(out, rootEntries, nameOf(t));
    // nextDir still holds the place that the following header call will take, so the link has to
    // be written before that call moves it on.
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
        const bool own = leaf.own >= 0;
        const auto i = static_cast<std::size_t>(own ? leaf.own : 0);
        // Our blobs lie in this block, so their address is the section's plus the offset in the
        // block. Other leaves keep the address they had, as their data does not move.
        put32(out, leafAt, own ? sectionVa + static_cast<std::uint32_t>(blobAt[i]) : leaf.rva);
        put32(out, leafAt + 4, own ? static_cast<std::uint32_t>(blobs[i].size()) : leaf.size);
        put32(out, leafAt + 8, leaf.codepage);
        leafAt += 16;
      }
    }
  }
  return out;
}

// What the rewrite needs of the headers.
struct Headers {
  std::size_t coff = 0, opt = 0, nsec = 0, dirsAt = 0, secTable = 0;
  std::uint32_t sectionAlign = 0, fileAlign = 0, headersSize = 0;
  std::vector<Section> secs;
};

std::optional<Headers> readHeaders(const std::string& image, std::string& error) {
  Bytes b{image};
  auto bad = [&](std::string why) -> std::optional<Headers> {
    error = std::move(why);
    return std::nullopt;
  };
  if (!b.has(0, 64) || image.compare(0, 2, "MZ") != 0) return bad("not a PE image");
  // The DOS header holds the offset of the PE signature at 0x3c. The COFF header follows the
  // signature, then the optional header, whose size the COFF header states, then the section
  // table.
  std::size_t pe = b.u32(0x3c);
  if (!b.has(pe, 24) || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return bad("not a PE image");
  std::size_t coff = pe + 4;
  std::size_t nsec = b.u16(coff + 2), optSize = b.u16(coff + 16);
  std::size_t opt = coff + 20;
  if (!b.has(opt, optSize) || optSize < 2) return bad("not a PE image");
  std::uint32_t magic = b.u16(opt);
  std::size_t dirsAt, countAt;
  // PE32+ and PE32 images differ in where the data directories start, 112 or 96 bytes into the
  // optional header, with their count 4 bytes before. The alignments and the header size read
  // below have the same offsets in both.
  if (magic == 0x20b) {
    countAt = opt + 108;
    dirsAt = opt + 112;
  } else if (magic == 0x10b) {
    countAt = opt + 92;
    dirsAt = opt + 96;
  } else {
    return bad("not a PE image");
  }
  // Five entries are needed: index 2 is the resource table and index 4 the certificate table,
  // which addPayloadResource reads to detect a signature.
  if (countAt + 4 > opt + optSize || b.u32(countAt) < 5 || dirsAt + 5 * 8 > opt + optSize)
    return bad("the image has no resource table entry");
  Headers h;
  h.coff = coff;
  h.opt = opt;
  h.nsec = nsec;
  h.dirsAt = dirsAt;
  h.sectionAlign = b.u32(opt + 32);
  h.fileAlign = b.u32(opt + 36);
  h.headersSize = b.u32(opt + 60);
  // Powers of two, the file's at most 64 KiB as the format has it: a larger one would pad the
  // result by gigabytes.
  auto power = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!power(h.sectionAlign) || !power(h.fileAlign) || h.fileAlign > 0x10000)
    return bad("not a PE image");
  h.secTable = opt + optSize;
  if (!b.has(h.secTable, kSectionHeader * nsec)) return bad("not a PE image");
  for (std::size_t i = 0; i < nsec; ++i) {
    std::size_t s = h.secTable + kSectionHeader * i;
    // Section lists the address before the size, while the header stores the size at 8 and the
    // address at 12, hence the swapped offsets.
    h.secs.push_back(Section{b.u32(s + 12), b.u32(s + 8), b.u32(s + 16), b.u32(s + 20)});
  }
  return h;
}

// The resources the image has, read through the section that holds them.
bool readResources(const std::string& image, const Headers& h, Types& types) {
  Bytes b{image};
  std::uint32_t rsrcVa = b.u32(h.dirsAt + 2 * 8), rsrcSize = b.u32(h.dirsAt + 2 * 8 + 4);
  // An image without resources is not an error; the tree just stays empty.
  if (!rsrcVa || !rsrcSize) return true;
  std::optional<std::size_t> at;
  // Turns the address into a file offset: with a section at 0x5000 stored at 0x3000, a table at
  // 0x5010 is read from 0x3010. If no section holds the address, the read fails.
  for (const auto& s : h.secs)
    if (s.va <= rsrcVa && rsrcVa < std::uint64_t{s.va} + std::max(s.vsize, s.rawSize))
      at = std::size_t{rsrcVa} - s.va + s.rawPtr;
  return at && TreeReader(b, *at).read(types);
}

// The bytes a resource's data entry points at, when they lie in the file.
std::optional<std::string> resourceData(const std::string& image, const Headers& h,
                                        const Leaf& leaf) {
  // Measured against rawSize and not vsize, because only bytes stored in the file can be copied.
  // The sums are done in 64 bits so that a large rva plus size cannot wrap round.
  for (const auto& s : h.secs)
    if (s.va <= leaf.rva &&
        std::uint64_t{leaf.rva} + leaf.size <= std::uint64_t{s.va} + s.rawSize) {
      std::size_t at = std::size_t{leaf.rva} - s.va + s.rawPtr;
      if (!Bytes{image}.has(at, leaf.size)) return std::nullopt;
      return image.substr(at, leaf.size);
    }
  return std::nullopt;
}

// An icon group resource (GRPICONDIR) for images numbered from firstId.
std::string groupData(const std::vector<IconImage>& icon, std::uint32_t firstId) {
  // A 6-byte header with type 1 (icon) and the count, then 14 bytes per image ending in the number
  // of its icon resource. For two images this is 34 bytes; the second entry starts at 20 and holds
  // firstId + 1 at 32.
  std::string g(6 + 14 * icon.size(), '\0');
  put16(g, 2, 1);
  put16(g, 4, static_cast<std::uint32_t>(icon.size()));
  for (std::size_t i = 0; i < icon.size(); ++i) {
    std::size_t e = 6 + 14 * i;
    g[e] = static_cast<char>(icon[i].width);
    g[e + 1] = static_cast<char>(icon[i].height);
    g[e + 2] = static_cast<char>(icon[i].colors);
    put16(g, e + 4, icon[i].planes);
    put16(g, e + 6, icon[i].bitCount);
    put32(g, e + 8, static_cast<std::uint32_t>(icon[i].data.size()));
    put16(g, e + 12, firstId + static_cast<std::uint32_t>(i));
  }
  return g;
}

// The icon group that Explorer shows, and the icons of the image: replaced by ours under the
// group's own name and language (a program that loads its icon by that name gets the new one).
void replaceIcon(Types& types, const std::vector<IconImage>& icon,
                 std::vector<std::string>& blobs) {
  // Name 1 and language 0 serve when the image has no icon group. The first group in directory
  // order is otherwise taken as the model, and must be looked up before the types are erased.
  Id name{false, {}, 1}, lang{false, {}, 0};
  if (auto g = types.find(Id{false, {}, kRtGroupIcon}); g != types.end() && !g->second.empty()) {
    name = g->second.begin()->first;
    if (!g->second.begin()->second.empty()) lang = g->second.begin()->second.begin()->first;
  }
  types.erase(Id{false, {}, kRtGroupIcon});
  types.erase(Id{false, {}, kRtIcon});
  // Images are numbered from 1, which has to match the first id given to groupData below. Each
  // leaf records blobs.size() just before its blob is appended, which is that blob's index.
  for (std::size_t i = 0; i < icon.size(); ++i) {
    types[Id{false, {}, kRtIcon}][Id{false, {}, static_cast<std::uint32_t>(i + 1)}][lang] =
        Leaf{0, 0, 0, static_cast<int>(blobs.size())};
    blobs.push_back(icon[i].data);
  }
  types[Id{false, {}, kRtGroupIcon}][name][lang] = Leaf{0, 0, 0, static_cast<int>(blobs.size())};
  blobs.push_back(groupData(icon, 1));
}

}  // namespace

// Checks the two signatures only, so an image accepted here may still be refused by readHeaders.
bool isPeImage(const std::string& image) {
  Bytes b{image};
  if (!b.has(0, 64) || image.compare(0, 2, "MZ") != 0) return false;
  std::size_t pe = b.u32(0x3c);
  return b.has(pe, 4) && image.compare(pe, 4, std::string("PE\0\0", 4)) == 0;
}

PeResult addPayloadResource(const std::string& image, const std::string& data,
                            const std::vector<IconImage>& icon) {
  Bytes b{image};
  auto bad = [](std::string why) { return PeResult{{}, std::move(why)}; };
  std::string error;
  auto hs = readHeaders(image, error);
  if (!hs) return bad(error);
  const Headers& h = *hs;
  // Entry 4 is the certificate table; a size other than 0 there means the image carries a
  // signature.
  if (b.u32(h.dirsAt + 4 * 8 + 4) != 0)
    return bad(
        "the image is signed; attach to the unsigned launcher first, then sign the result "
        "(a signature covers the whole file, so nothing can be added after it)");
  const std::size_t coff = h.coff, opt = h.opt, dirsAt = h.dirsAt;

  Types types;
  if (!readResources(image, h, types)) return bad("the image's resources cannot be read");
  // Any QVDATA there is replaced by ours.
  if (auto t = types.find(Id{false, {}, kRtRcdata}); t != types.end())
    std::erase_if(t->second, [](const auto& p) { return p.first.isQvdata(); });
  // The payload has to stay blob 0, because the QVDATA leaf added further down refers to it by
  // that index.
  std::vector<std::string> blobs{data};
  if (!icon.empty()) replaceIcon(types, icon, blobs);

  // A launcher attached before ends in our section: it goes, and what else it holds (an icon
  // given then and kept now) is carried into the new one, so attaching again neither stacks
  // archives nor differs from attaching to the plain launcher.
  std::string base = image;
  std::vector<Section> secs = h.secs;
  if (!secs.empty()) {
    const Section& last = secs.back();
    std::size_t lastHeader = h.secTable + kSectionHeader * (secs.size() - 1);
    // The section is taken as ours only if its name matches, it ends exactly at the end of the
    // file and the resource table points at it. A section followed by other data is therefore left
    // in place.
    if (image.compare(lastHeader, 8, std::string(".qvrsrc\0", 8)) == 0 &&
        std::uint64_t{last.rawPtr} + last.rawSize == image.size() &&
        b.u32(dirsAt + 2 * 8) == last.va) {
      // Ours lies after the headers; one that claims the headers is not ours to cut off.
      if (last.rawPtr < h.secTable + kSectionHeader * secs.size())
        return bad("the image's sections overlap its headers");
      for (auto& [t, names] : types)
        for (auto& [n, langs] : names)
          for (auto& [l, leaf] : langs) {
            // Leaves that already have a blob, or whose data lies in another section, need no
            // copy. The rest would point into bytes that are about to be cut off.
            if (leaf.own >= 0 || leaf.rva < last.va ||
                leaf.rva >= std::uint64_t{last.va} + std::max(last.vsize, last.rawSize))
              continue;
            auto kept = resourceData(image, h, leaf);
            if (!kept) return bad("the image's resources cannot be read");
            leaf.own = static_cast<int>(blobs.size());
            blobs.push_back(std::move(*kept));
          }
      // Cuts the old section off and clears its header slot, which the check for a free gap below
      // then finds empty and uses again.
      base.resize(last.rawPtr);
      base.replace(lastHeader, kSectionHeader, std::string(kSectionHeader, '\0'));
      secs.pop_back();
    }
  }
  types[Id{false, {}, kRtRcdata}][Id{true, kName, 0}][Id{false, {}, 0}] = Leaf{0, 0, 0, 0};

  const std::size_t nsec = secs.size();
  // Collects the lowest file offset that holds section data, which the section table must not grow
  // into, and the highest address in use, after which the new section goes. Sections with no bytes
  // in the file have no meaningful offset and are skipped for the first.
  std::uint32_t firstRaw = UINT32_MAX;
  std::uint64_t endVa = 0;
  for (const auto& sec : secs) {
    if (sec.rawSize) firstRaw = std::min(firstRaw, sec.rawPtr);
    endVa =
        std::max<std::uint64_t>(endVa, std::uint64_t{sec.va} + std::max(sec.vsize, sec.rawSize));
  }
  if (!b.has(h.secTable, kSectionHeader * (nsec + 1))) return bad("not a PE image");
  std::size_t newHeader = h.secTable + kSectionHeader * nsec;
  if (newHeader + kSectionHeader > std::min<std::size_t>(h.headersSize, firstRaw) ||
      newHeader + kSectionHeader > base.size())
    return bad("no room for another section header in the image");
  // The gap must be free, or something else lives there.
  for (std::size_t i = 0; i < kSectionHeader; ++i)
    if (base[newHeader + i] != '\0') return bad("no room for another section header in the image");

  // The new section must still fit the 32-bit address space.
  const std::uint64_t vaWide = (endVa + h.sectionAlign - 1) / h.sectionAlign * h.sectionAlign;
  std::size_t payload = 0;
  for (const auto& blob : blobs) payload += blob.size();
  // Checked before writeTree, which casts blob offsets to 32 bits. The tree's own size is known
  // only afterwards, so the complete check follows it.
  if (vaWide + payload > UINT32_MAX) return bad("the image leaves no room for another section");
  std::uint32_t va = static_cast<std::uint32_t>(vaWide);
  std::string block = writeTree(types, va, blobs);
  if (std::uint64_t{va} + block.size() + h.sectionAlign > UINT32_MAX ||
      std::uint64_t{base.size()} + block.size() + 2 * std::uint64_t{h.fileAlign} > UINT32_MAX)
    return bad("the image leaves no room for another section");
  std::uint32_t rawPtr = alignUp(base.size(), h.fileAlign);
  std::uint32_t rawSize = alignUp(block.size(), h.fileAlign);

  std::string out = std::move(base);
  // Pads the file to the section's aligned start. Data that followed the last section is part of
  // base and stays in front of ours.
  out.resize(rawPtr, '\0');
  out += block;
  out.resize(std::size_t{rawPtr} + rawSize, '\0');
  std::size_t sh = newHeader;
  out.replace(sh, 8, std::string(".qvrsrc\0", 8));
  // The virtual size is the true length and the raw size the padded one: a block of 1000 bytes
  // with a file alignment of 512 gives 1000 and 1024.
  put32(out, sh + 8, static_cast<std::uint32_t>(block.size()));
  put32(out, sh + 12, va);
  put32(out, sh + 16, rawSize);
  put32(out, sh + 20, rawPtr);
  put32(out, sh + 36, 0x40000040u);  // initialised data, readable
  put16(out, coff + 2, static_cast<std::uint32_t>(nsec + 1));
  put32(out, opt + 56, alignUp(std::uint64_t{va} + block.size(), h.sectionAlign));  // SizeOfImage
  put32(out, opt + 64, 0);  // CheckSum: only drivers need one
  put32(out, dirsAt + 2 * 8, va);
  put32(out, dirsAt + 2 * 8 + 4, static_cast<std::uint32_t>(block.size()));
  // A malformed image can make the written tree read back otherwise than it was written: such
  // a launcher would show another icon than the operator's, so it is refused instead.
  if (!icon.empty()) {
    std::vector<IconImage> back = iconGroup(out);
    bool same = back.size() == icon.size();
    for (std::size_t i = 0; same && i < back.size(); ++i) same = back[i].data == icon[i].data;
    if (!same) return bad("resources cannot be read");
  }
  return {std::move(out), {}};
}

// Returns the images of the first icon group, in its first language. An empty result means either
// that there is no icon or that some part of it could not be read; a partial icon is not returned.
std::vector<IconImage> iconGroup(const std::string& image) {
  std::string error;
  auto h = readHeaders(image, error);
  Types types;
  if (!h || !readResources(image, *h, types)) return {};
  auto groups = types.find(Id{false, {}, kRtGroupIcon});
  auto icons = types.find(Id{false, {}, kRtIcon});
  if (groups == types.end() || groups->second.empty() || groups->second.begin()->second.empty() ||
      icons == types.end())
    return {};
  auto group = resourceData(image, *h, groups->second.begin()->second.begin()->second);
  if (!group || group->size() < 6) return {};
  Bytes g{*group};
  std::size_t n = g.u16(4);
  // The count comes from the resource itself, so the entries must fit in the data before any of
  // them is read.
  if (!g.has(6, 14 * n) || n > kMaxIconImages) return {};
  std::vector<IconImage> out;
  std::size_t total = 0;  // entries may all name one large image
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t e = 6 + 14 * i;
    IconImage img;
    img.width = static_cast<std::uint8_t>((*group)[e]);
    img.height = static_cast<std::uint8_t>((*group)[e + 1]);
    img.colors = static_cast<std::uint8_t>((*group)[e + 2]);
    img.planes = static_cast<std::uint16_t>(g.u16(e + 4));
    img.bitCount = static_cast<std::uint16_t>(g.u16(e + 6));
    // The last field of an entry is the number of an RT_ICON resource, which holds the pixels; the
    // group has only their description.
    auto entry = icons->second.find(Id{false, {}, g.u16(e + 12)});
    if (entry == icons->second.end() || entry->second.empty()) return {};
    auto data = resourceData(image, *h, entry->second.begin()->second);
    if (!data) return {};
    // Caps the copies at the size of the image, so 256 entries that all name one large icon cannot
    // multiply it in memory.
    total += data->size();
    if (total > image.size()) return {};
    img.data = std::move(*data);
    out.push_back(std::move(img));
  }
  return out;
}

}  // namespace qv::publish
