#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The result file that `--result FILE` names, for the program that started the burner: one
// line per burn, appended when the burn ends, so that a window closed without any burn leaves
// it empty. A line is "WORD COUNT PATH": WORD one of burned, failed, cancelled; COUNT the files
// left out; PATH the image written (may be empty), with '\' and line feed written \\ and \n.
inline constexpr const char* kResultBurned = "burned";
inline constexpr const char* kResultFailed = "failed";
inline constexpr const char* kResultCancelled = "cancelled";

// The line for a burn's last report.
std::string BurnResultLine(int32_t code, const std::string& text, size_t leftOut,
                           const std::string& imagePath);

// Appends `line` to `path`; nothing when `path` is empty. False when it cannot be written.
bool AppendBurnResult(const std::string& path, const std::string& line);
