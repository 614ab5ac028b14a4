#pragma once

#include "spanner/archive/SetFiles.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/model/NameChange.h"
#include "spanner/model/OutputChoices.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A JSON string literal of UTF-8 text. A byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC80 + byte, so every file name survives the trip.
std::string JsonString(std::string_view text);

// What it takes to make the same disks again: the set, the back end and format, whether the
// set files go on, and the Disk Size.
struct SPlanSetup
{
    SSetIdentity identity;
    OutputChoices choices;
    // Per disk, the names its file systems will change with these choices ("renamed").
    PlanNameChanges renamed;
};

// The plan as the batch mode reports it; `lowerBound`, when given, is the fewest disks any
// packing could use. With `setup`, the plan also holds what remaking its disks needs: the set,
// the back end, format and labels, each entry's size and change time as planned, and each
// disk's "renamed" names: {"discPath", "discName", "fileSystem"}.
std::string PlanToJson(int64_t diskSize, int64_t unused, const std::string& status,
                       const DiskPlan& plan, std::optional<int64_t> lowerBound = std::nullopt,
                       const SPlanSetup* setup = nullptr);

// Takes the text in pieces as it is formatted; false when it could not, which ends the writing.
using TextSink = std::function<bool(std::string_view)>;

// The same text as PlanToJson, handed to `sink` in pieces of some 64 KB, so the whole never
// sits in memory; false when the sink refused a piece.
bool WritePlanJson(const TextSink& sink, int64_t diskSize, int64_t unused,
                   const std::string& status, const DiskPlan& plan,
                   std::optional<int64_t> lowerBound = std::nullopt,
                   const SPlanSetup* setup = nullptr);

// A plan saved by PlanToJson with its setup.
struct SSavedPlan
{
    int64_t diskSize = 0;
    std::string status;
    std::optional<int64_t> lowerBound;
    SPlanSetup setup;
    DiskPlan plan;
};

// The largest plan read: some two million files. Reading takes some five times its size in
// memory, so a larger one is refused with a message rather than left to exhaust it.
constexpr uint64_t kMaxPlanBytes = uint64_t{384} << 20;

// Reads a saved plan; nothing, with a reason in `error`, when the text is not one. Every
// source is an absolute path: a relative one would name a file wherever the program runs.
// The text is let go of once parsed: pass it with std::move to keep the memory down.
std::optional<SSavedPlan> PlanFromJson(std::string text, std::string& error);
