/*
 * Leaves the console as it is; the call has no effect here.
 */
#include "platform/console.h"

namespace qv::platform {

void useStartersConsole() {}

}  // namespace qv::platform
