// Two versions of a game folder whose large files are archives patched the way game patches
// change them: entries replaced in place, entries removed and inserted near the front so that
// every later byte shifts, one entry grown, entries appended, and the directory at the end
// rewritten. Prints the bytes that really changed (the new entries' content, the new directory
// and the changed small files): the floor any delta transfer is held against.
//
// --shape scattered: two 40 MB archives instead, one with twenty 32 KiB edits scattered over it
// and 2 MiB appended, the other with five 4 KiB insertions and a 100 KiB cut (--mb is ignored).
//
//   bench_delta_gen OLD NEW [--mb M] [--seed S] [--shape archives|scattered]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

struct Entry {
  std::string name;
  uint64_t content;  // seeds the bytes: equal ids give equal bytes in both versions
  uint64_t size;
};

// Most entries of a game archive are already compressed (textures, sounds): noise. Some are
// text-like (scripts, tables): words from a small vocabulary, which compress well.
void writeContent(std::ostream& out, const Entry& e) {
  Rng r{e.content * 0x2545f4914f6cdd1dULL + 7};
  const bool text = e.content % 10 < 3;
  static const char* words[] = {"spawn", "quest", "npc", "drop",  "rate",   "zone",  "item",
                                "level", "skill", "map", "guild", "castle", "siege", "mob"};
  std::string buf;
  buf.reserve(1 << 16);
  uint64_t left = e.size;
  while (left) {
    buf.clear();
    while (buf.size() < (1 << 16) - 16) {
      if (text) {
        buf += words[r.below(14)];
        buf += r.below(8) ? ' ' : '\n';
        if (r.below(4) == 0) buf += std::to_string(r.below(100000));
      } else {
        uint64_t v = r.next();
        buf.append(reinterpret_cast<const char*>(&v), 8);
      }
    }
    uint64_t n = std::min<uint64_t>(left, buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// "PAK1", the entries back to back, then the directory (name, offset, size per entry) and a
// footer with the directory's offset and the entry count.
uint64_t writeArchive(const fs::path& path, const std::vector<Entry>& entries) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("PAK1", 4);
  uint64_t offset = 4;
  std::string dir;
  for (const auto& e : entries) {
    writeContent(out, e);
    dir += e.name + '\0';
    dir.append(reinterpret_cast<const char*>(&offset), 8);
    dir.append(reinterpret_cast<const char*>(&e.size), 8);
    offset += e.size;
  }
  out.write(dir.data(), static_cast<std::streamsize>(dir.size()));
  uint64_t count = entries.size();
  out.write(reinterpret_cast<const char*>(&offset), 8);
  out.write(reinterpret_cast<const char*>(&count), 8);
  return dir.size() + 16;
}

uint64_t entrySize(Rng& r) {
  // 16 KiB to 2 MiB, spread evenly over the powers of two between.
  int shift = 14 + static_cast<int>(r.below(7));
  return (1ULL << shift) + r.below(1ULL << shift);
}

uint64_t nextId = 1;

std::vector<Entry> makeEntries(Rng& r, const std::string& prefix, uint64_t bytes) {
  std::vector<Entry> v;
  uint64_t total = 0;
  while (total < bytes) {
    Entry e{prefix + std::to_string(v.size()), nextId++, entrySize(r)};
    total += e.size;
    v.push_back(e);
  }
  return v;
}

// The patch: returns the new entries' bytes.
uint64_t patch(Rng& r, std::vector<Entry>& v, const std::string& prefix) {
  uint64_t changed = 0;
  auto fresh = [&](uint64_t size) {
    Entry e{prefix + "new" + std::to_string(nextId), nextId++, size};
    changed += size;
    return e;
  };
  // Four entries replaced in place with the same size.
  for (int i = 0; i < 4; ++i) {
    auto& e = v[v.size() / 5 + r.below(v.size() * 3 / 5)];
    e.content = nextId++;
    changed += e.size;
  }
  // One entry in the middle grows by a half.
  {
    auto& e = v[v.size() / 2];
    e.content = nextId++;
    e.size += e.size / 2;
    changed += e.size;
  }
  // Near the front: two entries removed, three inserted, so everything after shifts.
  v.erase(v.begin() + static_cast<long>(v.size() / 10));
  v.erase(v.begin() + static_cast<long>(v.size() / 20));
  for (int i = 0; i < 3; ++i)
    v.insert(v.begin() + static_cast<long>(v.size() / 30 + i), fresh(entrySize(r)));
  // Two entries appended.
  for (int i = 0; i < 2; ++i) v.push_back(fresh(entrySize(r)));
  return changed;
}

void writeSmall(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The content of entries back to back, without a directory: a stand-in for an archive whose
// bytes are edited in place.
std::string bytesOf(Rng& r, uint64_t size) {
  std::ostringstream out;
  uint64_t total = 0;
  while (total < size) {
    Entry e{"", nextId++, std::min(entrySize(r), size - total)};
    writeContent(out, e);
    total += e.size;
  }
  return out.str();
}

// Twenty scattered 32 KiB edits and 2 MiB appended in one archive, five 4 KiB insertions and a
// 100 KiB cut in the other. Returns the floor.
uint64_t scattered(Rng& r, const fs::path& oldDir, const fs::path& newDir) {
  const uint64_t size = 40ULL << 20;
  uint64_t floor = 0;
  std::string a = bytesOf(r, size), b = bytesOf(r, size);
  writeBytes(oldDir / "data/textures.pak", a);
  writeBytes(oldDir / "data/maps.pak", b);
  for (int i = 0; i < 20; ++i) {
    const std::string edit = bytesOf(r, 32 << 10);
    a.replace(r.below(a.size() - edit.size()), edit.size(), edit);
    floor += edit.size();
  }
  const std::string tail = bytesOf(r, 2 << 20);
  a += tail;
  floor += tail.size();
  for (int i = 0; i < 5; ++i) {
    const std::string ins = bytesOf(r, 4 << 10);
    b.insert(r.below(b.size()), ins);
    floor += ins.size();
  }
  b.erase(r.below(b.size() - (100 << 10)), 100 << 10);
  writeBytes(newDir / "data/textures.pak", a);
  writeBytes(newDir / "data/maps.pak", b);
  return floor;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_delta_gen OLD NEW [--mb M] [--seed S]\n";
    return 2;
  }
  fs::path oldDir = argv[1], newDir = argv[2];
  uint64_t mb = 400, seed = 1;
  std::string shape = "archives";
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mb")
      mb = std::stoull(argv[i + 1]);
    else if (a == "--seed")
      seed = std::stoull(argv[i + 1]);
    else if (a == "--shape")
      shape = argv[i + 1];
  }
  Rng r{seed};
  if (shape != "archives" && shape != "scattered") {
    std::cerr << "bench_delta_gen: --shape takes archives or scattered\n";
    return 2;
  }
  struct Pak {
    std::string name;
    double share;
    bool patched;
  };
  // Textures and maps change; the sound pack does not.
  const Pak paks[] = {{"data/textures.pak", 0.5, true},
                      {"data/maps.pak", 0.35, true},
                      {"data/sounds.pak", 0.15, false}};
  uint64_t floor = 0, oldBytes = 0, newBytes = 0;
  if (shape == "scattered") {
    floor = scattered(r, oldDir, newDir);
    for (const char* pak : {"data/textures.pak", "data/maps.pak"}) {
      oldBytes += fs::file_size(oldDir / pak);
      newBytes += fs::file_size(newDir / pak);
    }
  }
  for (const auto& p : paks) {
    if (shape == "scattered") break;
    auto entries =
        makeEntries(r, p.name.substr(5, 3), static_cast<uint64_t>(mb * p.share * 1048576));
    oldBytes += writeArchive(oldDir / p.name, entries);
    for (auto& e : entries) oldBytes += e.size;
    if (p.patched) floor += patch(r, entries, p.name.substr(5, 3));
    uint64_t dir = writeArchive(newDir / p.name, entries);
    newBytes += dir;
    for (auto& e : entries) newBytes += e.size;
    if (p.patched) floor += dir;
  }
  writeSmall(oldDir / "system/qv.exe", "#!/bin/sh\necho client 1\n");
  writeSmall(newDir / "system/qv.exe", "#!/bin/sh\necho client 2\n");
  floor += 24;
  for (int i = 0; i < 20; ++i) {
    std::string t = "settings table " + std::to_string(i) + "\n";
    writeSmall(oldDir / ("data/cfg" + std::to_string(i) + ".txt"), t);
    writeSmall(newDir / ("data/cfg" + std::to_string(i) + ".txt"), t);
  }
  std::printf("old %llu\nnew %llu\nfloor %llu\n", static_cast<unsigned long long>(oldBytes),
              static_cast<unsigned long long>(newBytes), static_cast<unsigned long long>(floor));
  return 0;
}
