#pragma once

// Internal to core/crypto: owners for OpenSSL handles and its error queue as an Error.

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace qv::crypto::detail {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The oldest queued OpenSSL error with what was being done; the queue is emptied so a later
// failure on this thread is not blamed on this one.
inline Error lastError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return Error::text(std::move(text));
}

inline const unsigned char* bytes(std::string_view s) {
  // OpenSSL wants a real pointer even for zero bytes.
  static const unsigned char empty = 0;
  return s.empty() ? &empty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace qv::crypto::detail
