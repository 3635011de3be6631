#pragma once
// The way a program that demands administrator rights is started: the shell's "runas" verb.
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::platform::win {

// The arguments quoted by the Windows command-line rules and joined with single spaces.
std::wstring commandArgs(const std::vector<std::string>& args);

// Starts an .exe given by its absolute path through the elevation prompt, in workDir, without
// waiting for it. The user declining the prompt is the keyed error "err.game_uac".
Error runElevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workDir);

}  // namespace qv::platform::win
