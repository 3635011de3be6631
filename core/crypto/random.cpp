/*
 * Fills a string with random bytes in chunks that fit an int; if a chunk fails, the caller gets
 * OpenSSL's error and no partial output. Zero bytes succeeds without calling OpenSSL.
 */
#include "core/crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/crypto/ossl.h"

namespace qv::crypto {

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // RAND_bytes takes an int count.
  for (std::size_t done = 0; done < n;) {
    int chunk = static_cast<int>(std::min<std::size_t>(n - done, INT_MAX));
    if (RAND_bytes(p + done, chunk) != 1) return fail(detail::lastError("random bytes"));
    done += static_cast<std::size_t>(chunk);
  }
  return out;
}

}  // namespace qv::crypto
