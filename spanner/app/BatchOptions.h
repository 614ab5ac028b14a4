#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PackMode
{
    kInOrder,
    kKeepFolders,
    kFlat,
};

struct BatchOptions
{
    std::optional<int32_t> diskSizeMB;
    PackMode pack = PackMode::kInOrder;
    std::optional<uint32_t> tries;
    std::optional<uint32_t> seed;
    std::optional<std::string> jsonPath; // "-" is standard output
    std::vector<std::string> paths;      // in the order given, as one drop
};

// Reads the arguments after the program name (--batch among them). On a bad argument returns
// nothing and puts a one-line reason into `error`.
std::optional<BatchOptions> ParseBatchArguments(const std::vector<std::string>& args,
                                                std::string& error);

extern const char* const kBatchUsage;
