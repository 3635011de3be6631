#pragma once

// Reading JSON text into a Value tree on RapidJSON's SAX parser.

#include <cstddef>
#include <expected>
#include <optional>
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

// A text as RapidJSON decoded it, made valid UTF-8. RapidJSON decodes an escaped surrogate
// without its partner ("\udc00") into the three bytes of that code point, which no UTF-8 reader
// accepts; each becomes U+FFFD, as a lone surrogate does in other JSON readers. Readers on
// RapidJSON's events pass every decoded string through this.
std::string decodedText(const char* s, std::size_t n);

// Parses exactly one JSON value (white space around it allowed). Strings must be valid UTF-8.
std::expected<Value, SyntaxError> parse(std::string_view data);

// Parses the first JSON value of data (white space before it allowed) and looks no further.
std::expected<Value, SyntaxError> parseFirst(std::string_view data);

// Follows the structure of a JSON text as it arrives, to tell where its first value ends without
// parsing it: brackets outside strings, strings with their escapes, and a top-level number or
// literal ending at the first byte that cannot continue it (or at the end of the input, which
// the caller knows). Validity is left to the parser.
class FirstValueEnd {
 public:
  // Consumes the next bytes; the offset just after the first value once it has ended.
  std::optional<std::size_t> feed(std::string_view chunk);

 private:
  std::size_t pos_ = 0;
  std::optional<std::size_t> end_;
  int depth_ = 0;
  bool started_ = false, inString_ = false, escape_ = false, scalar_ = false;
};

}  // namespace qv::json
