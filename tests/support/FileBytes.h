#pragma once

#include <cstdint>
#include <map>
#include <string>

// Whole files as bytes, for setting up a test and reading back what it made.

// Makes a folder and its parents.
void MakeDirs(const std::string& path);
// Writes `bytes` as the whole file, making its folders first; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// True when anything, even a broken link, has this name.
bool Exists(const std::string& path);
// A content hash, different for different lengths of zeros.
uint64_t Hash(const std::string& bytes);
// Every file below `root`, by path relative to it, with its content hash; folders (also empty
// ones) carry the value ~0.
std::map<std::string, uint64_t> Inventory(const std::string& root);
