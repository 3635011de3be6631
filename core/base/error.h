#pragma once

// Errors are values. An Error is a cheap shared handle; a default-constructed one means "no error".
//
// Three shapes:
//   keyed  - a catalogue key with named arguments given in pairs ("dir", path, "err", cause);
//            rendered in the current UI language only when shown (see core/i18n).
//   msg    - a Russian text or printf-style format of the core ("%s", "%d", "%v", "%w"), passed
//            through the translation tables when shown (see core/tr); "%w" arguments are causes.
//   text   - a plain text shown as it stands (operating-system and library messages).
// Plus join(), which holds several errors (its message is theirs joined by line feeds).
//
// Fixed errors are defined once and tested by identity with is(); kind markers (network, disk,
// offline) are tested through the whole cause chain with hasKind().

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv {

struct Arg;

enum class Kind : unsigned {
  None = 0,
  Network = 1u << 0,
  Disk = 1u << 1,
  Offline = 1u << 2,
};

class Error {
 public:
  Error() = default;

  static Error keyed(std::string key, std::initializer_list<Arg> args = {});
  static Error keyed(std::string key, std::vector<Arg> args);
  static Error msg(std::string format, std::initializer_list<Arg> args = {});
  static Error msg(std::string format, std::vector<Arg> args);
  static Error text(std::string text);
  static Error join(std::vector<Error> errs);  // drops empty ones; no error when none is left

  explicit operator bool() const { return p_ != nullptr; }

  // The same error with kind markers added. The copy is a new error: give fixed errors their
  // kinds before anything compares against them.
  Error withKind(Kind k) const;
  unsigned kinds() const;  // markers of this error alone, not of its causes

  // Rendered now, in the current language.
  std::string message() const;
  // Errors among the arguments, in order (for join: the joined errors).
  std::vector<Error> unwrap() const;

  bool isKeyed() const;
  const std::string& key() const;  // keyed: the catalogue key; msg: the format; text: the text
  const std::vector<Arg>& args() const;

  // Identity: two handles of the same error.
  bool same(const Error& o) const { return p_ == o.p_; }

 private:
  struct Impl;
  std::shared_ptr<const Impl> p_;
};

// A value of a keyed error or message: text, integer or nested error.
struct Arg {
  std::variant<std::string, std::int64_t, Error> v;

  Arg(const char* s) : v(std::string(s)) {}
  Arg(std::string s) : v(std::move(s)) {}
  Arg(std::string_view s) : v(std::string(s)) {}
  Arg(Error e) : v(std::move(e)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Arg(I i)
      : v(static_cast<std::int64_t>(i)) {}

  // Natural text form: texts as they are, numbers in decimal, an error as its message.
  std::string str() const;
  const Error* error() const { return std::get_if<Error>(&v); }
};

// True when err or any error in its cause chain is target (the same fixed error).
bool is(const Error& err, const Error& target);
// True when err or any error in its cause chain carries the marker.
bool hasKind(const Error& err, Kind k);
// First error in the chain (err included) that is keyed with this key; empty when none.
Error findKey(const Error& err, std::string_view key);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

// printf-style fill used by msg errors and the log: %s text, %d integer, %v natural form,
// %w error (its message), %% a percent sign. Missing arguments leave the verb in place.
std::string formatf(std::string_view format, const std::vector<Arg>& args);

// Fill "{name}" placeholders from arguments given in pairs; a leftover single argument is
// ignored. Pairs apply in order, each to the result of the previous one.
std::string fillPairs(std::string text, const std::vector<Arg>& args);

namespace detail {
// Installed by core/i18n and core/tr when they load; until then keys render as themselves and
// Russian texts stay as they are.
using KeyRenderer = std::string (*)(const std::string& key, const std::vector<Arg>& args);
using TextTranslator = std::string (*)(const std::string& text);
void setKeyRenderer(KeyRenderer r);
void setTextTranslator(TextTranslator t);
std::string translateText(const std::string& text);
}  // namespace detail

}  // namespace qv
