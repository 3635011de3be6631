// Linked into a test binary ahead of the library, so the statistics code runs with its switch on.

#include "launcher/app.h"

namespace qv::app {

bool statsFeature() {
  return true;
}

}  // namespace qv::app
