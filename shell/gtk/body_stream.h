#pragma once

// A GInputStream over an answer's read function, so a large file of the page (a background
// video) is read piece by piece as WebKit asks for it, never held whole in memory.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qv::shell::gtk {

// Puts up to n bytes at offset into out; false with the reason in out (SchemeAnswer::read).
using ReadFn = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

// A new stream of `length` bytes; read may be empty when length is 0.
GInputStream* bodyStreamNew(ReadFn read, std::uint64_t length);

}  // namespace qv::shell::gtk
