#pragma once

#include <string>
#include <vector>

// The files that ship with the programs (data scripts, stub.irp, the manual) sit beside them in
// the build tree and in a portable copy; an installed program finds them at these places
// relative to its own folder, so an install works from any prefix and after being moved.
inline constexpr const char* kInstalledDataFolder = "../share/mavrel";
inline constexpr const char* kInstalledDocFolder = "../share/doc/mavrel";

// Where the data files are looked for, in order: `programFolder` itself, then the installed
// data folder relative to it (resolved by name).
std::vector<std::string> DataFolderCandidates(const std::string& programFolder);

// The first candidate that holds any of the data files; the program's folder when none does,
// so that messages about a missing file name the first place looked.
std::string FindDataFolder(const std::string& programFolder);

// The places looked in, for messages: "A or B".
std::string DescribeDataSearch(const std::string& programFolder);

// True when the program runs from an installed layout: its data is not beside it but in the
// installed data folder. Such a program keeps no files of its own in its folder.
bool RunsInstalled(const std::string& programFolder);

// The documentation file `name` (the manual): beside the program, else in the installed doc
// folder; the path beside the program when neither holds it.
std::string FindDocFile(const std::string& programFolder, const std::string& name);
