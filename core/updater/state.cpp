#include "core/updater/state.h"

#include <fstream>
#include <sstream>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "core/json/writer.h"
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

fs::path StateDir(const fs::path& dataDir, const fs::path& gameDir) {
  if (dataDir.empty()) return gameDir / ".launcher";
  std::error_code ec;
  fs::path abs = fs::absolute(gameDir, ec);
  if (ec) abs = gameDir;
  std::string clean = pathUtf8(abs.lexically_normal());
  while (clean.size() > 1 && (clean.back() == '/' || clean.back() == '\\')) clean.pop_back();
  std::string h = crypto::sha256Hex(toLower(clean));
  return dataDir / "games" / h.substr(0, 16);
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
