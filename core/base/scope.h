#pragma once

namespace qv {

// Calls f once, on the way out of a scope.
template <class F>
struct onExit {
  F f;
  ~onExit() { f(); }
};
template <class F>
onExit(F) -> onExit<F>;

}  // namespace qv
