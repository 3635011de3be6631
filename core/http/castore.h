#pragma once

// Where the system keeps the certificates that HTTPS trusts. The Linux release links OpenSSL
// statically, and OpenSSL's own default folder is the build machine's, which other families
// lay out differently; so the transport names the store itself on every Linux build. Windows
// asks the system's store (Schannel) and needs none of this.

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/http/proxy.h"

namespace qv::http {

struct CaStore {
  std::string file;  // a bundle of PEM certificates, or ""
  std::string dir;   // a folder of hashed certificate files (c_rehash), or ""
};

// SSL_CERT_FILE and SSL_CERT_DIR when they name what exists, else the first of the well-known
// places under root ("/" but in tests): the bundles of Debian, Ubuntu, Arch and SteamOS; Fedora
// and RHEL; openSUSE; /etc/ssl/cert.pem; then the /etc/ssl/certs folder when it holds hashed
// certificates. nullopt when there is none.
std::optional<CaStore> findCaStore(const std::filesystem::path& root, const EnvFunc& env);

// findCaStore("/") with the process's environment, looked up once.
const std::optional<CaStore>& systemCaStore();

// "err.no_ca_store": an https address with no certificate store on the system. Not a network
// failure: trying again cannot help.
const Error& errNoCaStore();

}  // namespace qv::http
