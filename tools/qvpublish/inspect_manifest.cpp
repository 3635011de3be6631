#include <iostream>

#include "tools/qvpublish/inspect.h"

namespace qv::publish {

int inspectManifest(const Args&) {
  std::cerr << "qvpublish: inspecting releases is not available in this build\n";
  return 2;
}

}  // namespace qv::publish
