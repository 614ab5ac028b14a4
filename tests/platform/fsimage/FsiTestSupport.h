#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Helpers shared by the image builder's tests: temp folders, files, hashes and running the
// real readers with an argument vector.
namespace fsitest {

class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

void MakeDirs(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
uint64_t Hash(const std::string& bytes);

// Every file below `root`, by path relative to it, with its content hash; folders (also empty
// ones) carry the value ~0.
std::map<std::string, uint64_t> Inventory(const std::string& root);

struct SRunResult
{
    int exitCode = -1;
    std::string output; // standard output
    std::string errors; // standard error
};
SRunResult RunProgram(const std::vector<std::string>& argv,
                      const std::string& input = std::string());
bool HaveProgram(const std::string& name);

} // namespace fsitest
