#pragma once

#include "burner/job/IBurnHost.h"

#include <string>

inline constexpr const char* kBurnerTitle = "Korvex disc burner 1.1";

// Today's local date as "%Y_%m_%d", the default volume label.
std::string DateLabel();

// The fields as the window starts: the date label, UDF alone, finalize and verify on.
SBurnerFields DefaultBurnerFields();
