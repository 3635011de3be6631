// What build this program is: the project's version, the build number and the commit, as
// --version prints them and the log's first line of each start records them.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// "3.1.0 (build 42, 1a2b3c4)".
std::string_view versionText();

// "qvlauncher 3.1.0 (build 42, 1a2b3c4)": what --version prints.
std::string versionLine(std::string_view program);

}  // namespace qv
