#pragma once

// What an update has to do in a game folder: the files to download and delete, what that costs
// on the wire and on disk, and the warnings the update run shows. Made by Updater::Plan, carried
// out by Updater::Apply (updater.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/manifest/body.h"
#include "core/manifest/chunk.h"
#include "core/manifest/list.h"

namespace qv::updater {

// A large file rebuilt from chunks: those its present version holds are read from it, the
// others fetched (chunked.cpp).
struct chunkWork {
  manifest::ChunkIndex index;      // of the new content
  std::vector<std::int64_t> from;  // per chunk: its offset in the present file, or -1: new
  // Positions of the distinct new chunks to fetch (those an interrupted run already put in the
  // file being built are not).
  std::vector<std::uint32_t> fetch;
  std::int64_t bytes = 0;  // their stored sizes: what the wire carries
};

struct Plan {
  manifest::Body Body;                       // the release
  manifest::List List;                       // the list planned against (full or patch)
  std::vector<manifest::File> Download;      // sorted by Path, byte order
  std::vector<std::string> Delete;           // relative paths, in the order found
  std::int64_t Bytes = 0;                    // on the wire (compressed where the object is)
  std::int64_t DiskBytes = 0;                // plain sizes of Download
  std::int64_t NeedBytes = 0;                // free space the apply needs
  int Replace = 0;                           // files of Download that exist and are overwritten
  bool Foreign = false;                      // another server's folder, or files never verified
  std::vector<std::string> Suspicious;       // fetched 3 or more times before
  std::vector<std::string> owed;             // kept managed: the full list was unavailable
  std::map<std::string, chunkWork> Chunked;  // files of Download rebuilt from chunks, by path

  bool Empty() const { return Download.empty() && Delete.empty(); }
};

// Room for one file's partial download and its decompressed copy, plus this margin.
constexpr std::int64_t kNeedMargin = 256ll << 20;
// Hashing: files from this size on have their own queue.
constexpr std::int64_t kLargeHash = 8ll << 20;
// Chunks of one file fetched at once.
constexpr int kChunkStreams = 4;
// Downloading: objects from this transfer size on go to the large-file workers.
constexpr std::int64_t kLargeTransfer = 256ll << 10;

// rel lies in one of the skipped folders ("/"-separated, relative, any letter case).
bool SkipPath(std::string_view rel, const std::vector<std::string>& skip);

// The volume holding path is a rotating disk, or cannot be asked. Asked once per volume for the
// life of the process.
bool IsHDD(const std::filesystem::path& path);

// The game runs: a program (".exe" or ".bin") in the folder of the game executable (relative to
// root) is running. False for an empty gameExe.
bool GameRunning(const std::filesystem::path& root, const std::string& gameExe);

// Another process holds the file so that it cannot be replaced now; never on Linux.
bool locked(const std::filesystem::path& path);

// Deletes a file even when it is read-only; a file that is already gone counts as deleted.
Error removeFile(const std::filesystem::path& path);

}  // namespace qv::updater
