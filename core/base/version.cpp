/*
 * Gives out QV_VERSION_TEXT, alone or after the program's name and a space.
 */
#include "core/base/version.h"

#include "qv_version.h"

namespace qv {

std::string_view versionText() { return QV_VERSION_TEXT; }

std::string versionLine(std::string_view program) {
  return std::string(program) + " " + QV_VERSION_TEXT;
}

}  // namespace qv
