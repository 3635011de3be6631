#pragma once

// Shared by the envelope, body and list decoders: JSON text into a record, with syntax and type
// errors as the "err" of "err.manifest_broken". Internal to this module.

#include <string_view>

#include "core/base/error.h"
#include "core/json/bind.h"
#include "core/json/reader.h"

namespace qv::manifest::detail {

Error broken(Error err);
Error broken(std::string_view err);
Error typeErrorText(const json::TypeError& e);

template <class T>
Result<T> decodeJSON(std::string_view data, json::Value* doc = nullptr) {
  auto v = json::parse(data);
  if (!v) return fail(broken(v.error().toError()));
  T out{};
  json::Binder b = json::bind(*v, out);
  if (b.error()) return fail(broken(typeErrorText(*b.error())));
  if (doc) *doc = std::move(*v);
  return out;
}

}  // namespace qv::manifest::detail
