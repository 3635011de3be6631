#pragma once

// Reading JSON text into a Value tree on RapidJSON's SAX parser.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace qv::json {

// What kind of syntax error stopped the reader.
enum class SyntaxKind {
  Eof,     // the input ends before the JSON is complete
  Comma,   // after a member value or list element: neither "," nor the closing bracket
  Name,    // where a member name is expected, something else (such as "}" after ",")
  Colon,   // after a member name, something other than ":"
  String,  // a control character inside a quoted text
  Value,   // where a value is expected, a character that cannot begin one
  Other,   // anything else: bad escape, bad number, text after the value, too deep, bad UTF-8
};

struct SyntaxError {
  SyntaxKind kind = SyntaxKind::Other;
  std::size_t offset = 0;  // just after the offending byte; the input length for Eof
  std::string detail;      // the parser's own words, for logs and tools

  Error toError() const;  // a plain error with the detail and offset
};

constexpr std::size_t kMaxDepth = 512;

// Parses exactly one JSON value (white space around it allowed). Strings must be valid UTF-8.
std::expected<Value, SyntaxError> parse(std::string_view data);

}  // namespace qv::json
