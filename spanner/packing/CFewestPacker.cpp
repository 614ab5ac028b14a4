#include "spanner/packing/CFewestPacker.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/archive/SetFiles.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/packing/BinLowerBound.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestBins.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace {

constexpr const char* kNoteHeader = "This disk contains (a subset of) files from:\n";
constexpr const char* kDragFirstHint =
    "First, drag the files you want to burn into the list at left";
// The note's room is kept on every disk up to this size; a longer note is measured with the
// disk like any file.
constexpr int64_t kNoteReserveMax = int64_t{64} * 1024;
constexpr uint32_t kNoDisk = UINT32_MAX;
// Rounds of measuring and moving before the packer gives up on a disk that will not fit.
constexpr int kRepairRounds = 50;

struct SFolderUse
{
    int64_t count = 0; // files under it
    int64_t cost = 0;
};

// One file or empty folder of the sources, in source order and scan order.
struct SPackFile
{
    uint32_t source;
    uint32_t record;
    int64_t cost; // the model's bytes, folder share included
};

std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ParentOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The note as the write driver puts it on the disk (CR LF line ends), for its size.
uint64_t NoteFileBytes(const std::string& note)
{
    return note.size() + static_cast<uint64_t>(std::count(note.begin(), note.end(), '\n'));
}

class CFewestRun
{
public:
    CFewestRun(ISpannerHost& spannerHost, const std::vector<SourceItem>& sourceItems,
               CDiskAccounting& diskAccounting, int64_t diskBytes)
        : host(spannerHost), sources(sourceItems), accounting(diskAccounting), diskSize(diskBytes)
    {
        checksums = host.GetOutputChoices().addChecksums;
        if (checksums) {
            indexBytes = SetIndexBytesBound(UnitsOfSources(sources));
        }
    }

    // With checksums on, every disk holds the set index (at most indexBytes) and its checksum
    // list: a line per file, counted in the file's cost, and lines for the note and the index.
    bool checksums = false;
    int64_t indexBytes = 0;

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

    const FileRecord& Record(const SPackFile& file) const
    {
        return sources[file.source].files[file.record];
    }
    std::string_view DiscPath(const SPackFile& file) const
    {
        const FileRecord& record = Record(file);
        return std::string_view(record.path)
            .substr(std::min(sources[file.source].rootFolder.size(), record.path.size()));
    }
    uint64_t Length(const SPackFile& file) const
    {
        return static_cast<uint64_t>(std::max<int64_t>(Record(file).size - kFileAllowanceBytes, 0));
    }

    // Lists the files with their model costs and sets the packing capacity.
    void CollectFiles()
    {
        size_t count = 0;
        for (const SourceItem& item : sources) {
            count += item.files.size();
        }
        files.reserve(count);
        folderFlags.reserve(count);
        for (uint32_t s = 0; s < sources.size(); ++s) {
            for (uint32_t r = 0; r < sources[s].files.size(); ++r) {
                SPackFile file{s, r, 0};
                const bool isFolder = sources[s].files[r].folder;
                // The allowance needs no name: the paths are not read at all then.
                const std::string_view name =
                    accounting.IsMeasured() ? BaseName(DiscPath(file)) : std::string_view();
                file.cost = accounting.ItemCost(name, Length(file), isFolder);
                if (checksums && !isFolder) {
                    file.cost += static_cast<int64_t>(ChecksumLineBytes(DiscPath(file)));
                }
                files.push_back(file);
                folderFlags.push_back(isFolder);
            }
        }
        capacity = diskSize - accounting.FixedCost() - NoteReserve();
        if (checksums) {
            // The list's own sectors round up once more than its lines do.
            capacity -=
                accounting.ItemCost(kSetIndexName, static_cast<uint64_t>(indexBytes), false) +
                accounting.ItemCost(ManifestName(DiskName(100)), ManifestFixedBytes(DiskName(100)),
                                    false) +
                int64_t{2048};
        }
        if (accounting.IsMeasured()) {
            ChargeFolders();
        }
    }

    void ChargeFolders()
    {
        // Each folder costs once per disk that holds something under it. When all folders
        // together are small beside a disk, every disk keeps room for all of them; otherwise
        // each file carries a share of its folders and the measuring catches the rest.
        // Files come folder by folder, so the folders above a file are looked up only when its
        // folder differs from the previous file's.
        std::unordered_map<std::string_view, SFolderUse> folders;
        std::vector<SFolderUse*> chain;
        std::string_view chainOf;
        const auto folderChain = [&](std::string_view discPath) -> const std::vector<SFolderUse*>& {
            if (chain.empty() || ParentOf(discPath) != chainOf) {
                chain.clear();
                chainOf = ParentOf(discPath);
                ForEachFolder(discPath, [&](std::string_view folder) {
                    SFolderUse& use = folders[folder];
                    if (use.count == 0) {
                        use.cost = accounting.FolderCost(BaseName(folder));
                    }
                    chain.push_back(&use);
                });
            }
            return chain;
        };
        for (const SPackFile& file : files) {
            for (SFolderUse* use : folderChain(DiscPath(file))) {
                ++use->count;
            }
        }
        int64_t allFolders = 0;
        for (const auto& entry : folders) {
            allFolders += entry.second.cost;
        }
        if (allFolders <= capacity / 100) {
            capacity -= allFolders;
        } else {
            foldersByShare = true;
            chain.clear();
            for (SPackFile& file : files) {
                for (const SFolderUse* use : folderChain(DiscPath(file))) {
                    file.cost += (use->cost + use->count - 1) / use->count;
                }
            }
        }
    }

    // Leaves out, with the too-large message, every file no disk can hold.
    void LeaveOutTooLarge()
    {
        std::vector<SPackFile> kept;
        std::vector<bool> keptFlags;
        kept.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            // Alone on a disk a file needs all its folders, not its shares of them.
            std::set<std::string_view> none;
            if (files[i].cost + (foldersByShare ? NewFolderCost(i, none) : 0) > capacity) {
                const FileRecord& record = Record(files[i]);
                host.MessageBox(StrFormat("Cannot add file that by itself is larger than a disk: "
                                          "\n\r %s\n\rSize: %0.2fGB",
                                          record.path.c_str(),
                                          static_cast<double>(record.size) / 1073741824.0));
                ++leftOut;
            } else {
                kept.push_back(files[i]);
                keptFlags.push_back(folderFlags[i]);
            }
        }
        files = std::move(kept);
        folderFlags = std::move(keptFlags);
    }

    // One item per file, or per dropped item; a dropped item larger than a disk is cut in scan
    // order into pieces that each fill a disk of their own, and only its last piece is an item
    // that may share a disk.
    void MakeItems(bool keepFolders)
    {
        itemStart.clear();
        itemCost.clear();
        ownDisk.clear();
        // The pieces of a cut item hold the same folders on several disks, and its files carry
        // only shares of them: a piece is charged in full for each folder it holds.
        bool cutting = false;
        std::set<std::string_view> pieceFolders;
        for (uint32_t i = 0; i < files.size(); ++i) {
            const bool startsSource = i == 0 || files[i].source != files[i - 1].source;
            if (keepFolders && startsSource) {
                int64_t sourceCost = 0;
                for (uint32_t j = i; j < files.size() && files[j].source == files[i].source; ++j) {
                    sourceCost += files[j].cost;
                }
                cutting = foldersByShare && sourceCost > capacity;
                pieceFolders.clear();
            }
            int64_t cost = files[i].cost + (cutting ? NewFolderCost(i, pieceFolders) : 0);
            if (!keepFolders || startsSource || itemCost.back() + cost > capacity) {
                if (keepFolders && !startsSource) {
                    ownDisk.back() = true;
                    pieceFolders.clear();
                    cost = files[i].cost + (cutting ? NewFolderCost(i, pieceFolders) : 0);
                }
                itemStart.push_back(i);
                itemCost.push_back(0);
                ownDisk.push_back(false);
            }
            itemCost.back() += cost;
        }
        itemStart.push_back(static_cast<uint32_t>(files.size()));
        for (uint32_t k = 0; k < itemCost.size(); ++k) {
            if (!ownDisk[k]) {
                shared.push_back(k);
            }
        }
    }

    // What each shared item takes at the least, and the room a disk has for them.
    void CountLeast()
    {
        leastRoom = diskSize - accounting.EmptyImageSize() -
                    accounting.ItemMinimumCost(std::string(kNoteHeader).size(), false);
        least.assign(shared.size(), 0);
        // The mastering tool writes the data of one file once for all its names (hard links,
        // or links it follows): a file seen before may take no data of its own.
        const bool sharesData = accounting.Format() == DiskFormat::kScriptJoliet ||
                                accounting.Format() == DiskFormat::kScriptIso1999;
        // Each file's data, looked up once; and the files that links lead to, which may be
        // plain files of one name in the set too.
        std::vector<std::optional<SFileData>> dataOf(sharesData ? files.size() : 0);
        std::set<std::pair<dev_t, ino_t>> linked;
        for (size_t i = 0; i < dataOf.size(); ++i) {
            dataOf[i] = folderFlags[i] ? std::nullopt : DataOf(files[i]);
            if (dataOf[i] && dataOf[i]->viaLink) {
                linked.insert(dataOf[i]->key);
            }
        }
        std::set<std::pair<dev_t, ino_t>> seen;
        for (size_t j = 0; j < shared.size(); ++j) {
            const uint32_t k = shared[j];
            for (uint32_t i = itemStart[k]; i < itemStart[k + 1]; ++i) {
                bool repeat = false;
                if (const auto& data = i < dataOf.size() ? dataOf[i] : std::nullopt;
                    data && (data->viaLink || data->names > 1 || linked.count(data->key) != 0)) {
                    repeat = !seen.insert(data->key).second;
                }
                least[j] +=
                    accounting.ItemMinimumCost(repeat ? 0 : Length(files[i]), folderFlags[i]);
            }
        }
    }

    struct SFileData
    {
        std::pair<dev_t, ino_t> key;
        nlink_t names;
        bool viaLink;
    };

    // The data a file's path leads to, through a link as the mastering tool follows it.
    std::optional<SFileData> DataOf(const SPackFile& file) const
    {
        const char* path = Record(file).path.c_str();
        struct stat info
        {
        };
        if (lstat(path, &info) != 0) {
            return std::nullopt;
        }
        const bool viaLink = S_ISLNK(info.st_mode);
        if (viaLink && stat(path, &info) != 0) {
            return std::nullopt;
        }
        return SFileData{{info.st_dev, info.st_ino}, info.st_nlink, viaLink};
    }

    // The disks that pieces of their own take, plus a bound for the shared items counted at
    // the least each can take: by volume alone (`full` false), or the best known.
    int64_t Bound(bool full) const
    {
        const int64_t own = static_cast<int64_t>(itemCost.size() - shared.size());
        return own +
               (full ? BinLowerBound(least, leastRoom) : BinLowerBoundVolume(least, leastRoom));
    }

    // Packs the shared items; the pieces of their own come as bins of one.
    CFewestBins::Result PackItems(const CFewestBins::Options& options) const
    {
        std::vector<int64_t> costs(shared.size());
        for (size_t j = 0; j < shared.size(); ++j) {
            costs[j] = itemCost[shared[j]];
        }
        const int64_t own = static_cast<int64_t>(itemCost.size() - shared.size());
        CFewestBins::Options withOwn = options;
        if (options.onProgress) {
            withOwn.onProgress = [&](size_t bins, int64_t bound) {
                options.onProgress(bins + static_cast<size_t>(own), bound + own);
            };
        }
        CFewestBins::Result result = CFewestBins::Pack(
            costs, capacity, Bound(false) - own, [&] { return Bound(true) - own; }, withOwn);
        result.lowerBound += own;
        for (auto& bin : result.bins) {
            for (size_t& j : bin) {
                j = shared[j];
            }
        }
        for (uint32_t k = 0; k < itemCost.size(); ++k) {
            if (ownDisk[k]) {
                result.bins.push_back({k});
            }
        }
        return result;
    }

    // Disks as lists of files in source order, ordered by their first file.
    std::vector<std::vector<uint32_t>> DisksOf(const std::vector<std::vector<size_t>>& bins) const
    {
        // Files in index order into their bins: each disk's list comes out in source order.
        std::vector<uint32_t> binOf(itemCost.size(), 0);
        std::vector<size_t> fileCount(bins.size(), 0);
        for (size_t b = 0; b < bins.size(); ++b) {
            for (const size_t k : bins[b]) {
                binOf[k] = static_cast<uint32_t>(b);
                fileCount[b] += itemStart[k + 1] - itemStart[k];
            }
        }
        std::vector<std::vector<uint32_t>> disks(bins.size());
        for (size_t b = 0; b < bins.size(); ++b) {
            disks[b].reserve(fileCount[b]);
        }
        for (uint32_t k = 0; k < itemCost.size(); ++k) {
            for (uint32_t i = itemStart[k]; i < itemStart[k + 1]; ++i) {
                disks[binOf[k]].push_back(i);
            }
        }
        std::erase_if(disks, [](const auto& disk) { return disk.empty(); });
        std::sort(disks.begin(), disks.end(),
                  [](const auto& a, const auto& b) { return a.front() < b.front(); });
        return disks;
    }

    // Each file's disk, kNoDisk for none.
    std::vector<uint32_t> DiskOfFiles(const std::vector<std::vector<uint32_t>>& disks) const
    {
        std::vector<uint32_t> diskOf(files.size(), kNoDisk);
        for (size_t d = 0; d < disks.size(); ++d) {
            for (const uint32_t i : disks[d]) {
                diskOf[i] = static_cast<uint32_t>(d);
            }
        }
        return diskOf;
    }

    // The notes, in the packing commands' form: the dropped items each disk draws from, and
    // for an item that goes on, where the rest is.
    std::vector<std::string> Notes(const std::vector<std::vector<uint32_t>>& disks) const
    {
        std::vector<size_t> lastDisk(sources.size(), 0);
        std::vector<std::vector<uint32_t>> sourcesOf(disks.size());
        for (size_t d = 0; d < disks.size(); ++d) {
            for (const uint32_t i : disks[d]) {
                const uint32_t s = files[i].source;
                if (sourcesOf[d].empty() || sourcesOf[d].back() != s) {
                    sourcesOf[d].push_back(s);
                }
                lastDisk[s] = std::max(lastDisk[s], d);
            }
        }
        std::vector<std::string> notes;
        for (size_t d = 0; d < disks.size(); ++d) {
            std::string note = kNoteHeader;
            for (const uint32_t s : sourcesOf[d]) {
                note.append(sources[s].path).append("\n");
            }
            std::vector<std::string> more; // items sharing a folder share a line
            for (const uint32_t s : sourcesOf[d]) {
                if (lastDisk[s] > d) {
                    const bool onNext =
                        d + 1 < disks.size() &&
                        std::binary_search(sourcesOf[d + 1].begin(), sourcesOf[d + 1].end(), s);
                    std::string line = "\nMore of " + sources[s].rootFolder +
                                       (onNext ? " on next disk" : " on a later disk");
                    if (std::find(more.begin(), more.end(), line) == more.end()) {
                        note += line;
                        more.push_back(std::move(line));
                    }
                }
            }
            notes.push_back(std::move(note));
        }
        return notes;
    }

    static uint64_t ManifestFixedBytes(const std::string& diskName)
    {
        return ChecksumLineBytes(NoteName(diskName)) + ChecksumLineBytes(kSetIndexName);
    }

    // The folders above file `i` that are not in `held` yet, added to it, and their cost.
    int64_t NewFolderCost(size_t i, std::set<std::string_view>& held) const
    {
        int64_t cost = 0;
        ForEachFolder(DiscPath(files[i]), [&](std::string_view folder) {
            if (held.insert(folder).second) {
                cost += accounting.FolderCost(BaseName(folder));
            }
        });
        return cost;
    }

    // At most what item `item` adds to a disk that holds none of its folders yet.
    int64_t ItemAddCost(size_t item) const
    {
        int64_t cost = 0;
        for (uint32_t i = itemStart[item]; i < itemStart[item + 1]; ++i) {
            cost += files[i].cost;
            ForEachFolder(DiscPath(files[i]), [&](std::string_view folder) {
                cost += accounting.FolderCost(BaseName(folder));
            });
        }
        return cost;
    }

private:
    template <typename F> static void ForEachFolder(std::string_view discPath, F&& visit)
    {
        for (size_t slash = discPath.find('/'); slash != std::string_view::npos;
             slash = discPath.find('/', slash + 1)) {
            visit(discPath.substr(0, slash));
        }
    }

    int64_t NoteReserve() const
    {
        int64_t bytes = static_cast<int64_t>(std::string(kNoteHeader).size()) + 1;
        for (const SourceItem& item : sources) {
            bytes += static_cast<int64_t>(item.path.size() + item.rootFolder.size()) + 40;
            if (bytes > kNoteReserveMax) {
                bytes = kNoteReserveMax;
                break;
            }
        }
        return accounting.ItemCost(NoteName(DiskName(100)), static_cast<uint64_t>(bytes), false);
    }

    ISpannerHost& host;
    const std::vector<SourceItem>& sources;
    CDiskAccounting& accounting;
    int64_t diskSize;
};

// A disk's items as the write puts them on it: its files in source order, the note, and with
// checksums the set index and the checksum list, whose length the files' lines make. They are
// made as they are visited, so measuring a disk keeps nothing per file.
class CRunDiskItems : public IDiskItems
{
public:
    CRunDiskItems(const CFewestRun& fewestRun, const std::vector<uint32_t>& diskFiles,
                  const std::string& diskNote, const std::string& diskName)
        : run(fewestRun), disk(diskFiles), note(diskNote), name(diskName)
    {
    }

    void ForEach(const std::function<bool(const SDiskItem&)>& visit) const override
    {
        uint64_t manifest = CFewestRun::ManifestFixedBytes(name);
        for (const uint32_t i : disk) {
            const SPackFile& file = run.files[i];
            const SDiskItem item{run.DiscPath(file), run.Record(file).path, run.Length(file),
                                 run.folderFlags[i]};
            if (!item.isFolder) {
                manifest += ChecksumLineBytes(item.discPath);
            }
            if (!visit(item)) {
                return;
            }
        }
        const std::string noteName = NoteName(name);
        if (!visit(SDiskItem{noteName, std::string_view(), NoteFileBytes(note), false})) {
            return;
        }
        if (run.checksums) {
            const std::string indexName = kSetIndexName;
            const std::string manifestName = ManifestName(name);
            if (visit(SDiskItem{indexName, std::string_view(),
                                static_cast<uint64_t>(run.indexBytes), false})) {
                visit(SDiskItem{manifestName, std::string_view(), manifest, false});
            }
        }
    }

private:
    const CFewestRun& run;
    const std::vector<uint32_t>& disk;
    const std::string& note;
    const std::string& name;
};

// A key for a disk's content, name and note together; the measurer keeps sizes by it, not a
// copy of each disk's list.
uint64_t DiskKey(const std::vector<uint32_t>& disk, const std::string& name,
                 const std::string& note)
{
    const auto mix = [](uint64_t h, uint64_t value) {
        // splitmix64's finaliser over the running value.
        uint64_t z = h ^ (value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    uint64_t h = mix(std::hash<std::string_view>{}(name), std::hash<std::string_view>{}(note));
    h = mix(h, disk.size());
    for (const uint32_t i : disk) {
        h = mix(h, i);
    }
    return h;
}

// Measures the disks as they will be written, each disk once for each content and note.
class CDiskMeasurer
{
public:
    CDiskMeasurer(ISpannerHost& spannerHost, const CDiskAccounting& diskAccounting,
                  CFewestRun& fewestRun, int64_t bound)
        : host(spannerHost), accounting(diskAccounting), run(fewestRun), lowerBound(bound)
    {
    }

    // Fills `used` with each disk's size and `over` with the disks larger than `diskSize`;
    // false after a disk could not be measured (the message was shown).
    bool MeasureAll(const std::vector<std::vector<uint32_t>>& disks,
                    const std::vector<std::string>& notes, int64_t diskSize,
                    std::vector<int64_t>& used, std::vector<size_t>& over)
    {
        used.assign(disks.size(), 0);
        if (!accounting.IsMeasured()) {
            // Counted, not measured: one pass over the files in source order, each file's cost
            // being exactly what the allowance counts.
            const std::vector<uint32_t> diskOf = run.DiskOfFiles(disks);
            for (size_t d = 0; d < disks.size(); ++d) {
                used[d] = accounting.ItemCost({}, NoteFileBytes(notes[d]), false);
                if (run.checksums) {
                    // The set index and the checksum list's lines for the note and the index
                    // (each file's own line is in its cost).
                    const std::string name = DiskName(d);
                    used[d] +=
                        accounting.ItemCost({}, static_cast<uint64_t>(run.indexBytes), false) +
                        accounting.ItemCost({}, CFewestRun::ManifestFixedBytes(name), false);
                }
            }
            for (size_t i = 0; i < diskOf.size(); ++i) {
                if (diskOf[i] != kNoDisk) {
                    used[diskOf[i]] += run.files[i].cost;
                }
            }
        }
        for (size_t d = 0; d < disks.size(); ++d) {
            if (!accounting.IsMeasured()) {
                if (used[d] > diskSize) {
                    over.push_back(d);
                }
                continue;
            }
            const std::optional<int64_t> size = MeasureOne(disks, d, notes[d]);
            if (!size) {
                return false;
            }
            used[d] = *size;
            if (used[d] > diskSize) {
                over.push_back(d);
            }
        }
        return true;
    }

private:
    std::optional<int64_t> MeasureOne(const std::vector<std::vector<uint32_t>>& disks, size_t d,
                                      const std::string& note)
    {
        const std::string name = DiskName(d);
        const uint64_t key = DiskKey(disks[d], name, note);
        if (const auto found = measured.find(key); found != measured.end()) {
            return found->second;
        }
        host.SetStatus(StrFormat("Packing: %zu disks, no packing can use fewer than %lld...",
                                 disks.size(), static_cast<long long>(lowerBound)));
        host.SetProgress(static_cast<double>(d) / static_cast<double>(disks.size()));
        std::string error;
        const std::optional<int64_t> size =
            accounting.Measure(CRunDiskItems(run, disks[d], note, name), name, error);
        if (!size) {
            host.MessageBox("Cannot measure " + name + ":\n" + error);
            return std::nullopt;
        }
        measured[key] = *size;
        return size;
    }

    ISpannerHost& host;
    const CDiskAccounting& accounting;
    CFewestRun& run;
    int64_t lowerBound;
    std::unordered_map<uint64_t, int64_t> measured; // sizes by DiskKey
};

// Items leave each disk that is too large, smallest first, until the model says the disk fits
// again; returns them.
std::vector<uint32_t> TakeItemsOff(const CFewestRun& run, const std::vector<uint32_t>& itemOf,
                                   const std::vector<size_t>& over,
                                   const std::vector<int64_t>& used, int64_t diskSize,
                                   std::vector<std::vector<uint32_t>>& disks)
{
    std::vector<uint32_t> pool;
    for (const size_t d : over) {
        std::vector<uint32_t> items;
        for (const uint32_t i : disks[d]) {
            if (items.empty() || items.back() != itemOf[i]) {
                items.push_back(itemOf[i]);
            }
        }
        if (items.size() < 2) {
            continue; // one item alone stays: it fitted the model, so only folders pushed it
        }
        std::stable_sort(items.begin(), items.end(),
                         [&](uint32_t a, uint32_t b) { return run.itemCost[a] < run.itemCost[b]; });
        int64_t freed = 0;
        std::set<uint32_t> leaving;
        for (size_t k = 0; k + 1 < items.size() && freed < used[d] - diskSize; ++k) {
            freed += run.itemCost[items[k]];
            leaving.insert(items[k]);
            pool.push_back(items[k]);
        }
        std::erase_if(disks[d], [&](uint32_t i) { return leaving.count(itemOf[i]) != 0; });
    }
    return pool;
}

// The items taken off go, largest first, to the disk with the least room that holds them (never
// one that was too large or holds a piece of its own), else to a new disk; then the disks are
// put back in source order.
void PlaceItems(const CFewestRun& run, const std::vector<uint32_t>& itemOf,
                const std::vector<size_t>& over, const std::vector<int64_t>& used, int64_t diskSize,
                std::vector<uint32_t>& pool, std::vector<std::vector<uint32_t>>& disks)
{
    std::stable_sort(pool.begin(), pool.end(),
                     [&](uint32_t a, uint32_t b) { return run.itemCost[a] > run.itemCost[b]; });
    std::vector<int64_t> room(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        const bool wasOver = std::find(over.begin(), over.end(), d) != over.end();
        const bool ownPiece = !disks[d].empty() && run.ownDisk[itemOf[disks[d].front()]];
        room[d] = wasOver || ownPiece ? 0 : diskSize - used[d];
    }
    for (const uint32_t k : pool) {
        const int64_t cost = run.ItemAddCost(k);
        size_t target = disks.size();
        for (size_t d = 0; d < disks.size(); ++d) {
            if (room[d] >= cost && (target == disks.size() || room[d] < room[target])) {
                target = d;
            }
        }
        if (target == disks.size()) {
            disks.emplace_back();
            room.push_back(run.capacity);
        }
        for (uint32_t i = run.itemStart[k]; i < run.itemStart[k + 1]; ++i) {
            disks[target].push_back(i);
        }
        room[target] -= cost;
    }
    for (auto& disk : disks) {
        std::sort(disk.begin(), disk.end());
    }
    std::erase_if(disks, [](const auto& disk) { return disk.empty(); });
    std::sort(disks.begin(), disks.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
}

} // namespace

namespace {

struct SFewestPlan
{
    DiskPlan plan;
    size_t leftOut = 0;
    int64_t unused = 0; // bytes left free on all disks
};

// Packs, measures and mends until every disk fits, then copies the entries in source order,
// one pass over the catalogue. Nothing when a disk could not be measured or made to fit (the
// message was shown). The working lists live only here, so they are gone before the plan is
// shown.
std::optional<SFewestPlan> MakeFewestPlan(ISpannerHost& host, CFewestRun& run,
                                          const CDiskAccounting& accounting, int64_t diskSize,
                                          const CFewestBins::Options& options, int64_t& lowerBound)
{
    std::vector<std::vector<uint32_t>> disks;
    {
        CFewestBins::Result packed = run.PackItems(options);
        lowerBound = packed.lowerBound;
        disks = run.DisksOf(packed.bins);
    }
    std::vector<int64_t>().swap(run.least);

    // Every disk is measured as it will be written, and where one is too large its smallest
    // items move to disks with room, or to a new disk, until all fit.
    std::vector<int64_t> used;
    std::vector<std::string> notes;
    {
        std::vector<uint32_t> itemOf(run.files.size());
        for (uint32_t k = 0; k + 1 < run.itemStart.size(); ++k) {
            std::fill(itemOf.begin() + run.itemStart[k], itemOf.begin() + run.itemStart[k + 1], k);
        }
        CDiskMeasurer measurer(host, accounting, run, lowerBound);
        for (int round = 0;; ++round) {
            notes = run.Notes(disks);
            std::vector<size_t> over;
            if (!measurer.MeasureAll(disks, notes, diskSize, used, over)) {
                return std::nullopt;
            }
            if (over.empty()) {
                break;
            }
            if (round == kRepairRounds) {
                host.MessageBox(StrFormat("Could not fit every disk to the Disk Size after %d "
                                          "rounds of moving files; the plan is not changed.",
                                          kRepairRounds));
                return std::nullopt;
            }
            std::vector<uint32_t> pool = TakeItemsOff(run, itemOf, over, used, diskSize, disks);
            PlaceItems(run, itemOf, over, used, diskSize, pool, disks);
        }
    }

    SFewestPlan result;
    result.leftOut = run.leftOut;
    result.plan.resize(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        result.plan[d].usedSize = used[d];
        result.plan[d].note = std::move(notes[d]);
        result.unused += diskSize - used[d];
    }
    const std::vector<uint32_t> diskOf = run.DiskOfFiles(disks);
    // The lists go before the entries come, which are the largest part of the plan.
    std::vector<uint32_t> counts(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        counts[d] = static_cast<uint32_t>(disks[d].size());
    }
    std::vector<std::vector<uint32_t>>().swap(disks);
    std::vector<std::string>().swap(notes);
    for (size_t d = 0; d < counts.size(); ++d) {
        result.plan[d].entries.reserve(counts[d]);
    }
    for (uint32_t i = 0; i < diskOf.size(); ++i) {
        if (diskOf[i] != kNoDisk) {
            result.plan[diskOf[i]].entries.push_back(
                EntryOf(run.Record(run.files[i]), std::string(run.DiscPath(run.files[i]))));
        }
    }
    return result;
}

} // namespace

bool CFewestPacker::PackFewest(const std::vector<SourceItem>& sources, bool keepFolders)
{
    if (sources.empty()) {
        host.SetStatus(kDragFirstHint);
        host.Beep(200, 300);
        return false;
    }
    if (!packer.CheckDiskSize()) {
        return false;
    }
    const int64_t diskSize = packer.GetDiskSizeBytes();
    CDiskAccounting accounting(DiskFormatFor(host.GetOutputChoices()), scripts);
    if (std::string error; !accounting.Prepare(error)) {
        host.MessageBox("Cannot measure the disks for the chosen format:\n" + error);
        return false;
    }

    CFewestBins::Options options;
    options.seed = seed;
    options.timeLimit = timeLimit;
    options.onProgress = [this](size_t bins, int64_t bound) {
        host.SetStatus(StrFormat("Packing: %zu disks, no packing can use fewer than %lld...", bins,
                                 static_cast<long long>(bound)));
    };
    std::optional<SFewestPlan> made;
    {
        CFewestRun run(host, sources, accounting, diskSize);
        run.CollectFiles();
        run.LeaveOutTooLarge();
        run.MakeItems(keepFolders);
        run.CountLeast();
        made = MakeFewestPlan(host, run, accounting, diskSize, options, lowerBound);
    }
    if (!made) {
        return false;
    }
    const size_t count = made->plan.size();
    const int64_t unused = made->unused;
    packer.SetPlan(std::move(made->plan), made->leftOut);
    made.reset();
    packer.FillDiskList();
    if (static_cast<int64_t>(count) <= lowerBound) {
        host.SetStatus(StrFormat("Done! %zu disks, the fewest possible.", count));
    } else {
        host.SetStatus(StrFormat("Done! %zu disks; no packing can use fewer than %lld. Unused "
                                 "space: %lldMB.",
                                 count, static_cast<long long>(lowerBound),
                                 static_cast<long long>(unused / 1048576)));
    }
    return true;
}
