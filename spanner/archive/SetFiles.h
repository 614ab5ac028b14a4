#pragma once

#include "spanner/archive/SplitFiles.h"
#include "spanner/model/DiskName.h"
#include "spanner/model/DiskPlan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What makes a set one set: a random id and the moment it was planned, both written on every
// disk, so that a disk made again from the plan is the same disk.
struct SSetIdentity
{
    std::string setId;     // 32 lowercase hex digits
    int64_t plannedAt = 0; // seconds since 1970, UTC
    // The sets whose files were left out of this one (their Set-Ids).
    std::vector<std::string> parentSets = {};
};

// 128 bits from the system's random source, and the time now.
SSetIdentity NewSetIdentity();

// "2026-12-15T09:41:18Z"; ParseUtcTime reads exactly that form back.
std::string FormatUtcTime(int64_t secondsSince1970);
std::optional<int64_t> ParseUtcTime(std::string_view text);

// A disc path as the set index writes it: '\' as "\\", TAB "\t", LF "\n", CR "\r".
std::string EscapeIndexPath(std::string_view path);

// The path a disk's file has on the disc as its reader finds it (file systems cut and replace
// what they cannot hold): disk index and planned disc path in, the disc's path out.
using HeldPath = std::function<std::string(size_t disk, const std::string& discPath)>;

// "<seconds since 1970>.<9 digits>", the fraction always counted forward.
std::string FormatIndexTime(int64_t nanoseconds);

// The set index (SetIndexReader.h has its form): a header, then one line per file of every
// disk (empty folders and the files the write adds are not listed): disk number, length,
// modification time, disc path (as `heldAs` gives it, when given), and an "R" line with the
// planned path after one held otherwise. An entry without a scan length counts it now. A
// split file is one S line (its hash from `hashes`) and a P line for each piece, in order,
// where its first piece would stand.
std::string FormatSetIndex(const SSetIdentity& identity, int64_t diskSize, const DiskPlan& plan,
                           const HeldPath& heldAs = {}, const WholeHashes* hashes = nullptr);

// The most bytes the set index of these units can take, whatever disks they land on, with
// `parentSets` Parent-Set lines.
int64_t SetIndexBytesBound(std::span<const PackUnit> units, size_t parentSets = 0);

// The checksum list's length for a disk of these entries, with the files the write adds before
// it (`addedPaths`, the note and the index) listed after them. Empty folders have no line.
int64_t ManifestBytes(const std::vector<DiskEntry>& entries,
                      const std::vector<std::string>& addedPaths);
