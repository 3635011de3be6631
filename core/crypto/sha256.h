#pragma once

// SHA-256 on OpenSSL (uses the CPU's SHA extensions where present).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace qv::crypto {

constexpr std::size_t kSha256Size = 32;

// Streaming hasher. One object per thread; a moved-from object may only be destroyed or
// assigned to.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  void update(const void* data, std::size_t size);

  // The 32-byte digest of everything fed since construction or the last finish; the hasher
  // then starts over empty.
  std::string finish();
  // finish() as 64 lower-case hex digits.
  std::string hexDigest();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* p) const;
  };
  void reset();
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

std::string sha256(std::string_view data);     // 32 raw bytes
std::string sha256Hex(std::string_view data);  // 64 lower-case hex digits

}  // namespace qv::crypto
