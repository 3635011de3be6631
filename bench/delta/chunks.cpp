// What the chunk size would trade on an update: both versions of each large file are cut with
// the format's chunker at several averages (minimum a quarter, maximum four times the average,
// the same normalisation and gear table), and the new version's chunks that the old one lacks
// give the bytes a launcher would fetch (zstd level 9 where that is smaller, as the publisher
// stores them), the requests, and the index it fetches first.
//
//   bench_delta_chunks OLD NEW FILE...   (FILE relative to both folders)
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/manifest/chunk.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// CutPoint with the average 1 << bits.
std::size_t cutPoint(std::string_view d, int bits) {
  const std::size_t avg = std::size_t{1} << bits, mn = avg / 4, mx = avg * 4;
  const std::uint64_t small = ~0ull << (64 - (bits + 2)), large = ~0ull << (64 - (bits - 2));
  const auto& gear = qv::manifest::GearTable();
  const std::size_t n = d.size();
  if (n <= mn) return n;
  const std::size_t normal = std::min(n, avg), end = std::min(n, mx);
  std::uint64_t h = 0;
  std::size_t i = mn;
  for (; i < normal; ++i) {
    h = (h << 1) + gear[static_cast<unsigned char>(d[i])];
    if (!(h & small)) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + gear[static_cast<unsigned char>(d[i])];
    if (!(h & large)) return i + 1;
  }
  return end;
}

std::vector<std::string_view> cut(std::string_view d, int bits) {
  std::vector<std::string_view> out;
  while (!d.empty()) {
    const std::size_t n = cutPoint(d, bits);
    out.push_back(d.substr(0, n));
    d.remove_prefix(n);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: bench_delta_chunks OLD NEW FILE...\n";
    return 2;
  }
  static_assert(qv::manifest::kChunkAvg == 1u << 17);
  ZSTD_CCtx* z = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, 9);
  std::string out(ZSTD_compressBound(4u << 20), '\0');
  std::printf(
      "| average | new chunks (requests) | fetched MiB | of which indexes KiB | whole MiB |\n");
  std::printf("| --- | --- | --- | --- | --- |\n");
  for (int bits : {14, 15, 16, 17}) {
    std::int64_t requests = 0, bytes = 0, index = 0, whole = 0;
    for (int i = 3; i < argc; ++i) {
      const std::string a = readAll(fs::path(argv[1]) / argv[i]);
      const std::string b = readAll(fs::path(argv[2]) / argv[i]);
      whole += static_cast<std::int64_t>(b.size());
      std::unordered_set<std::string_view> have;
      for (auto c : cut(a, bits)) have.insert(c);
      const auto chunks = cut(b, bits);
      index += 32 + 40 * static_cast<std::int64_t>(chunks.size());
      for (auto c : chunks) {
        if (!have.insert(c).second) continue;
        ++requests;
        const std::size_t n = ZSTD_compress2(z, out.data(), out.size(), c.data(), c.size());
        bytes += static_cast<std::int64_t>(ZSTD_isError(n) || n >= c.size() ? c.size() : n);
      }
    }
    std::printf("| %d KiB%s | %lld | %.2f | %.1f | %.1f |\n", 1 << (bits - 10),
                bits == 17 ? " (the format's)" : "", static_cast<long long>(requests),
                static_cast<double>(bytes + index) / 1048576.0, static_cast<double>(index) / 1024.0,
                static_cast<double>(whole) / 1048576.0);
  }
  ZSTD_freeCCtx(z);
  return 0;
}
