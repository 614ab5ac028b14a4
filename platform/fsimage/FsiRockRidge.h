#pragma once

// Rock Ridge (RRIP 1.10 on SUSP 1.10) in the system use areas of the primary tree's records:
// each record carries its node's POSIX attributes (PX), times (TF) and whole name (NM); the
// root's "." record opens with SP and points (CE) at the ER entry that names the extension.
// Entries that do not fit a record go to a continuation area (CE) after the folder's extent.

#include "platform/fsimage/FsiTree.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kFsiRrCeBytes = 28;
constexpr size_t kFsiRrAttributeBytes = 36 + 5 + 3 * 7; // PX and TF
// The ER entry of RRIP 1.10, which the root's continuation area holds.
size_t FsiRrErBytes();
void FsiRrAppendEr(std::string* out);

// PX and TF of `node`, as every record of the node starts its system use area.
void FsiRrAppendAttributes(const SFsiLayout& layout, const SFsiNode& node, std::string* out);
// NM entries holding `name` whole (split in 250-byte parts), and their length; none for a
// name Rock Ridge does not keep (FsiRockRidgeKeepsName).
void FsiRrAppendName(std::string_view name, std::string* out);
size_t FsiRrNameBytes(std::string_view name);
void FsiRrAppendSp(std::string* out);
void FsiRrAppendCe(uint32_t block, uint32_t offset, uint32_t length, std::string* out);

// The system use bytes of the "." (`dotdot` false) or ".." record that opens a folder.
std::string FsiRrDotSystemUse(const SFsiLayout& layout, uint32_t dirIndex, bool dotdot);
