// The statistics switch as the build sets it (QV_STATS, off by default).

#include "launcher/app.h"

namespace qv::app {

bool statsFeature() {
  return QV_STATS_FEATURE;
}

}  // namespace qv::app
