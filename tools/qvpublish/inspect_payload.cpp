#include <iostream>

#include "tools/qvpublish/inspect.h"

namespace qv::publish {

int inspectPayload(const Args&) {
  std::cerr << "qvpublish: inspecting payloads is not available in this build\n";
  return 2;
}

}  // namespace qv::publish
