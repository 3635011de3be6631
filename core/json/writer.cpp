/*
 * Builds JSON text in one string, from single Writer calls or from a whole Value tree through
 * jsonWrite. Each value method first calls beforeValue, which places commas and line breaks from
 * the top entry of stack_, so callers never write separators. For a member, key does that work and
 * sets afterKey_ so that the value following it adds nothing. Begin and end calls must pair up,
 * and each key must be followed by one value.
 */
#include "core/json/writer.h"

#include <charconv>
#include <cmath>

#include "core/base/strings.h"

namespace qv::json {

void appendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t at = i;
      char32_t r = decodeRune(s, i);
      // decodeRune moves i past what it read. A real U+FFFD takes three bytes and is copied as it
      // stands; the same result with another width marks invalid input, which is escaped.
      if (r == 0xFFFD && i - at != 3)
        out += "\\ufffd";
      else if (r == 0x2028)
        out += "\\u2028";
      else if (r == 0x2029)
        out += "\\u2029";
      else
        out.append(s.substr(at, i - at));
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Writer::newline() {
  if (indent_ <= 0) return;
  out_ += '\n';
  // The indent follows the number of open containers: with an indent of 2, members of the
  // outermost object get two spaces.
  out_.append(stack_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  newline();
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true});
}

// Closes either kind of container, taking the bracket from the Level. The pop comes before newline
// so that the bracket lines up with the line that opened it; an empty container stays as {} or [].
void Writer::endObject() {
  bool empty = stack_.back().empty;
  bool object = stack_.back().object;
  stack_.pop_back();
  if (!empty) newline();
  out_ += object ? '}' : ']';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false});
}

void Writer::endArray() {
  endObject();
}

// Valid only while an object is open, since it reads the top of stack_.
void Writer::key(std::string_view name) {
  Level& l = stack_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  newline();
  appendQuoted(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::integer(std::int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
}

void Writer::number(double d) {
  beforeValue();
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  // Shortest text that reads back as the same number; exponent form only for very large or
  // very small magnitudes, as common encoders do.
  char buf[64];
  // Zero is kept out of the exponent form. So 1e20 is written out in full, 1e21 becomes 1e+21, and
  // the fixed form stays far below the 64 bytes of buf.
  double a = std::fabs(d);
  auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                 : std::chars_format::fixed;
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, fmt);
  out_.append(buf, p);
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

// The text is not checked, so it must be one complete JSON value.
void Writer::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

void jsonWrite(Writer& w, bool v) {
  w.boolean(v);
}
void jsonWrite(Writer& w, std::int64_t v) {
  w.integer(v);
}
// Without this overload an int argument would be ambiguous between bool, int64 and double.
void jsonWrite(Writer& w, int v) {
  w.integer(v);
}
void jsonWrite(Writer& w, double v) {
  w.number(v);
}
void jsonWrite(Writer& w, const std::string& v) {
  w.string(v);
}
// Without this overload a string literal would convert to bool and be written as true.
void jsonWrite(Writer& w, const char* v) {
  w.string(v);
}

void jsonWrite(Writer& w, const Value& v) {
  switch (v.type) {
    case Type::Null:
      w.null();
      break;
    case Type::Bool:
      w.boolean(v.boolean);
      break;
    case Type::Number:
      // The raw text keeps every digit, so large integers and forms such as 1.50 are not changed
      // by a trip through double.
      w.raw(v.text);
      break;
    case Type::String:
      w.string(v.text);
      break;
    case Type::Array:
      w.beginArray();
      for (const auto& x : v.items) jsonWrite(w, x);
      w.endArray();
      break;
    case Type::Object:
      w.beginObject();
      // Members go out in stored order, duplicates included.
      for (const auto& [k, x] : v.members) {
        w.key(k);
        jsonWrite(w, x);
      }
      w.endObject();
      break;
  }
}

}  // namespace qv::json
