// Reading state.json straight from the JSON reader's events into the record. A large folder's
// state holds one entry per file; building a value tree first and binding it afterwards cost
// twice the time and memory of the entries themselves. The result is the lenient binder's
// (core/json/bind.h) for the same text: names matched exactly or without regard to case, later
// duplicates winning, null leaving a field as it was (lists and maps cleared), unknown members
// ignored, a value of the wrong kind failing the decode while the rest still binds.

// The in-place string scan takes 16 bytes at a time where the processor has SSE2.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/strings.h"
#include "core/json/reader.h"
#include "core/updater/state.h"

namespace qv::updater {

namespace {

// What the next value binds to.
enum class Slot {
  Ignore,  // an unknown member: any value, nothing bound
  Root,
  ID,
  Seq,
  Files,
  Managed,
  Version,
  Complete,
  Fetches,
  Mode,
  Entry,  // one member of "files"
  Size,
  Mod,
  Hash,
  Count,  // one member of "fetches"
  Item,   // one element of "managed"
};

// The open containers that bind, innermost last.
enum class Level { State, Files, Entry, Managed, Fetches };

class Handler {
 public:
  explicit Handler(state& s) : s_(s) {}

  bool Null() {
    if (skip_) return true;
    switch (take()) {
      case Slot::Files:
        s_.Files.clear();
        break;
      case Slot::Managed:
        s_.Managed.clear();
        break;
      case Slot::Fetches:
        s_.Fetches.clear();
        break;
      default:
        break;  // scalars and records keep what they hold
    }
    return true;
  }
  bool Bool(bool b) {
    if (skip_) return true;
    Slot t = take();
    if (t == Slot::Complete)
      s_.Complete = b;
    else
      mismatch(t);
    return true;
  }
  // Numbers arrive as their text (kParseNumbersAsStringsFlag).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* p, rapidjson::SizeType n, bool) {
    if (skip_) return true;
    Slot t = take();
    std::int64_t* dst = nullptr;
    switch (t) {
      case Slot::Seq:
        dst = &s_.Seq;
        break;
      case Slot::Size:
        dst = &entry_->Size;
        break;
      case Slot::Mod:
        dst = &entry_->Mod;
        break;
      case Slot::Count:
        dst = count_;
        break;
      default:
        mismatch(t);
        return true;
    }
    // An integer as written: no fraction or exponent, within range.
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(p, p + n, v);
    if (ec != std::errc() || end != p + n)
      typeError_ = true;
    else
      *dst = v;
    return true;
  }
  // Decoded texts, values and names alike, go through json::decodedText: an escaped surrogate
  // without its partner reads as U+FFFD, as in every other JSON we read.
  bool String(const char* p, rapidjson::SizeType n, bool) {
    if (skip_) return true;
    Slot t = take();
    switch (t) {
      case Slot::ID:
        s_.ID = json::decodedText(p, n);
        break;
      case Slot::Version:
        s_.Version = json::decodedText(p, n);
        break;
      case Slot::Mode:
        s_.Mode = json::decodedText(p, n);
        break;
      case Slot::Hash:
        entry_->Hash = json::decodedText(p, n);
        break;
      case Slot::Item:
        s_.Managed.back() = json::decodedText(p, n);
        break;
      default:
        mismatch(t);
        break;
    }
    return true;
  }
  bool StartObject() {
    if (!enter()) return false;
    if (skip_) {
      ++skip_;
      return true;
    }
    Slot t = take();
    switch (t) {
      case Slot::Root:
        levels_.push_back(Level::State);
        break;
      case Slot::Files:  // a second "files" adds to the first, as the binder does
        levels_.push_back(Level::Files);
        break;
      case Slot::Fetches:
        levels_.push_back(Level::Fetches);
        break;
      case Slot::Entry:
        levels_.push_back(Level::Entry);
        break;
      default:
        mismatch(t);
        skip_ = 1;
        break;
    }
    return true;
  }
  bool Key(const char* p, rapidjson::SizeType n, bool) {
    if (skip_) return true;
    std::string_view k(p, n);
    switch (levels_.back()) {
      case Level::State:
        next_ = stateField(k);
        break;
      case Level::Files: {
        // The file writes its keys in order: each new one goes at the end of the map.
        auto& files = s_.Files;
        std::string key = json::decodedText(p, n);
        auto it = !files.empty() && files.rbegin()->first < key
                      ? files.emplace_hint(files.end(), std::move(key), fileState{})
                      : files.try_emplace(std::move(key)).first;
        it->second = fileState{};  // a duplicate replaces the earlier entry whole
        entry_ = &it->second;
        next_ = Slot::Entry;
        break;
      }
      case Level::Entry:
        next_ = entryField(k);
        break;
      case Level::Fetches: {
        std::int64_t& c = s_.Fetches[json::decodedText(p, n)];
        c = 0;
        count_ = &c;
        next_ = Slot::Count;
        break;
      }
      case Level::Managed:
        break;  // arrays have no keys
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool StartArray() {
    if (!enter()) return false;
    if (skip_) {
      ++skip_;
      return true;
    }
    Slot t = take();
    if (t == Slot::Managed) {
      s_.Managed.clear();
      levels_.push_back(Level::Managed);
    } else {
      mismatch(t);
      skip_ = 1;
    }
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return leave(); }

  bool typeError() const { return typeError_; }
  bool tooDeep() const { return tooDeep_; }

 private:
  // The exact name first, then any other letter case.
  template <std::size_t N>
  static Slot field(std::string_view k, const std::pair<std::string_view, Slot> (&fields)[N]) {
    for (const auto& [name, slot] : fields)
      if (k == name) return slot;
    for (const auto& [name, slot] : fields)
      if (equalFold(k, name)) return slot;
    return Slot::Ignore;
  }
  static Slot stateField(std::string_view k) {
    static constexpr std::pair<std::string_view, Slot> fields[] = {
        {"id", Slot::ID},           {"seq", Slot::Seq},         {"files", Slot::Files},
        {"managed", Slot::Managed}, {"version", Slot::Version}, {"complete", Slot::Complete},
        {"fetches", Slot::Fetches}, {"mode", Slot::Mode},
    };
    return field(k, fields);
  }
  static Slot entryField(std::string_view k) {
    static constexpr std::pair<std::string_view, Slot> fields[] = {
        {"s", Slot::Size}, {"m", Slot::Mod}, {"h", Slot::Hash}};
    return field(k, fields);
  }

  // The slot of the value now starting; an element of "managed" is added before it binds.
  Slot take() {
    if (!levels_.empty() && levels_.back() == Level::Managed) {
      s_.Managed.emplace_back();
      return Slot::Item;
    }
    return std::exchange(next_, Slot::Ignore);
  }
  // A value of the wrong kind; unknown members take any.
  void mismatch(Slot t) {
    if (t != Slot::Ignore) typeError_ = true;
  }
  bool enter() {
    if (depth_ >= json::kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    if (skip_)
      --skip_;
    else
      levels_.pop_back();
    return true;
  }

  state& s_;
  std::vector<Level> levels_;
  Slot next_ = Slot::Root;
  fileState* entry_ = nullptr;
  std::int64_t* count_ = nullptr;
  std::size_t depth_ = 0;
  int skip_ = 0;  // > 0 inside a container whose content binds to nothing
  bool typeError_ = false;
  bool tooDeep_ = false;
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing past U+10FFFF). Checked
// over the whole text at once, eight bytes at a time where they are ASCII, instead of byte by
// byte inside the parser: the same verdict, since bytes outside strings must be ASCII anyway.
bool validUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p, 8);
      if (!(eight & 0x8080808080808080ull)) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end - p < n || p[1] < lo || p[1] > hi) return false;
    for (std::ptrdiff_t i = 2; i < n; ++i)
      if (!tail(p[i])) return false;
    p += n;
  }
  return true;
}

}  // namespace

bool decodeState(std::string data, state& s) {
  if (!validUTF8(data)) return false;
  // In place: the strings are unescaped inside the text's own buffer, never copied twice.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseStopWhenDoneFlag;
  // The string scan reads whole aligned 16-byte blocks: the last one must lie inside the buffer.
  const std::size_t size = data.size();
  data.append(16, '\0');
  state out;
  Handler h(out);
  rapidjson::InsituStringStream is(data.data());
  rapidjson::Reader reader;
  if (!reader.Parse<kFlags>(is, h)) return false;
  // A NUL byte reads as the end of the text; whatever follows the value must be blank.
  for (std::size_t pos = is.Tell(); pos < size; ++pos)
    if (!blank(data[pos])) return false;
  s = std::move(out);
  return !h.typeError();
}

}  // namespace qv::updater
