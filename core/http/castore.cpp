/*
 * Finds the certificate store by probing the file system: the two environment variables first,
 * then fixed paths under root, bundles before the hashed folder. The probes take an error_code, so
 * a missing or unreadable path counts as absent instead of throwing. systemCaStore keeps its first
 * answer, found or not, so later changes to the environment have no effect on it.
 */
#include "core/http/castore.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace qv::http {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links, as Debian's bundle is reached
}

// A folder OpenSSL can search: it holds at least one "<8 hex digits>.<n>" entry.
bool isHashedDir(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return false;
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    auto dot = n.find('.');
    // The first dot must sit at index 8 with something after it: "5ad8a5d6.0" goes on to the digit
    // check, while "README" has no dot and is skipped.
    if (dot != 8 || dot + 1 >= n.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < n.size() && ok; ++i)
      ok = i < 8 ? std::isxdigit(static_cast<unsigned char>(n[i])) != 0
                 : i == 8 || std::isdigit(static_cast<unsigned char>(n[i])) != 0;
    if (ok) return true;
  }
  return false;
}

}  // namespace

std::optional<CaStore> findCaStore(const fs::path& root, const EnvFunc& env) {
  CaStore s;
  if (std::string f = env("SSL_CERT_FILE"); !f.empty() && isFile(f)) s.file = f;
  if (std::string d = env("SSL_CERT_DIR"); !d.empty() && isHashedDir(d)) s.dir = d;
  // One usable variable is enough to skip the fixed paths; when both are usable, both are
  // returned.
  if (!s.file.empty() || !s.dir.empty()) return s;
  for (const char* f : {"etc/ssl/certs/ca-certificates.crt", "etc/pki/tls/certs/ca-bundle.crt",
                        "etc/ssl/ca-bundle.pem", "etc/ssl/cert.pem"})
    if (isFile(root / f)) return CaStore{(root / f).string(), ""};
  if (isHashedDir(root / "etc/ssl/certs")) return CaStore{"", (root / "etc/ssl/certs").string()};
  return std::nullopt;
}

const std::optional<CaStore>& systemCaStore() {
  static const std::optional<CaStore> s = findCaStore("/", [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  });
  return s;
}

const Error& errNoCaStore() {
  static const Error e = Error::keyed("err.no_ca_store");
  return e;
}

}  // namespace qv::http
