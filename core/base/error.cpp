/*
 * Builds error values, renders them as text and searches the errors nested in them. An Error
 * points to a shared Impl, and a null pointer means no error. The factories fill an Impl that is
 * not changed afterwards; message() turns it into text only when asked, through two process-wide
 * hooks that can be swapped at run time. unwrap() exposes the nested errors, and is, hasKind and
 * findKey all search that tree through walk.
 */
#include "core/base/error.h"

#include <atomic>

namespace qv {

enum class Shape { Keyed, Msg, Text, Join };

// The shape decides which fields count: Join uses only joined, Text only key, and the other two
// key with args. kinds is a bit set for any shape.
struct Error::Impl {
  Shape shape;
  std::string key;  // key, format or text
  std::vector<Arg> args;
  std::vector<Error> joined;
  unsigned kinds = 0;
};

namespace {

std::string renderKeyDefault(const std::string& key, const std::vector<Arg>& args) {
  return fillPairs(key, args);
}
std::string translateDefault(const std::string& text) {
  return text;
}

// Atomic so that a hook can be replaced while other threads render messages. It is loaded at each
// rendering, so errors made earlier use the new hook too.
std::atomic<detail::KeyRenderer> keyRenderer{renderKeyDefault};
std::atomic<detail::TextTranslator> textTranslator{translateDefault};

// key() and args() return references, so they need lasting empty objects to refer to when there is
// no error.
const std::vector<Arg> noArgs;
const std::string noKey;

}  // namespace

void detail::setKeyRenderer(KeyRenderer r) {
  keyRenderer.store(r ? r : renderKeyDefault);
}
void detail::setTextTranslator(TextTranslator t) {
  textTranslator.store(t ? t : translateDefault);
}
std::string detail::translateText(const std::string& text) {
  return textTranslator.load()(text);
}

Error Error::keyed(std::string key, std::initializer_list<Arg> args) {
  return keyed(std::move(key), std::vector<Arg>(args));
}

Error Error::keyed(std::string key, std::vector<Arg> args) {
  Error e;
  e.p_ = std::make_shared<Impl>(Impl{Shape::Keyed, std::move(key), std::move(args), {}, 0});
  return e;
}

Error Error::msg(std::string format, std::initializer_list<Arg> args) {
  return msg(std::move(format), std::vector<Arg>(args));
}

Error Error::msg(std::string format, std::vector<Arg> args) {
  Error e;
  e.p_ = std::make_shared<Impl>(Impl{Shape::Msg, std::move(format), std::move(args), {}, 0});
  return e;
}

Error Error::text(std::string text) {
  Error e;
  e.p_ = std::make_shared<Impl>(Impl{Shape::Text, std::move(text), {}, {}, 0});
  return e;
}

Error Error::join(std::vector<Error> errs) {
  // Empty entries go first, so joining only successes yields no error.
  std::erase_if(errs, [](const Error& x) { return !x; });
  if (errs.empty()) return {};
  Error e;
  e.p_ = std::make_shared<Impl>(Impl{Shape::Join, {}, {}, std::move(errs), 0});
  return e;
}

Error Error::withKind(Kind k) const {
  if (!p_) return {};
  // Copies the Impl because other Error values may share it; they must not gain the kind.
  auto copy = std::make_shared<Impl>(*p_);
  copy->kinds |= static_cast<unsigned>(k);
  Error e;
  e.p_ = std::move(copy);
  return e;
}

unsigned Error::kinds() const {
  return p_ ? p_->kinds : 0;
}

std::string Error::message() const {
  if (!p_) return {};
  switch (p_->shape) {
    case Shape::Keyed:
      return keyRenderer.load()(p_->key, p_->args);
    case Shape::Msg:
      // The format is translated before its arguments are filled in, so the translator sees the
      // verbs, not the values.
      return formatf(detail::translateText(p_->key), p_->args);
    case Shape::Text:
      return p_->key;
    case Shape::Join: {
      std::string out;
      for (const auto& e : p_->joined) {
        if (!out.empty()) out += '\n';
        out += e.message();
      }
      return out;
    }
  }
  return {};
}

std::vector<Error> Error::unwrap() const {
  if (!p_) return {};
  if (p_->shape == Shape::Join) return p_->joined;
  std::vector<Error> out;
  // Any argument holding a non-empty error counts as nested, whichever verb prints it.
  for (const auto& a : p_->args)
    if (const Error* e = a.error(); e && *e) out.push_back(*e);
  return out;
}

bool Error::isKeyed() const {
  return p_ && p_->shape == Shape::Keyed;
}
const std::string& Error::key() const {
  return p_ ? p_->key : noKey;
}
const std::vector<Arg>& Error::args() const {
  return p_ ? p_->args : noArgs;
}

std::string Arg::str() const {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return std::get<Error>(v).message();
}

namespace {
template <class F>
bool walk(const Error& err, F&& pred, int depth = 0) {
  // Depth first, an error before its children. The limit stops the recursion below 65 levels.
  if (!err || depth > 64) return false;
  if (pred(err)) return true;
  for (const auto& c : err.unwrap())
    if (walk(c, pred, depth + 1)) return true;
  return false;
}
}  // namespace

bool is(const Error& err, const Error& target) {
  // An empty target asks whether err is empty too.
  if (!target) return !err;
  return walk(err, [&](const Error& e) { return e.same(target); });
}

bool hasKind(const Error& err, Kind k) {
  return walk(err, [&](const Error& e) { return (e.kinds() & static_cast<unsigned>(k)) != 0; });
}

Error findKey(const Error& err, std::string_view key) {
  Error found;
  walk(err, [&](const Error& e) {
    // key() also returns the format or text of other shapes, so the shape is tested first.
    if (e.isKeyed() && e.key() == key) {
      found = e;
      return true;
    }
    return false;
  });
  return found;
}

// Fills verbs from args in order; all four verbs print alike. "%s: %d%%" with a.bin and 5 gives
// "a.bin: 5%". Surplus arguments are ignored.
std::string formatf(std::string_view f, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(f.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%' || i + 1 == f.size()) {
      out += c;
      continue;
    }
    char verb = f[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'w') {
      out += c;
      continue;
    }
    ++i;
    // With no argument left, the verb stays visible in the text.
    if (next >= args.size()) {
      out += '%';
      out += verb;
      continue;
    }
    out += args[next++].str();
  }
  return out;
}

// Replaces {name} for each name and value pair in turn; an odd last argument is ignored. A later
// pair also sees text inserted by an earlier one.
std::string fillPairs(std::string text, const std::vector<Arg>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    std::string needle = "{" + args[i].str() + "}";
    std::string value = args[i + 1].str();
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      std::size_t at = text.find(needle, pos);
      if (at == std::string::npos) break;
      out.append(text, pos, at - pos);
      out += value;
      // Continues behind the match, so a value containing its own {name} cannot loop forever.
      pos = at + needle.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

}  // namespace qv
