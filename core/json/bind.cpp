/*
 * Copies single JSON values into C++ fields and records the first mismatch. The templates in
 * bind.h walk objects and lists and call these overloads for the values inside, while Scope keeps
 * the shared path_ in step so that an error can name its field. A mismatch leaves the target as it
 * was.
 */
#include "core/json/bind.h"

#include "core/base/strings.h"

namespace qv::json {

namespace detail {
bool sameName(std::string_view a, std::string_view b) {
  return a == b || equalFold(a, b);
}
}  // namespace detail

void Binder::typeError(const Value& v, Expect expected) {
  // Errors inside a Skip field are dropped here, so they do not use up the single slot.
  if (skipDepth > 0 || error_) return;
  error_ = TypeError{path_, v.end, expected};
}

// The length is taken before the dot is added, so the destructor removes dot and segment together:
// "links" (5) grows to "links.title" and is cut back to 5. Scopes must therefore end in reverse
// order.
Binder::Scope::Scope(Binder& b, std::string_view segment) : b_(b), len_(b.path_.size()) {
  if (!b_.path_.empty()) b_.path_ += '.';
  b_.path_ += segment;
}
Binder::Scope::~Scope() {
  b_.path_.resize(len_);
}

Binder::Root::Root(Binder& b, std::string path) : b_(b), saved_(std::move(b.path_)) {
  b_.path_ = std::move(path);
}
Binder::Root::~Root() {
  b_.path_ = std::move(saved_);
}

void jsonBind(const Value& v, bool& out, Binder& b) {
  if (v.isNull()) return;
  if (!v.isBool()) return b.typeError(v, Expect::Bool);
  out = v.boolean;
}

void jsonBind(const Value& v, std::int64_t& out, Binder& b) {
  if (v.isNull()) return;
  auto n = v.asInt64();
  if (!n) return b.typeError(v, Expect::Number);
  out = *n;
}

void jsonBind(const Value& v, int& out, Binder& b) {
  if (v.isNull()) return;
  auto n = v.asInt64();
  // 2147483648 fits int64 but not int, so it is a type error rather than a wrapped value.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return b.typeError(v, Expect::Number);
  out = static_cast<int>(*n);
}

void jsonBind(const Value& v, double& out, Binder& b) {
  if (v.isNull()) return;
  auto d = v.asDouble();
  if (!d) return b.typeError(v, Expect::Number);
  out = *d;
}

void jsonBind(const Value& v, std::string& out, Binder& b) {
  if (v.isNull()) return;
  if (!v.isString()) return b.typeError(v, Expect::Text);
  out = v.text;
}

void jsonBind(const Value& v, Value& out, Binder&) {
  out = v;
}

}  // namespace qv::json
