#pragma once

#include <string>

// The folder that holds the running program, without a closing '/'; the data scripts and the
// other program live there.
std::string ProgramDirectory();

// `path` made absolute against the current directory, with "." and ".." resolved by name and
// no closing '/' (except for the root itself).
std::string AbsolutePath(const std::string& path);
