#pragma once

// Structural equality of JSON values, offsets aside: what a round trip must keep.

#include "core/json/value.h"

namespace qv::fuzz {

inline bool same(const json::Value& a, const json::Value& b) {
  if (a.type != b.type || a.boolean != b.boolean || a.text != b.text ||
      a.items.size() != b.items.size() || a.members.size() != b.members.size())
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second))
      return false;
  return true;
}

}  // namespace qv::fuzz
