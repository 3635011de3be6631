#pragma once

// The launch counter: one small anonymous ping (an installation number, the build and the
// launcher's id) posted to the operator's statistics address. Stateless; any thread may send.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/http/transport.h"

namespace qv::stats {

inline const Error errBadPing = Error::msg("неверные данные запуска");

// An http or https address (scheme in any case) with a host, no white space anywhere.
bool ValidBase(std::string_view url);

struct Ping {
  std::string ID;  // 32 lower-case hex digits
  std::int64_t Build = 0;
  std::string Launcher;

  // errBadPing unless every field has its form.
  Error Validate() const;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("i", s.ID);
    f("b", s.Build);
    f("l", s.Launcher);
  }
};

// Posts one ping to base + "/ping" (trailing slashes of base dropped). A 2xx answer is success.
// The request ends when stop is triggered or at deadline (zero: none).
Error Report(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
             const http::Client& client, std::string_view base, const std::string& id,
             std::int64_t build, const std::string& launcher);

}  // namespace qv::stats
