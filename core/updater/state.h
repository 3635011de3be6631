#pragma once

// The install state of one game folder: what the engine verified and installed there, stored
// per user (data folder/games/H/state.json) and replaced atomically with one kept generation.
// These functions need no Updater; the Updater's saveState/saveIfDirty use saveStateFile.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/json/bind.h"

namespace qv::updater {

namespace fs = std::filesystem;

struct fileState {
  std::int64_t Size = 0;
  std::int64_t Mod = 0;  // Unix nanoseconds
  std::string Hash;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("s", s.Size);
    f("m", s.Mod);
    f("h", s.Hash);
  }
  bool operator==(const fileState&) const = default;
};

struct state {
  std::string ID;
  std::int64_t Seq = 0;
  std::map<std::string, fileState> Files;  // key: list path, lower-cased
  std::vector<std::string> Managed;        // spelled as in the list
  std::string Version;
  bool Complete = false;
  std::map<std::string, std::int64_t> Fetches;
  std::string Mode;  // "patch" or empty
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("id", s.ID, json::OmitEmpty);
    f("seq", s.Seq, json::OmitEmpty);
    f("files", s.Files);
    f("managed", s.Managed);
    f("version", s.Version, json::OmitEmpty);
    f("complete", s.Complete);
    f("fetches", s.Fetches, json::OmitEmpty);
    f("mode", s.Mode, json::OmitEmpty);
  }
};

std::string encodeState(const state& s);
// Decodes state.json's text into s as the lenient binder would (core/json/bind.h); false for
// text that is not JSON (s then unchanged) or a value of the wrong kind (the rest bound).
bool decodeState(std::string data, state& s);

// The folder's state folder in the data folder (data/games/<16 hex digits of a hash of its
// path>): folders that are one folder share it, distinct folders never do. The path is
// lower-cased where the file system ignores case. Without a data folder: game/.launcher.
fs::path StateDir(const fs::path& dataDir, const fs::path& gameDir);

// Never fails: a broken state.json falls back to state.json.bak, then to an empty state.
state loadState(const fs::path& folder);
// The folder's state after moving a legacy state (game/.launcher) of this server into the data
// folder; the legacy files go only once the new file is written. Where case matters, a state
// that earlier builds kept under the lower-cased path is taken over when it is this folder's.
state loadStateFor(const fs::path& dataDir, const fs::path& gameDir, std::string_view id);

// Writes state.json in the folder (created with parents), keeping the previous one as .bak.
Error saveStateFile(const fs::path& folder, const std::string& encoded);

// Replaces path's content all at once: path.tmp written, flushed to disk, renamed over path.
Error writeAtomic(const fs::path& path, std::string_view data);
Error copyFile(const fs::path& from, const fs::path& to);

bool HasState(const fs::path& dataDir, const fs::path& gameDir, std::string_view id);
// The last completed version, and whether the folder is complete for this server.
std::pair<std::string, bool> Ready(const fs::path& dataDir, const fs::path& gameDir,
                                   std::string_view id);
std::string StateMode(const fs::path& dataDir, const fs::path& gameDir, std::string_view id);

// The game folder exists and a file can be created in it ("err.no_write" otherwise).
Error prepareFolder(const fs::path& gameDir);
fs::path tmpDirOf(const fs::path& gameDir);
// Deletes the temporary downloads and then .launcher when it is empty; errors ignored.
void dropTmpOf(const fs::path& gameDir);

}  // namespace qv::updater
