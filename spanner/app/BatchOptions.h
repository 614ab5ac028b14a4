#pragma once

#include "spanner/model/OutputChoices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PackMode
{
    kInOrder,
    kKeepFolders,
    kFlat,
    kFewest,
    kFewestKeepFolders,
};

enum class WriteMode
{
    kNone,
    kAll,
    kIndex,
};

// A --format word: a click on its button, or none for no button of the format group set.
using FormatClick = std::optional<ChoiceButton>;

struct BatchOptions
{
    std::optional<int32_t> diskSizeMB;
    PackMode pack = PackMode::kInOrder;
    std::optional<uint32_t> tries;
    std::optional<uint32_t> seed;
    std::optional<uint32_t> timeLimitMs; // the fewest-disks search's budget
    std::optional<std::string> jsonPath; // "-" is standard output
    // A saved plan to write disks from, instead of scanning and packing PATHs.
    std::optional<std::string> planPath;
    WriteMode write = WriteMode::kNone;
    size_t writeIndex = 0;                      // with WriteMode::kIndex
    std::optional<ChoiceButton> backend;        // a click on that button, before the format's
    std::optional<FormatClick> format;          // a click on that button, or the group cleared
    std::optional<std::string> outputDirectory; // made absolute while parsing
    std::optional<bool> launch;
    std::optional<bool> checksums;
    std::optional<int> recoveryPercent; // --recovery PERCENT; 0 for --no-recovery
    // Set indexes of earlier sets: their unchanged files are left out (made absolute).
    std::vector<std::string> skipArchived;
    std::optional<bool> splitLarge;
    std::vector<std::string> paths; // in the order given, as one drop
};

// Reads the arguments after the program name (--batch among them). On a bad argument returns
// nothing and puts a one-line reason into `error`.
std::optional<BatchOptions> ParseBatchArguments(const std::vector<std::string>& args,
                                                std::string& error);

extern const char* const kBatchUsage;
