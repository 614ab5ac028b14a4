// The fewest-disks command beside the other packing commands on generated sets: disks used,
// the lower bound, time and the heap the packing adds over the catalogue. Prints one table.
//   bench_fewest [--quick]        (--quick: fewer files, for a smoke run)
// The large-file sets need no files at all (the allowance accounting reads no file); the
// exact-accounting set is made of sparse files in a temp folder, so no disk space is used.
#include "bench/spanner/CNullHost.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "platform/fsimage/FsImageResult.h"
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/packing/BinLowerBound.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CFewestBins.h"
#include "spanner/packing/CFewestPacker.h"
#include "spanner/packing/CReorderSearch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <set>
#include <unistd.h>

// Live and peak heap bytes, counted by the global allocation functions.
namespace {
// Bytes currently held through the replaced operators, not counting each block's 16-byte header;
// peakBytes is the highest value reached since Measure last reset it to the live count.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// Each block carries a 16-byte header holding the requested size, so Release subtracts the same
// amount without needing a sized delete. The offset keeps malloc's 16-byte alignment. For example,
// new of 100 bytes mallocs 116, stores 100 and returns the pointer plus 16.
void* Allocate(size_t size)
{
    void* p = std::malloc(size + 16);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<size_t*>(p) = size;
    // The peak is raised only when this total exceeds it. A failed compare_exchange_weak reloads
    // peak, so the loop ends once another thread has stored a larger value.
    const int64_t now = liveBytes += static_cast<int64_t>(size);
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}

// Reads the size from the header 16 bytes before p, so it works only on pointers that Allocate
// returned. Null is ignored, as delete requires.
void Release(void* p) noexcept
{
    if (p != nullptr) {
        char* block = static_cast<char*>(p) - 16;
        liveBytes -= static_cast<int64_t>(*reinterpret_cast<size_t*>(block));
        std::free(block);
    }
}
} // namespace

// Replacing the global forms routes every new and delete in the program, library containers
// included, through the counters.
void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
// The sized forms ignore the size argument and take it from the header, like the plain forms.
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}

namespace {

constexpr int64_t kMB = 1048576;
constexpr int64_t kGB = 1024 * kMB;

// Lets each run choose the output choices that CNullHost::GetSettings picks up through the virtual
// Choices.
class CBenchHost : public CNullHost
{
public:
    OutputChoices Choices() override { return choices; }
    OutputChoices choices;
};

// Internal output off and IRP on; in RunExactSet these choices go with the per-file allowance
// accounting.
OutputChoices Irp()
{
    OutputChoices choices;
    choices.useInternal = false;
    choices.useIrp = true;
    return choices;
}

struct SSet
{
    std::string name;
    std::string diskSize;
    std::vector<SourceItem> sources;
    // The total file count, the divisor for the per-file heap figures.
    size_t files = 0;
};

// `folders` dropped folders, or each file dropped alone when `folders` is 0.
SSet MakeSet(std::string name, std::string diskSize, size_t count, int64_t low, int64_t high,
             size_t folders, uint32_t seed)
{
    SSet set{std::move(name), std::move(diskSize), {}, count};
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int64_t> draw(low, high);
    // File i goes to unit i % units. With 100,000 files and 100 folders, each folder gets 1,000
    // files named item<u>/f<i>. With folders at 0, each unit holds one file whose path is the
    // unit's own.
    const size_t units = folders == 0 ? count : folders;
    set.sources.resize(units);
    for (size_t u = 0; u < units; ++u) {
        SourceItem& item = set.sources[u];
        item.rootFolder = "/data/";
        item.path = "/data/item" + std::to_string(u);
    }
    for (size_t i = 0; i < count; ++i) {
        SourceItem& item = set.sources[i % units];
        const std::string path = folders == 0 ? item.path : item.path + "/f" + std::to_string(i);
        // Sizes are drawn uniformly from low to high, then kFileAllowanceBytes is added, so each
        // record's size already includes the allowance. The fixed seed makes each set repeatable.
        item.files.push_back(FileRecord{path, draw(random) + kFileAllowanceBytes});
        item.totalSize += item.files.back().size;
    }
    return set;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct SRow
{
    size_t disks = 0;
    double seconds = 0;
    int64_t extraBytes = 0; // peak heap over what was live before
    int64_t workBytes = 0;  // peak heap over what stays live after (the plan)
};

// Resets the peak to the live count so it reflects this run alone. For example, 10 MB live before,
// a 30 MB peak and 14 MB live after give extraBytes of 20 MB and workBytes of 16 MB. A packer made
// outside the lambda keeps its plan live, so the plan counts in the first figure but not in the
// second.
template <typename F> SRow Measure(F&& run)
{
    const int64_t before = liveBytes.load();
    peakBytes = before;
    const auto start = std::chrono::steady_clock::now();
    SRow row;
    row.disks = run();
    row.seconds = Seconds(start);
    row.extraBytes = peakBytes.load() - before;
    row.workBytes = peakBytes.load() - liveBytes.load();
    return row;
}

void PrintRow(const SSet& set, const char* method, const SRow& row)
{
    // Heap figures are divided by the set's file count. The bound rows pass zeros, so they show 0
    // seconds and 0 bytes.
    std::printf("| %-28s | %-34s | %6zu | %9.3f | %12.1f | %12.1f |\n", set.name.c_str(), method,
                row.disks, row.seconds,
                static_cast<double>(row.extraBytes) / static_cast<double>(set.files),
                static_cast<double>(row.workBytes) / static_cast<double>(set.files));
    // Flushing makes each row appear as its run finishes, even when stdout is piped.
    std::fflush(stdout);
}

void RunAllocationSet(const SSet& set)
{
    CBenchHost host;
    host.diskSize = set.diskSize;
    host.choices = Irp();
    // The disk size is in MB: "4481" gives 4481 × 1,048,576 = 4,698,669,056 bytes.
    const int64_t diskBytes = std::stoll(set.diskSize) * kMB;

    std::vector<int64_t> sizes;
    for (const SourceItem& item : set.sources) {
        for (const FileRecord& record : item.files) {
            sizes.push_back(record.size);
        }
    }
    // The bounds run on the flattened per-file sizes and are not timed.
    PrintRow(set, "L2 lower bound (disks)",
             SRow{static_cast<size_t>(BinLowerBoundL2(sizes, diskBytes)), 0, 0});
    PrintRow(set, "strongest bound (L2, DFF, counts)",
             SRow{static_cast<size_t>(BinLowerBound(sizes, diskBytes)), 0, 0});
    {
        // Each method gets its own packer, so no plan carries over from the run before.
        CDiskPacker packer(host);
        PrintRow(set, "in order", Measure([&] {
                     packer.PackInOrder(set.sources);
                     return packer.Plan().size();
                 }));
    }
    // Keep-folders then flat re-order search, each with a fresh packer, a fixed seed of 1 and
    // 30,000 tries.
    for (const bool flat : {false, true}) {
        CDiskPacker packer(host);
        CReorderSearch search(host, packer);
        search.SetSeed(1);
        search.SetTries(30000);
        PrintRow(set, flat ? "re-order flat (30,000 tries)" : "re-order keep (30,000 tries)",
                 Measure([&] {
                     flat ? search.ReorderFlat(set.sources)
                          : search.ReorderKeepFolders(set.sources);
                     return packer.Plan().size();
                 }));
    }
    // First-fit decreasing works directly on the sizes, with no host or packer.
    PrintRow(set, "first-fit decreasing",
             Measure([&] { return CFewestBins::FirstFitDecreasing(sizes, diskBytes).size(); }));
    {
        CDiskPacker packer(host);
        CFewestPacker fewest(host, packer, std::string());
        PrintRow(set, "fewest disks", Measure([&] {
                     fewest.PackFewest(set.sources, false);
                     return packer.Plan().size();
                 }));
        // The last status text the command left on the host.
        std::printf("|   %s\n", host.status.c_str());
    }
}

// The 500-file class again on sets drawn from fresh seeds (printed, so a set can be made again):
// how far from the bound the command ends and how its time compares with the flat search's.
void RunFreshSets(int count)
{
    // Seeds come from random_device and are printed, so MakeSet can build any of these sets again.
    std::random_device device;
    int withinOne = 0;
    // Starts high so the first ratio replaces it.
    double worstRatio = 1e9;
    std::printf("\n| fresh 500 x 0.3-3.3 GB, DVD | seed | bound | FFD | fewest | fewest s | flat "
                "search s | "
                "ratio |\n|---|---|---|---|---|---|---|---|\n");
    for (int k = 0; k < count; ++k) {
        const uint32_t seed = device();
        const SSet set = MakeSet("fresh", "4481", 500, 3 * kGB / 10, 33 * kGB / 10, 0, seed);
        CBenchHost host;
        host.diskSize = set.diskSize;
        host.choices = Irp();
        CDiskPacker searched(host);
        CReorderSearch search(host, searched);
        search.SetSeed(1);
        search.SetTries(30000);
        const SRow flat = Measure([&] {
            search.ReorderFlat(set.sources);
            return searched.Plan().size();
        });
        CDiskPacker packer(host);
        CFewestPacker fewest(host, packer, std::string());
        const SRow row = Measure([&] {
            fewest.PackFewest(set.sources, false);
            return packer.Plan().size();
        });
        std::vector<int64_t> sizes;
        for (const SourceItem& item : set.sources) {
            // With folders at 0, each source holds exactly one file, so front() is that file.
            sizes.push_back(item.files.front().size);
        }
        const int64_t diskBytes = 4481 * kMB;
        // Counts a run when its disks are at most the bound plus one: a bound of 150 with 151
        // disks counts, 152 does not.
        withinOne += static_cast<int64_t>(row.disks) <= fewest.LowerBound() + 1 ? 1 : 0;
        // Flat-search seconds over fewest-disks seconds; above 1 means the fewest-disks command
        // was faster. The smallest ratio is kept.
        worstRatio = std::min(worstRatio, flat.seconds / row.seconds);
        std::printf("| | %u | %lld | %zu | %zu | %.3f | %.3f | %.1f |\n", seed,
                    static_cast<long long>(fewest.LowerBound()),
                    CFewestBins::FirstFitDecreasing(sizes, diskBytes).size(), row.disks,
                    row.seconds, flat.seconds, flat.seconds / row.seconds);
    }
    std::printf("|   within one disk of the bound: %d of %d; least speed-up over the flat search: "
                "%.1fx\n",
                withinOne, count, worstRatio);
}

// The disk's UDF image rebuilt by the image builder from the real files and the note, as the
// write makes it; -1 when it cannot be built.
int64_t RebuiltSize(const DiskLayout& layout, const std::filesystem::path& noteFile)
{
    CFileSystemImage image;
    image.SetFileSystemsToCreate(kFsiFileSystemUdf);
    image.SetVolumeName("Disk_00");
    std::set<std::string> folders;
    for (const DiskEntry& entry : layout.entries) {
        // Each folder of the path, top down, once.
        for (size_t slash = entry.discPath.find('/'); slash != std::string::npos;
             slash = entry.discPath.find('/', slash + 1)) {
            const std::string folder(entry.discPath.substr(0, slash));
            if (folders.insert(folder).second) {
                image.GetRoot()->AddDirectory(folder);
            }
        }
        image.GetRoot()->AddLocalFile(entry.discPath.Str(), entry.sourcePath.Str());
    }
    // The note as the write driver makes it: CR LF line ends.
    std::string note;
    for (const char c : layout.note) {
        note += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // The builder adds local files by path, so the note goes through a file; the same file is
    // rewritten for each disk.
    std::FILE* out = std::fopen(noteFile.c_str(), "wb");
    std::fwrite(note.data(), 1, note.size(), out);
    std::fclose(out);
    image.GetRoot()->AddLocalFile("Disk_00.txt", noteFile.string());
    std::unique_ptr<CFsiImageStream> stream;
    // -1 never equals a used size and never raises the largest size.
    if (image.CreateResultImage(&stream) != kFsImageOk) {
        std::printf("|   cannot build an image: %s\n", image.GetErrorText().c_str());
        return -1;
    }
    return static_cast<int64_t>(stream->GetSize());
}

// 1 to 20 KB files as real sparse files: exact accounting against the allowance, and every
// disk rebuilt from the plan by the image builder from the real files.
void RunExactSet(size_t count, const std::vector<std::string>& diskSizes)
{
    // The process id in the name keeps concurrent runs apart.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("bench-fewest-" + std::to_string(getpid()));
    std::mt19937 random(9);
    std::uniform_int_distribution<int64_t> draw(1024, int64_t{20} * 1024);
    for (size_t i = 0; i < count; ++i) {
        const std::filesystem::path file =
            root / "set" / ("folder" + std::to_string(i % 100)) / ("file" + std::to_string(i));
        // File i goes into folder i % 100, so the first 100 files are each the first in their
        // folder, and creating their parents makes every folder.
        if (i < 100) {
            std::filesystem::create_directories(file.parent_path());
        }
        // The comma expression creates an empty file and closes it, then passes the path to
        // resize_file. Extending the file writes no data, so it stays sparse.
        std::filesystem::resize_file((std::fclose(std::fopen(file.c_str(), "w")), file),
                                     static_cast<uintmax_t>(draw(random)));
    }
    CBenchHost host;
    CSourceCatalogue catalogue(host);
    // One scan is shared by both disk sizes and both kinds of accounting.
    catalogue.AddDroppedPaths({(root / "set").string()});
    for (const std::string& diskSize : diskSizes) {
        host.diskSize = diskSize;
        const int64_t diskBytes = std::stoll(diskSize) * kMB;
        SSet set{"100,000 x 1-20 KB, " + diskSize + " MB", diskSize, {}, count};
        size_t allowanceDisks = 0;
        // The allowance pass runs first, so its disk count is ready when the exact pass prints the
        // saving.
        for (const bool exact : {false, true}) {
            host.choices = exact ? OutputChoices() : Irp(); // the built-in burner, UDF
            CDiskPacker packer(host);
            CFewestPacker fewest(host, packer, std::string());
            const SRow row = Measure([&] {
                fewest.PackFewest(catalogue.Sources(), false);
                return packer.Plan().size();
            });
            PrintRow(set, exact ? "fewest, exact (UDF image)" : "fewest, 7,168-byte allowance",
                     row);
            std::printf("|   %s\n", host.status.c_str());
            if (!exact) {
                allowanceDisks = row.disks;
                continue;
            }
            std::printf("|   saving: %zu disks of %zu\n", allowanceDisks - row.disks,
                        allowanceDisks);
            int64_t largest = 0;
            size_t measuredExactly = 0;
            const std::filesystem::path noteFile = root / "note.txt";
            // Every disk is rebuilt. A disk counts when its planned used size equals its rebuilt
            // size, and the largest rebuilt size is checked against the disk's capacity.
            for (const DiskLayout& layout : packer.Plan()) {
                const int64_t size = RebuiltSize(layout, noteFile);
                largest = std::max(largest, size);
                measuredExactly += size == layout.usedSize ? 1 : 0;
            }
            std::printf("|   largest rebuilt image: %lld of %lld bytes: %s\n",
                        static_cast<long long>(largest), static_cast<long long>(diskBytes),
                        largest <= diskBytes ? "fits" : "DOES NOT FIT");
            std::printf("|   measured size = rebuilt image's size on %zu of %zu disks\n",
                        measuredExactly, packer.Plan().size());
        }
    }
    std::filesystem::remove_all(root);
}

} // namespace

int main(int argc, char** argv)
{
    // --quick divides the 100,000-file sets by 10 and cuts the fresh sets to 2. The 500-, 200- and
    // 300-file sets keep their size.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const size_t scale = quick ? 10 : 1;
    // heap B/file: the peak over what was live before (the plan included); work B/file: the
    // peak over what stays live after (the working memory alone).
    std::printf("| %-28s | %-34s | %6s | %9s | %12s | %12s |\n", "set", "method", "disks",
                "seconds", "heap B/file", "work B/file");
    std::printf("|------------------------------|------------------------------------|--------|"
                "-----------|--------------|--------------|\n");
    // Seeds 1 to 4 are fixed, so these four sets are the same on every run.
    RunAllocationSet(
        MakeSet("100,000 x 1 KB-1 MB, DVD", "4481", 100000 / scale, 1024, kMB, 100, 1));
    RunAllocationSet(
        MakeSet("500 x 0.3-3.3 GB, DVD", "4481", 500, 3 * kGB / 10, 33 * kGB / 10, 0, 2));
    RunAllocationSet(
        MakeSet("200 x 1.4-2.6 GB, DVD", "4481", 200, 14 * kGB / 10, 26 * kGB / 10, 0, 3));
    RunAllocationSet(MakeSet("300 x 2-12 GB, BD", "23790", 300, 2 * kGB, 12 * kGB, 0, 4));
    RunFreshSets(quick ? 2 : 20);
    // The exact set runs at 4481 MB and at 700 MB.
    RunExactSet(100000 / scale, {"4481", "700"});
    return 0;
}
