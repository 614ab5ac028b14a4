#pragma once

#include <optional>
#include <string>
#include <vector>

// The commands that read a finished disc set:
//   mavrel --verify PATH        checks a disc against its Disk_NN.sha256
//   mavrel --find TEXT PATH...  names the disk that holds each matching file
//   mavrel --repair SOURCE --out IMAGE  rebuilds a damaged disc from its recovery data
// Runs the one the arguments (after the program name) ask for and returns the exit status;
// nothing when they ask for neither.
std::optional<int> RunArchiveCommand(const std::vector<std::string>& args);

extern const char* const kArchiveUsage;
