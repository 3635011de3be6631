#pragma once

// What the engine remembers about a server between runs (memory.json and the last trusted
// pointer document, pointer.json, both in the data folder) and where file lists are cached.
// The pointer and list fetches themselves are members of Updater (updater.h).
//
// Every function here may be called from any thread; concurrent writers each replace whole
// files, so a reader sees the old or the new document, never a mix.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/bind.h"
#include "core/manifest/body.h"

namespace qv::updater {

namespace fs = std::filesystem;

// memory.json: the highest release sequence trusted so far and the mirrors the last trusted
// pointer published.
struct memory {
  std::int64_t Seq = 0;
  std::vector<std::string> Mirrors;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("seq", s.Seq);
    f("mirrors", s.Mirrors, json::OmitEmpty);
  }
};

// The memory of a data folder; sequence 0 and no mirrors when the folder is empty or the file
// is missing or unreadable.
memory loadMemoryFrom(const fs::path& dataDir);

// Writes memory.json and pointer.json (the raw document as received) into the data folder,
// which is created when missing. The stored sequence never decreases: the larger of the stored
// one and seq is kept. Nothing is written for an empty folder; failures are ignored, because a
// lost memory only costs the protection against stale mirrors until the next run.
void saveMemoryTo(const fs::path& dataDir, std::int64_t seq,
                  const std::vector<std::string>& mirrors, std::string_view raw);

// The bytes of the last trusted pointer document; empty when it cannot be read.
std::string SavedPointer(const fs::path& dataDir);

// The list cache: dataDir/lists, or gameDir/.launcher/lists without a data folder.
fs::path listCacheDir(const fs::path& dataDir, const fs::path& gameDir);

// The cache file of a list: its hash and ".json".
fs::path listCacheFile(const fs::path& cacheDir, std::string_view hash);

// Deletes every cached list that body does not name (its full list and its patch list), so the
// cache holds no more than one release's lists. Errors are ignored.
void tidyListCache(const fs::path& cacheDir, const manifest::Body& body);

}  // namespace qv::updater
