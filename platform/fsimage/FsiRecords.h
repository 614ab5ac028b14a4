#pragma once

// The records the image stream makes again when it is read (a folder's "." and ".." records, the
// UDF parent entry, the UDF file entries), and the pieces of them the writers share. Below the
// writers and the layout pass, so that the stream needs neither.

#include "platform/fsimage/FsiFileSystems.h"
#include "platform/fsimage/FsiTree.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint64_t kFsiUdfExtentMax = 0x3FFFF800ull; // one allocation extent (whole sectors)
constexpr uint32_t kFsiUdfFileEntryHead = 176;
constexpr uint64_t FsiUdfFidBytes(size_t ostaBytes)
{
    return (38 + ostaBytes + 3) / 4 * 4;
}

// ISO 9660 directory records (ECMA-119 9.1).
// A system use area (Rock Ridge) follows the identifier; the record is kept at an even length.
size_t IsoRecordLength(size_t identifierBytes, size_t systemUseBytes = 0);
void PutIsoRecord(uint8_t* p, uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                  const uint8_t* identifier, size_t identifierBytes,
                  std::string_view systemUse = {});

// UDF entity identifiers and file identifier descriptors (ECMA-167 1/7.4, 4/14.4).
void PutRegid(uint8_t* p, const char* identifier, const uint8_t* suffix = nullptr,
              size_t suffixBytes = 0);
void PutImplementationRegid(uint8_t* p);
size_t PutFid(uint8_t* p, uint32_t lbn, uint8_t characteristics, const std::string& osta,
              uint32_t icbLbn);

// Writes the "." and ".." records that open a folder of the primary or the Joliet tree.
size_t FsiWriteIsoDotRecords(const SFsiLayout& layout, bool joliet, uint32_t dirIndex,
                             uint8_t* out);
// Writes the parent entry that opens a UDF folder.
size_t FsiWriteUdfParentEntry(const SFsiLayout& layout, uint32_t dirIndex, uint8_t* out);
// Writes the UDF file entry of layout.nodes[ordinal] into a 2048-byte block.
void FsiWriteUdfFileEntry(const SFsiLayout& layout, uint32_t ordinal, uint8_t* block);
// Writes the "." and ".." records (or the UDF parent entry) that open a folder; returns their
// length.
size_t FsiWriteDotRecords(const SFsiLayout& layout, uint8_t dots, uint32_t dirIndex, uint8_t* out);
