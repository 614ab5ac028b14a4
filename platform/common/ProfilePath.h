#pragma once

#include <string>

// Where the programs keep their profiles (mavrel.ini, korvex.ini), side by side: $`envName`
// when set (tests), else ProfilePathIn the program's folder.
std::string ProfilePath(const char* envName, const std::string& fileName);

// `programDir`/`fileName` for a program run from a writable build folder; else, and always
// when installed, $XDG_CONFIG_HOME/mavrel/`fileName` (the folders are made as needed).
std::string ProfilePathIn(const std::string& programDir, const std::string& fileName);
