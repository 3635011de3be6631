#include "core/updater/state.h"

#include <fstream>
#include <map>
#include <sstream>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "core/json/writer.h"
#include "core/manifest/path.h"
#include "platform/fileinfo.h"
#include "platform/fs.h"

namespace qv::updater {

namespace {

// One read into a string of the file's size: a large folder's state is megabytes.
std::optional<std::string> readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  std::string out;
  if (!ec) {
    out.reserve(size + 16);  // and room for the padding decodeState adds
    out.resize_and_overwrite(size, [&](char* buf, std::size_t n) {
      in.read(buf, static_cast<std::streamsize>(n));
      return static_cast<std::size_t>(in.gcount());
    });
    if (in.bad()) return std::nullopt;
    if (out.size() < size) return out;  // shorter than it was: the text decides
  }
  // The rest, when the file grew or its size could not be told.
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out + std::move(ss).str();
}

// Decodes into s; false when the text is not a state document.
bool decodeInto(std::string data, state& s) {
  return decodeState(std::move(data), s);
}

}  // namespace

std::string encodeState(const state& s) {
  return json::write(s);
}

namespace {

// The game folder's absolute path, cleaned, without a trailing separator.
std::string cleanPath(const fs::path& gameDir) {
  std::error_code ec;
  fs::path abs = fs::absolute(gameDir, ec);
  if (ec) abs = gameDir;
  std::string clean = pathUtf8(abs.lexically_normal());
  while (clean.size() > 1 && (clean.back() == '/' || clean.back() == '\\')) clean.pop_back();
  return clean;
}

fs::path stateDirNamed(const fs::path& dataDir, std::string_view key) {
  return dataDir / "games" / crypto::sha256Hex(key).substr(0, 16);
}

// Whether the state describes this folder: most of the files it recorded (a sample of them)
// are there with the recorded size and time. A state of a folder spelled in other case was
// written for other files, whose times differ.
bool describes(const state& s, const fs::path& gameDir) {
  // Files are keyed lower-cased; the managed list keeps the spelling on disk.
  std::map<std::string, std::string_view> spelled;
  for (const auto& m : s.Managed) spelled.emplace(toLower(m), m);
  std::size_t seen = 0, match = 0;
  for (const auto& [key, f] : s.Files) {
    if (seen == 64) break;
    ++seen;
    auto it = spelled.find(key);
    std::string_view rel = it != spelled.end() ? it->second : std::string_view(key);
    if (!manifest::safePath(rel)) continue;
    std::error_code ec;
    platform::FileInfo info = platform::fileInfo(manifest::Join(gameDir, rel), ec);
    if (!ec && info.regular && info.size == f.Size && info.modNs == f.Mod) ++match;
  }
  return match > 0 && 2 * match >= seen;
}

// Another existing folder whose path differs from clean only in letter case.
bool otherSpellingExists(const std::string& clean) {
  fs::path at = fs::path(clean).root_path();
  for (const auto& part : fs::path(clean).relative_path()) {
    std::string want = toLower(part.string());
    std::size_t same = 0;
    std::error_code ec;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
      if (toLower(it->path().filename().string()) == want) ++same;
    if (same > 1) return true;
    at /= part;
    if (!fs::is_directory(at, ec)) return false;
  }
  return false;
}

// Earlier builds named every state after the lower-cased path, so folders differing only in
// case shared one. Where case matters, a folder takes that state over when the state describes
// it, or when no folder of another spelling exists that it could belong to.
void adoptCaseState(const fs::path& dataDir, const fs::path& gameDir, const fs::path& dir,
                    const std::string& clean) {
  fs::path old = stateDirNamed(dataDir, toLower(clean));
  std::error_code ec;
  if (old == dir || fs::exists(dir / "state.json", ec) || !fs::exists(old / "state.json", ec))
    return;
  if (!describes(loadState(old), gameDir) && otherSpellingExists(clean)) return;
  fs::create_directories(dir.parent_path(), ec);
  fs::rename(old, dir, ec);
}

}  // namespace

fs::path StateDir(const fs::path& dataDir, const fs::path& gameDir) {
  if (dataDir.empty()) return gameDir / ".launcher";
  std::string clean = cleanPath(gameDir);
  if (platform::ignoresCase(clean)) return stateDirNamed(dataDir, toLower(clean));
  // Where letter case tells folders apart, it tells their states apart too; the prefix keeps
  // an all-lower-case path off the shared name of earlier builds.
  return stateDirNamed(dataDir, "exact:" + clean);
}

state loadState(const fs::path& folder) {
  state s;
  auto data = readWhole(folder / "state.json");
  if (!data || !decodeInto(std::move(*data), s)) {
    s = state{};
    if (auto bak = readWhole(folder / "state.json.bak")) decodeInto(std::move(*bak), s);
  }
  return s;
}

state loadStateFor(const fs::path& dataDir, const fs::path& gameDir, std::string_view id) {
  fs::path dir = StateDir(dataDir, gameDir);
  fs::path legacyDir = gameDir / ".launcher";
  std::error_code ec;
  if (!dataDir.empty()) adoptCaseState(dataDir, gameDir, dir, cleanPath(gameDir));
  if (!dataDir.empty() && !fs::exists(dir / "state.json", ec)) {
    state legacy = loadState(legacyDir);
    bool qualifies =
        (legacy.ID.empty() || legacy.ID == id) && (!legacy.Files.empty() || !legacy.ID.empty());
    if (qualifies) {
      std::string enc = encodeState(legacy);
      fs::create_directories(dir, ec);
      if (!ec && !writeAtomic(dir / "state.json", enc)) {
        for (const char* name : {"state.json", "state.json.bak", "state.json.tmp"})
          fs::remove(legacyDir / name, ec);
        fs::remove_all(legacyDir / "lists", ec);
        fs::remove(legacyDir / "tmp", ec);  // only when empty
        if (!fs::remove(legacyDir, ec) || ec) platform::hide(legacyDir);
      }
    }
  }
  return loadState(dir);
}

Error saveStateFile(const fs::path& folder, const std::string& encoded) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return platform::fileError("mkdir", folder, ec);
  if (fs::exists(folder / "state.json", ec))
    copyFile(folder / "state.json", folder / "state.json.bak");
  return writeAtomic(folder / "state.json", encoded);
}

Error writeAtomic(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".tmp";
  Error err = platform::writeFileSynced(tmp, data);
  std::error_code ec;
  if (!err) {
    ec = platform::renameReplace(tmp, path);
    if (ec) err = platform::fileError("rename", tmp, ec);
  }
  if (err) fs::remove(tmp, ec);
  return err;
}

Error copyFile(const fs::path& from, const fs::path& to) {
  auto data = readWhole(from);
  if (!data) return platform::fileError("open", from, std::make_error_code(std::errc::io_error));
  return writeAtomic(to, *data);
}

bool HasState(const fs::path& dataDir, const fs::path& gameDir, std::string_view id) {
  state s = loadStateFor(dataDir, gameDir, id);
  return !s.ID.empty() || !s.Files.empty() || !s.Managed.empty();
}

std::pair<std::string, bool> Ready(const fs::path& dataDir, const fs::path& gameDir,
                                   std::string_view id) {
  state s = loadStateFor(dataDir, gameDir, id);
  return {s.Version, s.Complete && (s.ID.empty() || s.ID == id)};
}

std::string StateMode(const fs::path& dataDir, const fs::path& gameDir, std::string_view id) {
  return loadStateFor(dataDir, gameDir, id).Mode;
}

Error prepareFolder(const fs::path& gameDir) {
  auto noWrite = [&] { return Error::keyed("err.no_write", {"dir", pathUtf8(gameDir)}); };
  std::error_code ec;
  fs::create_directories(gameDir, ec);
  if (ec) return noWrite();
  fs::path probe = gameDir / ".qvwrite-probe";
  // A probe left by a crash goes first; removing a link removes the link, never its target.
  fs::remove(probe, ec);
  if (platform::createEmpty(probe, 0644)) return noWrite();
  fs::remove(probe, ec);
  return {};
}

fs::path tmpDirOf(const fs::path& gameDir) {
  return gameDir / ".launcher" / "tmp";
}

void dropTmpOf(const fs::path& gameDir) {
  std::error_code ec;
  fs::remove_all(tmpDirOf(gameDir), ec);
  fs::remove(gameDir / ".launcher", ec);  // only when empty
}

}  // namespace qv::updater
