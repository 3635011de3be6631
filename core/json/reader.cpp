/*
 * Turns JSON text into a Value tree with byte offsets, and separately finds where a first value
 * ends in text that arrives in chunks. Both parse and parseFirst go through parseValue, which lets
 * RapidJSON drive a Builder and then either returns the root, checks the tail, or has classify
 * translate the parser's error code. Builder shares the MemoryStream with the parser, since the
 * stream position at each event is its source of offsets. FirstValueEnd uses none of this: it is a
 * small state machine that keeps its state between feed calls.
 */
#include "core/json/reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "core/base/strings.h"

namespace qv::json {

std::string decodedText(const char* s, std::size_t n) {
  std::string_view in(s, n);
  // Surrogate code points encode with a first byte of 0xED, so text without that byte needs no
  // rewriting.
  if (in.find('\xED') == std::string_view::npos) return std::string(in);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    // The second byte decides: ED A0..BF is a surrogate, while ED 80..9F is an ordinary character,
    // such as ED 90 9D for U+D41D. Three bytes replace three, so the length stays n.
    if (b(i) == 0xED && i + 2 < n && b(i + 1) >= 0xA0 && b(i + 1) <= 0xBF) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Builds the Value tree from SAX events. Offsets come from the stream position at each event,
// which RapidJSON reports just after the token it has consumed.
class Builder {
 public:
  Builder(std::string_view data, rapidjson::MemoryStream& is) : data_(data), is_(is) {}

  bool Null() { return scalar(Type::Null); }
  bool Bool(bool b) {
    Value* v = open(Type::Bool);
    v->boolean = b;
    return close(v);
  }
  bool Int(int) { return false; }  // numbers arrive as raw text
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return text(Type::Number, s, n); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return text(Type::String, s, n); }
  bool StartObject() { return start(Type::Object); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Value& obj = *stack_.back();
    // The member is added with an empty Value at once; the next open() fills that slot through
    // members.back().
    obj.members.emplace_back(decodedText(s, n), Value{});
    last_ = is_.Tell();
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return finish(); }
  bool StartArray() { return start(Type::Array); }
  bool EndArray(rapidjson::SizeType) { return finish(); }

  Value root;
  bool tooDeep = false;

 private:
  // The first byte of the value that the current event closes or opens: white space, ":" and
  // "," are the only bytes between the previous token and this one.
  std::size_t beginAfter(std::size_t pos) const {
    while (pos < data_.size() && (isBlank(data_[pos]) || data_[pos] == ':' || data_[pos] == ','))
      ++pos;
    return pos;
  }

  // Picks the slot for a new value: the root, a new list element, or the member that Key just
  // added. Pointers on stack_ stay valid because a container's vector grows only while that
  // container is on top, when none of its children is on the stack.
  Value* open(Type t) {
    Value* v;
    if (stack_.empty()) {
      v = &root;
    } else {
      Value& parent = *stack_.back();
      if (parent.type == Type::Array) {
        parent.items.emplace_back();
        v = &parent.items.back();
      } else {
        v = &parent.members.back().second;
      }
    }
    v->type = t;
    return v;
  }

  bool close(Value* v) {
    std::size_t end = is_.Tell();
    v->end = end;
    // Scalars are reported after they are consumed, so the start is found by skipping forward from
    // the previous token. In [1, "x"] the 1 leaves last_ at 2; skipping the comma and the blank
    // gives begin 4, and the stream gives end 7.
    v->begin = beginAfter(last_);
    if (v->begin > end) v->begin = end;
    last_ = end;
    return true;
  }

  bool scalar(Type t) { return close(open(t)); }

  bool text(Type t, const char* s, rapidjson::SizeType n) {
    Value* v = open(t);
    // Only strings need the surrogate repair; a number keeps its spelling exactly.
    v->text = t == Type::String ? decodedText(s, n) : std::string(s, n);
    return close(v);
  }

  bool start(Type t) {
    // The limit also bounds recursion over the finished tree, such as its destruction. With
    // kMaxDepth containers open, the next bracket is refused, and returning false makes the parser
    // stop.
    if (stack_.size() >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    // The iterative parser calls Start/End with the stream still on the bracket.
    Value* v = open(t);
    v->begin = is_.Tell();
    stack_.push_back(v);
    // Steps past the bracket, so that the search for the first child's start does not stop on it.
    last_ = v->begin + 1;
    return true;
  }

  bool finish() {
    Value* v = stack_.back();
    stack_.pop_back();
    // The stream is still on the closing bracket, so one is added to get the offset just after it.
    v->end = is_.Tell() + 1;
    last_ = v->end;
    return true;
  }

  std::string_view data_;
  rapidjson::MemoryStream& is_;
  std::vector<Value*> stack_;
  std::size_t last_ = 0;
};

// The iterative flag keeps nesting off the call stack, numbers as strings route every number to
// RawNumber, and stopping when done leaves text after the root to parseValue.
constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                            rapidjson::kParseValidateEncodingFlag |
                            rapidjson::kParseStopWhenDoneFlag;

SyntaxError classify(std::string_view data, rapidjson::ParseErrorCode code, std::size_t at) {
  using namespace rapidjson;
  SyntaxError e;
  e.detail = GetParseError_En(code);
  // A NUL byte reads as the end of the stream; only a real end is "unexpected end".
  bool atEnd = at >= data.size();
  // The parser gives the index of the offending byte and SyntaxError wants the offset after it: in
  // [1 2] the 2 is at index 3, so the offset is 4. At the real end there is no such byte, so the
  // input length is used.
  e.offset = atEnd ? data.size() : at + 1;
  switch (code) {
    case kParseErrorDocumentEmpty:
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::Value;
      break;
    case kParseErrorObjectMissName:
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::Name;
      break;
    case kParseErrorObjectMissColon:
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::Colon;
      break;
    case kParseErrorObjectMissCommaOrCurlyBracket:
    case kParseErrorArrayMissCommaOrSquareBracket:
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::Comma;
      break;
    case kParseErrorValueInvalid:
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::Value;
      break;
    case kParseErrorStringMissQuotationMark:
      // also reported for a NUL byte inside a text, which is a control character
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::String;
      break;
    case kParseErrorStringEscapeInvalid:
      // also reported for a raw control character inside a text
      if (atEnd)
        e.kind = SyntaxKind::Eof;
      else if (static_cast<unsigned char>(data[at]) < 0x20)
        e.kind = SyntaxKind::String;
      else
        e.kind = SyntaxKind::Other;
      break;
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent:
    case kParseErrorStringUnicodeEscapeInvalidHex:
    case kParseErrorStringUnicodeSurrogateInvalid:
      // A number cut short, such as "1." with nothing after it, counts as Eof, since more input
      // could complete it.
      e.kind = atEnd ? SyntaxKind::Eof : SyntaxKind::Other;
      break;
    default:
      e.kind = SyntaxKind::Other;
      break;
  }
  return e;
}

}  // namespace

Error SyntaxError::toError() const {
  return Error::text(detail + " (offset " + std::to_string(offset) + ")");
}

namespace {

std::expected<Value, SyntaxError> parseValue(std::string_view data, bool whole) {
  rapidjson::MemoryStream is(data.data(), data.size());
  Builder b(data, is);
  rapidjson::Reader reader;
  rapidjson::ParseResult r = reader.Parse<kFlags>(is, b);
  if (!r) {
    // A refusal by the Builder reaches here as a failed parse too, so the flag must be tested
    // before the parser's code is classified.
    if (b.tooDeep) {
      SyntaxError e;
      e.kind = SyntaxKind::Other;
      e.offset = std::min(data.size(), r.Offset() + 1);
      e.detail = "nesting too deep";
      return std::unexpected(e);
    }
    return std::unexpected(classify(data, r.Code(), r.Offset()));
  }
  if (!whole) return std::move(b.root);
  // The parser stopped right after the root, so anything but white space from here on is an error.
  // For "{} x" the x is at index 3 and the offset is 4.
  std::size_t pos = is.Tell();
  while (pos < data.size() && isBlank(data[pos])) ++pos;
  if (pos < data.size()) {
    SyntaxError e;
    e.kind = SyntaxKind::Other;
    e.offset = pos + 1;
    e.detail = "invalid character after top-level value";
    return std::unexpected(e);
  }
  return std::move(b.root);
}

}  // namespace

std::expected<Value, SyntaxError> parse(std::string_view data) {
  return parseValue(data, true);
}

std::expected<Value, SyntaxError> parseFirst(std::string_view data) {
  return parseValue(data, false);
}

std::optional<std::size_t> FirstValueEnd::feed(std::string_view chunk) {
  // pos_ counts bytes over all chunks, leading white space included, and i only those of this one.
  // Once end_ is set, later calls consume nothing and return the same offset.
  for (std::size_t i = 0; i < chunk.size() && !end_; ++i, ++pos_) {
    char c = chunk[i];
    if (!started_) {
      if (isBlank(c)) continue;
      started_ = true;
      if (c == '{' || c == '[')
        depth_ = 1;
      else if (c == '"')
        inString_ = true;
      else
        scalar_ = true;
    } else if (scalar_) {
      // A scalar has no closing byte of its own, so it ends before the byte that stops it: "123
      // 456" gives 3. The other forms end after their last byte, hence pos_ + 1 below.
      if (isBlank(c) || std::string_view("{}[],:\"").find(c) != std::string_view::npos) end_ = pos_;
    } else if (inString_) {
      if (escape_)
        escape_ = false;
      else if (c == '\\')
        escape_ = true;
      else if (c == '"') {
        inString_ = false;
        // A closing quote ends the value only when the string itself is the top-level value;
        // inside a container depth_ is at least 1.
        if (depth_ == 0) end_ = pos_ + 1;
      }
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      // Both bracket kinds share one counter, so mismatched pairs are not noticed here.
      end_ = pos_ + 1;
    }
  }
  return end_;
}

}  // namespace qv::json
