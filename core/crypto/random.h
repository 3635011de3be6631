#pragma once

#include <cstddef>
#include <string>

#include "core/base/error.h"

namespace qv::crypto {

// n bytes from the operating system's cryptographic random source (through OpenSSL).
Result<std::string> randomBytes(std::size_t n);

}  // namespace qv::crypto
