#pragma once

#include "spanner/packing/DiskPlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A JSON string literal of UTF-8 text. A byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC80 + byte, so every file name survives the trip.
std::string JsonString(std::string_view text);

// The plan as the batch mode reports it; `lowerBound`, when given, is the fewest disks any
// packing could use.
std::string PlanToJson(int64_t diskSize, int64_t unused, const std::string& status,
                       const DiskPlan& plan, std::optional<int64_t> lowerBound = std::nullopt);
