/*
 * Turns a 32-byte Ed25519 seed into the text of a key file and back, and stores such text on disk.
 * Reading takes a bounded piece of the file, parses it and then looks at the file's permissions.
 * Writing goes through an owner-only temporary file in the target directory, which gets its final
 * name only once its content is complete, so a failure on the way leaves no half-written key under
 * that name.
 */
#include "tools/qvpublish/keyfile.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/base64.h"
#include "core/crypto/ed25519.h"
#include "core/crypto/random.h"
#include "platform/fs.h"

namespace qv::publish {

namespace fs = std::filesystem;

namespace {

// A private key file is one short line; anything much longer is not one.
constexpr std::size_t kKeyFileLimit = 4096;

}  // namespace

std::string formatPrivateKey(std::string_view seed32) {
  return std::string(kPrivateKeyPrefix) + crypto::base64Encode(seed32) + "\n";
}

Result<std::string> parsePrivateKey(std::string_view text) {
  text = trimSpace(text);
  if (!text.starts_with(kPrivateKeyPrefix))
    return fail(Error::text("not a private key file: it must begin with " +
                            std::string(kPrivateKeyPrefix)));
  auto seed = crypto::base64Decode(text.substr(kPrivateKeyPrefix.size()));
  // Checks the decoded length, not the text length, so valid Base64 of 31 or 33 bytes is refused
  // as well.
  if (!seed || seed->size() != crypto::kEd25519KeySize)
    return fail(Error::text("broken private key: expected the Base64 of 32 bytes after " +
                            std::string(kPrivateKeyPrefix)));
  return std::move(*seed);
}

Result<std::string> readPrivateKey(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::text(pathUtf8(path) + ": cannot open the key file"));
  std::string text;
  // One byte more than the limit is asked for, so 4097 bytes read means the file is too long. Such
  // a file is parsed as empty text below and gets the "not a private key file" error.
  text.resize(kKeyFileLimit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto seed = parsePrivateKey(text.size() > kKeyFileLimit ? std::string_view{} : text);
  if (!seed) return fail(Error::text(pathUtf8(path) + ": " + seed.error().message()));
  std::error_code ec;
  auto perms = fs::status(path, ec).permissions();
  if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
    std::cerr << "qvpublish: warning: " << pathUtf8(path)
              << " can be read by other users; keep private keys at mode 0600\n";
  return seed;
}

Error writePrivateFile(const fs::path& path, std::string_view text, bool replace) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link also counts as an existing
  // file.
  if (!replace && fs::exists(fs::symlink_status(path, ec)))
    return Error::text(pathUtf8(path) + " already exists; use --force to replace it");
  // The random suffix keeps two runs from sharing a temporary name. The file lies beside its
  // target because rename and hard links work only within one filesystem.
  auto suffix = crypto::randomBytes(8);
  if (!suffix) return suffix.error();
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path tmp = dir / toPath("." + pathUtf8(path.filename()) + ".tmp-" + hexLower(*suffix));
  // The file is owner-only from its first moment, before any key byte is in it.
  if (Error e = platform::createEmpty(tmp, 0600)) return e;
  // Removes the temporary file on every return. After a rename the path is cleared, since that
  // name is gone; after a hard link it stays set, so the extra name is removed and only the target
  // remains.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      if (!p.empty()) fs::remove(p, ec);
    }
  } guard{tmp};
  // Sets the mode to exactly 0600, so that it does not depend on what creation left, still before
  // the key is written.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  if (ec) return platform::fileError("chmod", tmp, ec);
  if (Error e = platform::writeFileSynced(tmp, text)) return e;
  if (replace) {
    fs::rename(tmp, path, ec);
    if (ec) return platform::fileError("rename", path, ec);
    guard.p.clear();
    return {};
  }
  // A hard link never replaces an existing name, so a file that appeared meanwhile is kept.
  fs::create_hard_link(tmp, path, ec);
  if (ec == std::errc::file_exists)
    return Error::text(pathUtf8(path) + " already exists; use --force to replace it");
  if (ec) {
    // Filesystems without hard links: check, then rename.
    if (fs::exists(fs::symlink_status(path, ec)))
      return Error::text(pathUtf8(path) + " already exists; use --force to replace it");
    fs::rename(tmp, path, ec);
    if (ec) return platform::fileError("rename", path, ec);
    guard.p.clear();
  }
  return {};
}

}  // namespace qv::publish
