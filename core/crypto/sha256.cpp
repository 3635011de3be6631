#include "core/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "core/base/strings.h"

namespace qv::crypto {

namespace {

// Only allocation failure makes these calls fail; there is nothing sensible to go on with.
void must(int ok, const char* what) {
  if (ok == 1) return;
  std::fprintf(stderr, "sha256: %s failed\n", what);
  std::abort();
}

// Fetched once instead of on every init; lives for the whole process.
const EVP_MD* sha256Md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  must(md != nullptr, "fetch");
  return md;
}

}  // namespace

void Sha256::CtxFree::operator()(evp_md_ctx_st* p) const {
  EVP_MD_CTX_free(p);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  must(ctx_ != nullptr, "context");
  reset();
}

void Sha256::reset() {
  must(EVP_DigestInit_ex(ctx_.get(), sha256Md(), nullptr), "init");
}

void Sha256::update(std::string_view data) {
  update(data.data(), data.size());
}

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0) return;
  must(EVP_DigestUpdate(ctx_.get(), data, size), "update");
}

std::string Sha256::finish() {
  std::string out(kSha256Size, '\0');
  unsigned int n = 0;
  must(EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &n), "final");
  reset();
  return out;
}

std::string Sha256::hexDigest() {
  return hexLower(finish());
}

std::string sha256(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

std::string sha256Hex(std::string_view data) {
  return hexLower(sha256(data));
}

}  // namespace qv::crypto
