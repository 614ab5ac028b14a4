#pragma once

#include "spanner/model/SourceItem.h"
#include "spanner/packing/CDiskAccounting.h"
#include "spanner/packing/CFewestBins.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

class ISpannerHost;

// The fewest-disks command's items and their costs: every file with what the model says it
// takes, cut into the items that move as one, the bound on the disk count, and the notes.

inline constexpr uint32_t kNoDisk = UINT32_MAX;

// One file or empty folder of the sources, in source order and scan order.
struct SPackFile
{
    uint32_t source;
    uint32_t record;
    int64_t cost; // the model's bytes, folder share included
};

// The note as the write driver puts it on the disk (CR LF line ends), for its size.
uint64_t NoteFileBytes(const std::string& note);

class CFewestRun
{
public:
    CFewestRun(ISpannerHost& spannerHost, const std::vector<SourceItem>& sourceItems,
               CDiskAccounting& diskAccounting, int64_t diskBytes, bool withChecksums,
               size_t parentSets = 0);

    // With checksums on, every disk holds the set index (at most indexBytes) and its checksum
    // list: a line per file, counted in the file's cost, and lines for the note and the index.
    bool checksums = false;
    int64_t indexBytes = 0;
    // With recovery data, every disk holds the recovery file's record too; the file's length
    // is not counted: the Disk Size given leaves its share out already.
    bool recovery = false;

    std::vector<SPackFile> files;
    std::vector<bool> folderFlags; // per file: an empty folder
    // Item k is files [itemStart[k], itemStart[k + 1]).
    std::vector<uint32_t> itemStart;
    std::vector<int64_t> itemCost;
    std::vector<bool> ownDisk;    // per item: a full piece of a large kept item
    std::vector<uint32_t> shared; // the items that may share a disk
    int64_t capacity = 0;
    // Each file carries a share of its folders' cost, as the folders are too many to keep room
    // for all of them on every disk.
    bool foldersByShare = false;
    std::vector<int64_t> least; // per shared item
    int64_t leastRoom = 0;
    size_t leftOut = 0;

    const FileRecord& Record(const SPackFile& file) const;
    // A piece of a larger file, which the write makes: no source to read yet.
    bool IsPiece(const SPackFile& file) const { return sources[file.source].pieces; }
    std::string_view DiscPath(const SPackFile& file) const;
    uint64_t Length(const SPackFile& file) const;

    // Lists the files with their model costs and sets the packing capacity.
    void CollectFiles();

    void ChargeFolders();

    // Leaves out, with the too-large message, every file no disk can hold.
    void LeaveOutTooLarge();

    // One item per file, or per dropped item; a dropped item larger than a disk is cut in scan
    // order into pieces that each fill a disk of their own, and only its last piece is an item
    // that may share a disk.
    void MakeItems(bool keepFolders);

    // What each shared item takes at the least, and the room a disk has for them.
    void CountLeast();

    struct SFileData
    {
        std::pair<dev_t, ino_t> key;
        nlink_t names;
        bool viaLink;
    };

    // The data a file's path leads to, through a link as the mastering tool follows it.
    std::optional<SFileData> DataOf(const SPackFile& file) const;

    // The disks that pieces of their own take, plus a bound for the shared items counted at
    // the least each can take: by volume alone (`full` false), or the best known.
    int64_t Bound(bool full) const;

    // Packs the shared items; the pieces of their own come as bins of one.
    CFewestBins::Result PackItems(const CFewestBins::Options& options) const;

    // Disks as lists of files in source order, ordered by their first file.
    std::vector<std::vector<uint32_t>> DisksOf(const std::vector<std::vector<size_t>>& bins) const;

    // Each file's disk, kNoDisk for none.
    std::vector<uint32_t> DiskOfFiles(const std::vector<std::vector<uint32_t>>& disks) const;

    // The notes, in the packing commands' form: the dropped items each disk draws from, and
    // for an item that goes on, where the rest is.
    std::vector<std::string> Notes(const std::vector<std::vector<uint32_t>>& disks) const;

    static uint64_t ManifestFixedBytes(const std::string& diskName);

    // The folders above file `i` that are not in `held` yet, added to it, and their cost.
    int64_t NewFolderCost(size_t i, std::set<std::string_view>& held) const;

    // At most what item `item` adds to a disk that holds none of its folders yet.
    int64_t ItemAddCost(size_t item) const;

private:
    template <typename F> static void ForEachFolder(std::string_view discPath, F&& visit)
    {
        for (size_t slash = discPath.find('/'); slash != std::string_view::npos;
             slash = discPath.find('/', slash + 1)) {
            visit(discPath.substr(0, slash));
        }
    }

    int64_t NoteReserve() const;

    ISpannerHost& host;
    const std::vector<SourceItem>& sources;
    CDiskAccounting& accounting;
    int64_t diskSize;
};
