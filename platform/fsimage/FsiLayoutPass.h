#pragma once

#include "platform/fsimage/FsiFileSystems.h"
#include "platform/fsimage/FsiTree.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// What a file system can hold, checked while the tree is numbered.
struct SFsiLimits
{
    uint64_t fileBytes = std::numeric_limits<uint64_t>::max();
    uint64_t directories = std::numeric_limits<uint64_t>::max();
};

// One file system's share of an image: its names, the place of its metadata and the bytes of
// its descriptors and folders. The layout pass calls these in the order they are declared; the
// numbering of the tree and the file data belong to the pass and are shared by every writer.
class IFsiFileSystemWriter
{
public:
    virtual ~IFsiFileSystemWriter() = default;

    virtual SFsiLimits Limits() const = 0;
    // Maps the names of every folder's entries; the tree is numbered by now.
    virtual void Name() = 0;
    // Takes the volume descriptors from `descriptorSector` on and returns the sector after
    // them; raises `fixedEnd` to the end of what it needs of the area at the image's start.
    virtual uint32_t ClaimFixedArea(uint32_t descriptorSector, uint32_t* fixedEnd) = 0;
    // Places its metadata from `*next` on, which it moves past them.
    virtual int32_t Place(uint64_t* next, std::string* errorText) = 0;
    // Sectors it needs after the file data.
    virtual uint32_t TailSectors() const = 0;
    // Writes its part of the fixed area, a zeroed buffer from sector 0 to `fixedEnd`.
    virtual void WriteFixedArea(uint8_t* fixed) = 0;
    // Writes its other metadata through the pass's Begin/Commit, then drops its names.
    virtual void WriteMetadata() = 0;
    // Fills its TailSectors() sectors after the file data, a zeroed buffer.
    virtual void WriteTail(uint8_t* tail) = 0;
};

// The layout shared by every file system of an image: the tree numbered, the metadata of each
// writer placed one after the other, then the file data, then the writers' tails. Metadata
// sectors are kept compact (see SFsiSectorRef).
class CFsiLayoutPass
{
public:
    CFsiLayoutPass(const std::shared_ptr<SFsiTree>& sourceTree, const std::string& label,
                   int64_t creationTime, std::vector<std::string>* renamed);

    void AddWriter(std::unique_ptr<IFsiFileSystemWriter> writer);
    int32_t Build(std::shared_ptr<SFsiLayout>* result, std::string* errorText);
    // Lets the generated file (if any) plan itself from the numbered tree and sets its size.
    void PlanGenerated();
    // The names the generated file is told are the ones a reader of this file system sees.
    enum class EReadBack
    {
        kBytes,  // ISO 9660 alone, or with Rock Ridge (its names are the bytes)
        kUdf,    // Unicode; bytes that are not UTF-8 read as their Latin-1 letters
        kJoliet, // the same, less the characters Joliet cannot hold
    };
    void SetReadBack(EReadBack names) { readBack = names; }
    // The name a writer gave `node` in its tree (as UTF-16), once it is cut or numbered; the
    // generated file takes it when that tree is the one it follows.
    void KeepReadBackName(EReadBack names, const SFsiNode* node, const std::u16string& name);

    // For the writers.
    SFsiLayout& Layout() { return *layout; }
    const SFsiTree& Tree() const { return *tree; }
    const std::u32string& VolumeName() const { return volumeName; }
    int64_t Now() const { return now; }
    std::vector<std::string>* Notes() { return notes; }
    uint32_t DataEnd() const { return dataEnd; }
    uint32_t TotalSectors() const { return totalSectors; }
    // Marks the blocks from `first` on, one per node, as UDF file entries: they are made when
    // read, so they take no room in the compact store.
    void ReserveFileEntries(uint32_t first);
    // Hands out a zeroed scratch for `count` sectors from `first`; Commit() keeps only their
    // bytes up to the last non-zero one, so empty space in folders costs no memory.
    uint8_t* Begin(uint32_t first, uint64_t count);
    // A folder's first sector starts with the records of the folder and its parent: they are
    // made again when read (`dots`), so only what follows them is kept.
    void Commit(uint8_t dots = kFsiDotsNone, uint32_t dirIndex = 0);

private:
    EReadBack readBack = EReadBack::kBytes;
    std::vector<std::string> readBackNames; // UTF-8, by node ordinal; empty: not changed
    int32_t Number(std::string* errorText);
    // Places everything, sizing the trailing file (if any) from the sectors of the rest.
    int32_t Place(std::string* errorText);
    int32_t PlaceOnce(std::string* errorText);
    void AddPieces();
    uint32_t RefIndex(uint32_t sector) const
    {
        return sector < entriesFirst ? sector : entriesFirst + (sector - entriesEnd);
    }

    std::vector<std::string>* notes;
    std::shared_ptr<SFsiTree> tree;
    std::u32string volumeName;
    int64_t now;
    std::shared_ptr<SFsiLayout> layout = std::make_shared<SFsiLayout>();
    std::vector<std::unique_ptr<IFsiFileSystemWriter>> writers;

    std::vector<uint8_t> scratch;
    uint32_t scratchFirst = 0;
    uint32_t fixedEnd = 0;
    bool haveFileEntries = false;
    uint32_t entriesFirst = 0; // metadata sectors before the file entries
    uint32_t entriesEnd = 0;
    uint32_t dataStart = 0;
    uint32_t dataEnd = 0;
    uint32_t totalSectors = 0;
};
