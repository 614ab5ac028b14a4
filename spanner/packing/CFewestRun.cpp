/*
 * Turns the dropped items into the costs the bin search packs, then maps the packed bins back into
 * disks. Each file is priced with the disk accounting, and the room per disk is what is left after
 * the fixed parts. Folder costs are either taken off that room or spread over the files, and files
 * no disk can hold are left out. The rest are grouped into items: whole sources, cut pieces or
 * single files. Only the items that may share a disk go to the search, and each own-disk item gets
 * a bin of its own. The resulting file lists then give each disk its note.
 */
#include "spanner/packing/CFewestRun.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"
#include "spanner/archive/SetFiles.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/model/DiskName.h"
#include "spanner/packing/BinLowerBound.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Starts every disk's note, and its minimum size is also kept out of the room the lower bound
// uses.
constexpr const char* kNoteHeader = "This disk contains (a subset of) files from:\n";
// The note's room is kept on every disk up to this size; a longer note is measured with the
// disk like any file.
constexpr int64_t kNoteReserveMax = int64_t{64} * 1024;

// One folder's use: how many files lie under it and the cost of its entry, which is split among
// those files when folders are charged by share.
struct SFolderUse
{
    int64_t count = 0; // files under it
    int64_t cost = 0;
};

// The text after the last slash: "a/b/c" gives "c", and a path with no slash is returned whole.
std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "a/b/c" gives "a/b"; a path with no slash has an empty parent.
std::string_view ParentOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

} // namespace

// The note as the write driver puts it on the disk (CR LF line ends), for its size.
uint64_t NoteFileBytes(const std::string& note)
{
    // Each '\n' becomes two bytes, so "ab\ncd\n" has 6 characters and takes 8 bytes.
    return note.size() + static_cast<uint64_t>(std::count(note.begin(), note.end(), '\n'));
}

CFewestRun::CFewestRun(ISpannerHost& spannerHost, const std::vector<SourceItem>& sourceItems,
                       CDiskAccounting& diskAccounting, int64_t diskBytes, bool withChecksums,
                       size_t parentSets)
    : host(spannerHost), sources(sourceItems), accounting(diskAccounting), diskSize(diskBytes)
{
    checksums = withChecksums;
    // The set index is sized only when checksums are written; CollectFiles then takes its cost off
    // each disk's room.
    if (checksums) {
        indexBytes = SetIndexBytesBound(UnitsOfSources(sources), parentSets);
    }
}

const FileRecord& CFewestRun::Record(const SPackFile& file) const
{
    // Each file keeps only a source index and a record index, so the sources must outlive the run
    // and stay unchanged.
    return sources[file.source].files[file.record];
}

std::string_view CFewestRun::DiscPath(const SPackFile& file) const
{
    const FileRecord& record = Record(file);
    // Cuts the source's root folder off the front: root "/x" with path "/x/a/b" gives "/a/b". The
    // min keeps the cut inside a path shorter than the root.
    return std::string_view(record.path)
        .substr(std::min(sources[file.source].rootFolder.size(), record.path.size()));
}

uint64_t CFewestRun::Length(const SPackFile& file) const
{
    // A file smaller than the allowance counts as zero length, not as a negative one.
    return static_cast<uint64_t>(std::max<int64_t>(Record(file).size - kFileAllowanceBytes, 0));
}

void CFewestRun::CollectFiles()
{
    // The files are counted first so that both vectors are sized only once.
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
    // Each disk's room is what is left after the image's fixed parts and the note's reserve;
    // checksums and recovery take more below.
    capacity = diskSize - accounting.FixedCost() - NoteReserve();
    if (checksums) {
        // The list's own sectors round up once more than its lines do.
        capacity -= accounting.ItemCost(kSetIndexName, static_cast<uint64_t>(indexBytes), false) +
                    accounting.ItemCost(ManifestName(DiskName(100)),
                                        ManifestFixedBytes(DiskName(100)), false) +
                    int64_t{2048};
    }
    // Reads the recovery flag, which the caller must set before this call.
    if (recovery) {
        capacity -= accounting.ItemCost(RecoveryName(DiskName(100)), 0, false);
    }
    // Folders have a cost of their own only when the disks are measured.
    if (accounting.IsMeasured()) {
        ChargeFolders();
    }
}

void CFewestRun::ChargeFolders()
{
    // Each folder costs once per disk that holds something under it. When all folders
    // together are small beside a disk, every disk keeps room for all of them; otherwise
    // each file carries a share of its folders and the measuring catches the rest.
    // Files come folder by folder, so the folders above a file are looked up only when its
    // folder differs from the previous file's.
    std::unordered_map<std::string_view, SFolderUse> folders;
    // The chain holds pointers into the map; entries in an unordered_map keep their addresses when
    // more are added, so the pointers stay valid.
    std::vector<SFolderUse*> chain;
    std::string_view chainOf;
    const auto folderChain = [&](std::string_view discPath) -> const std::vector<SFolderUse*>& {
        if (chain.empty() || ParentOf(discPath) != chainOf) {
            chain.clear();
            chainOf = ParentOf(discPath);
            ForEachFolder(discPath, [&](std::string_view folder) {
                SFolderUse& use = folders[folder];
                // A count of zero means the folder has just been added, so its cost is looked up
                // only once.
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
    // With a room of 4,700,000,000 bytes, folders that cost at most 47,000,000 bytes in all are
    // simply taken off every disk.
    if (allFolders <= capacity / 100) {
        capacity -= allFolders;
    } else {
        foldersByShare = true;
        // Clearing the chain makes the second pass rebuild it from the first file.
        chain.clear();
        for (SPackFile& file : files) {
            for (const SFolderUse* use : folderChain(DiscPath(file))) {
                // Rounds up: a folder costing 2048 bytes over 3 files charges each 683, 2049 in
                // all, so the shares never add up to less than the folder.
                file.cost += (use->cost + use->count - 1) / use->count;
            }
        }
    }
}

void CFewestRun::LeaveOutTooLarge()
{
    std::vector<SPackFile> kept;
    std::vector<bool> keptFlags;
    kept.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        // Alone on a disk a file needs all its folders, not its shares of them.
        std::set<std::string_view> none;
        const int64_t folderCost = foldersByShare ? NewFolderCost(i, none) : 0;
        if (files[i].cost + folderCost > capacity) {
            const FileRecord& record = Record(files[i]);
            const std::string_view discPath = DiscPath(files[i]);
            // The file's own cost, without its checksum line or any folder share.
            const int64_t ownCost =
                accounting.ItemCost(BaseName(discPath), Length(files[i]), folderFlags[i]);
            if (foldersByShare && ownCost <= capacity) {
                // The file alone would fit: the chain of folders above it is what does not.
                host.MessageBox(StrFormat(
                    "Cannot add file whose folders are nested too deeply to fit on a disk with "
                    "it (%zu folders above it): \n\r %s\n\rSize: %0.2fGB",
                    static_cast<size_t>(std::count(discPath.begin(), discPath.end(), '/')),
                    record.path.c_str(), static_cast<double>(record.size) / 1073741824.0));
            } else {
                host.MessageBox(StrFormat("Cannot add file that by itself is larger than a disk: "
                                          "\n\r %s\n\rSize: %0.2fGB",
                                          record.path.c_str(),
                                          static_cast<double>(record.size) / 1073741824.0));
            }
            // Left-out files are only counted; the kept files stay in their order.
            ++leftOut;
        } else {
            kept.push_back(files[i]);
            keptFlags.push_back(folderFlags[i]);
        }
    }
    // Both vectors are replaced together so that their indexes still match.
    files = std::move(kept);
    folderFlags = std::move(keptFlags);
}

void CFewestRun::MakeItems(bool keepFolders)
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
        // Files of one source lie next to each other, so the source's total is the run of files
        // that follows.
        if (keepFolders && startsSource) {
            int64_t sourceCost = 0;
            for (uint32_t j = i; j < files.size() && files[j].source == files[i].source; ++j) {
                sourceCost += files[j].cost;
            }
            // Only a source larger than a disk, with folders charged by share, is cut; its pieces
            // then pay for every folder they hold in full.
            cutting = foldersByShare && sourceCost > capacity;
            pieceFolders.clear();
        }
        int64_t cost = files[i].cost + (cutting ? NewFolderCost(i, pieceFolders) : 0);
        // A new item starts at each file when folders are not kept, at each new source, and when a
        // file would push a piece past the room.
        if (!keepFolders || startsSource || itemCost.back() + cost > capacity) {
            // With a room of 100 and files costing 60 and 50, the second file closes the first
            // piece, which gets its own disk. The file is then priced again as the first of a new
            // piece. The last piece stays shared.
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
    // The closing entry lets item k run from itemStart[k] up to itemStart[k + 1].
    itemStart.push_back(static_cast<uint32_t>(files.size()));
    for (uint32_t k = 0; k < itemCost.size(); ++k) {
        if (!ownDisk[k]) {
            shared.push_back(k);
        }
    }
}

void CFewestRun::CountLeast()
{
    // The room that the lower bound counts on: the disk without the empty image and the smallest
    // note.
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
            least[j] += accounting.ItemMinimumCost(repeat ? 0 : Length(files[i]), folderFlags[i]);
        }
    }
}

std::optional<CFewestRun::SFileData> CFewestRun::DataOf(const SPackFile& file) const
{
    const char* path = Record(file).path.c_str();
    struct stat info
    {
    };
    // lstat tells whether the path is a link, and stat then follows it so the key names the
    // target. If either call fails, the file is treated as having data of its own.
    if (lstat(path, &info) != 0) {
        return std::nullopt;
    }
    const bool viaLink = S_ISLNK(info.st_mode);
    if (viaLink && stat(path, &info) != 0) {
        return std::nullopt;
    }
    return SFileData{{info.st_dev, info.st_ino}, info.st_nlink, viaLink};
}

int64_t CFewestRun::Bound(bool full) const
{
    // Each own-disk item counts as one disk; the full bound is used only when asked for, and the
    // volume bound otherwise.
    const int64_t own = static_cast<int64_t>(itemCost.size() - shared.size());
    return own + (full ? BinLowerBound(least, leastRoom) : BinLowerBoundVolume(least, leastRoom));
}

CFewestBins::Result CFewestRun::PackItems(const CFewestBins::Options& options) const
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
    // The search sees only the shared items, so both bounds have the own-disk count taken off here
    // and added back afterwards.
    CFewestBins::Result result = CFewestBins::Pack(
        costs, capacity, Bound(false) - own, [&] { return Bound(true) - own; }, withOwn);
    result.lowerBound += own;
    for (auto& bin : result.bins) {
        // The search returns positions in the shared list; these become item indexes again.
        for (size_t& j : bin) {
            j = shared[j];
        }
    }
    // Own-disk items follow the searched bins, one bin each.
    for (uint32_t k = 0; k < itemCost.size(); ++k) {
        if (ownDisk[k]) {
            result.bins.push_back({k});
        }
    }
    return result;
}

std::vector<std::vector<uint32_t>>
CFewestRun::DisksOf(const std::vector<std::vector<size_t>>& bins) const
{
    // Files in index order into their bins: each disk's list comes out in source order.
    std::vector<uint32_t> binOf(itemCost.size(), 0);
    std::vector<size_t> fileCount(bins.size(), 0);
    for (size_t b = 0; b < bins.size(); ++b) {
        for (const size_t k : bins[b]) {
            binOf[k] = static_cast<uint32_t>(b);
            // The files per bin are counted first so that each disk's list is sized once.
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
    // Empty bins are dropped, and the disks are ordered by their first file, so the disk order
    // follows the order of the files.
    std::erase_if(disks, [](const auto& disk) { return disk.empty(); });
    std::sort(disks.begin(), disks.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return disks;
}

std::vector<uint32_t> CFewestRun::DiskOfFiles(const std::vector<std::vector<uint32_t>>& disks) const
{
    // Files on no disk keep kNoDisk.
    std::vector<uint32_t> diskOf(files.size(), kNoDisk);
    for (size_t d = 0; d < disks.size(); ++d) {
        for (const uint32_t i : disks[d]) {
            diskOf[i] = static_cast<uint32_t>(d);
        }
    }
    return diskOf;
}

std::vector<std::string> CFewestRun::Notes(const std::vector<std::vector<uint32_t>>& disks) const
{
    std::vector<size_t> lastDisk(sources.size(), 0);
    std::vector<std::vector<uint32_t>> sourcesOf(disks.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        for (const uint32_t i : disks[d]) {
            const uint32_t s = files[i].source;
            // A disk's files come in rising order, grouped by source, so each source is added once
            // and each list stays sorted, which the binary search below needs.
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
            // A source with files on a later disk gets a line saying whether the next disk or a
            // later one holds them.
            if (lastDisk[s] > d) {
                const bool onNext =
                    d + 1 < disks.size() &&
                    std::binary_search(sourcesOf[d + 1].begin(), sourcesOf[d + 1].end(), s);
                std::string line = "\nMore of " + sources[s].rootFolder +
                                   (onNext ? " on next disk" : " on a later disk");
                // Sources with the same root folder and the same next place give the same line,
                // which is written only once.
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

uint64_t CFewestRun::ManifestFixedBytes(const std::string& diskName)
{
    return ChecksumLineBytes(NoteName(diskName)) + ChecksumLineBytes(kSetIndexName);
}

int64_t CFewestRun::NewFolderCost(size_t i, std::set<std::string_view>& held) const
{
    int64_t cost = 0;
    ForEachFolder(DiscPath(files[i]), [&](std::string_view folder) {
        // Charges only the folders the held set does not yet have, and adds them to it, so a piece
        // pays for each folder once.
        if (held.insert(folder).second) {
            cost += accounting.FolderCost(BaseName(folder));
        }
    });
    return cost;
}

int64_t CFewestRun::ItemAddCost(size_t item) const
{
    int64_t cost = 0;
    for (uint32_t i = itemStart[item]; i < itemStart[item + 1]; ++i) {
        cost += files[i].cost;
        // Every folder above every file is charged, even when several files of the item share it.
        ForEachFolder(DiscPath(files[i]), [&](std::string_view folder) {
            cost += accounting.FolderCost(BaseName(folder));
        });
    }
    return cost;
}

int64_t CFewestRun::NoteReserve() const
{
    int64_t bytes = static_cast<int64_t>(std::string(kNoteHeader).size()) + 1;
    for (const SourceItem& item : sources) {
        // The note's reserve grows by each source's path and root folder plus 40 bytes, so two
        // sources of 30 and 10 characters each add 160. It stops at kNoteReserveMax.
        bytes += static_cast<int64_t>(item.path.size() + item.rootFolder.size()) + 40;
        if (bytes > kNoteReserveMax) {
            bytes = kNoteReserveMax;
            break;
        }
    }
    return accounting.ItemCost(NoteName(DiskName(100)), static_cast<uint64_t>(bytes), false);
}
