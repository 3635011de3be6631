#pragma once

// A GInputStream over an answer's read function, so a large file of the page (a background
// video) is read piece by piece as WebKit asks for it, never held whole in memory.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/error.h"

namespace qv::shell::gtk {

using ReadFn = std::function<Result<std::string>(std::uint64_t offset, std::size_t n)>;

// A new stream of `length` bytes; read may be empty when length is 0.
GInputStream* bodyStreamNew(ReadFn read, std::uint64_t length);

}  // namespace qv::shell::gtk
