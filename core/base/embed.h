#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

// A file compiled into the executable (see qv_embed in cmake/qv.cmake).
struct EmbeddedFile {
  const char* name;  // path relative to the module folder, "/"-separated
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace qv
