/*
 * Builds the errors of the JSON decoders: typeErrorText words a type mismatch as plain text, and
 * broken wraps a reason as the "err" argument of one keyed error.
 */
#include "core/manifest/decode.h"

#include <string>

namespace qv::manifest::detail {

Error broken(Error err) {
  return Error::keyed("err.manifest_broken", {"err", std::move(err)});
}

Error broken(std::string_view err) {
  return Error::keyed("err.manifest_broken", {"err", err});
}

Error typeErrorText(const json::TypeError& e) {
  const char* want = "an object";
  switch (e.expected) {
    case json::Expect::Bool:
      want = "true or false";
      break;
    case json::Expect::Number:
      want = "an integer";
      break;
    case json::Expect::List:
      want = "a list";
      break;
    case json::Expect::Text:
      want = "a text";
      break;
    case json::Expect::Object:
      want = "an object";
      break;
  }
  // An empty field name stands for the top-level value. A named one reads like: "seq" must be an
  // integer (offset 12).
  std::string field = e.field.empty() ? "the document" : "\"" + e.field + "\"";
  return Error::text(field + " must be " + want + " (offset " + std::to_string(e.offset) + ")");
}

}  // namespace qv::manifest::detail
