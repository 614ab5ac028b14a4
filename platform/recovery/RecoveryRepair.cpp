/*
 * Reads a damaged image, finds its recovery header by scanning back from the end, loads the
 * checksum table from whichever copy reads intact, and marks each sector that fails to read or to
 * match its CRC. A check run with no output only counts what layered decoding could not restore. A
 * repair runs a three-thread pipeline: blocks are read, checked and summed into per-layer parity,
 * then written to a temporary file beside the target. Code words are then solved in turns; each
 * rebuilt sector is checked against its CRC and added to the other layer's sums. The recovery file
 * is written again, and the temporary file takes the target name without replacing an existing
 * file.
 */
#include "platform/recovery/RecoveryRepair.h"

#include "platform/common/FileWrite.h"
#include "platform/common/TempCleanup.h"
#include "platform/common/WholeIo.h"
#include "platform/recovery/LayeredDecoding.h"
#include "platform/recovery/ParityAccumulator.h"
#include "platform/recovery/RecoveryCode.h"
#include "platform/recovery/RecoveryLayout.h"
#include "platform/recovery/SectorSource.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr size_t kSectorBytes = kRecoverySectorBytes;
// 2048 sectors of 2048 bytes is 4 MiB, a multiple of kDirectAlign, so whole blocks at block
// boundaries qualify for direct writes.
constexpr size_t kBlockSectors = 2048;
// The header search reads 256 sectors at a time.
constexpr size_t kSearchBlockSectors = 256;
// Direct writes bypass the page cache, whose copying costs a repair as much as its decoding;
// they need buffers, offsets and lengths in whole pages.
constexpr size_t kDirectAlign = 4096;
// Four slots let the reader run up to four blocks ahead of the checking thread.
constexpr size_t kPipelineBlocks = 4;

// The image being made: a temporary file beside the target, removed unless it is committed.
class CRepairedImage
{
public:
    ~CRepairedImage()
    {
        if (directFd >= 0) {
            close(directFd);
        }
        if (fd >= 0) {
            close(fd);
        }
        // A temporary file not taken by Commit is removed here; Commit clears tempPath to keep it.
        if (!tempPath.empty()) {
            unlink(tempPath.c_str());
        }
    }

    bool Create(const std::string& target, std::string& error)
    {
        struct stat info = {};
        // lstat makes even a dangling symbolic link count as an existing target.
        if (lstat(target.c_str(), &info) == 0) {
            error = target + " exists; a repair never replaces a file.";
            return false;
        }
        // Beside the target, so the final rename stays within one file system.
        std::string pattern = target + ".repair-XXXXXX";
        // mkostemp replaces the XXXXXX in place, so tempPath is copied from pattern only after it
        // succeeds.
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error = "Could not make a file beside " + target + ": " + std::strerror(errno);
            return false;
        }
        tempPath = pattern;
        cleanup = CTempCleanup(tempPath);
        // mkostemp creates the file with mode 0600.
        if (fchmod(fd, 0644) != 0) {
            error = "Could not make " + tempPath + ": " + std::strerror(errno);
            return false;
        }
        // File systems without direct writes take the ordinary ones.
        directFd = open(tempPath.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
        return true;
    }

    // A large block of the image: written past the page cache where it is aligned for that.
    void WriteBlock(uint64_t sector, const uint8_t* data, size_t count)
    {
        const uint64_t offset = sector * kSectorBytes;
        const size_t bytes = count * kSectorBytes;
        // Any misaligned offset, length or buffer falls back to the ordinary descriptor.
        if (directFd < 0 || offset % kDirectAlign != 0 || bytes % kDirectAlign != 0 ||
            reinterpret_cast<uintptr_t>(data) % kDirectAlign != 0) {
            Write(sector, data, count);
            return;
        }
        // Only the first error is kept; later writes are skipped and the error is reported by
        // Commit.
        if (failed == 0 && !PwriteWhole(directFd, data, bytes, offset)) {
            failed = errno;
        }
    }

    void Write(uint64_t sector, const uint8_t* data, size_t count)
    {
        if (failed == 0 && !PwriteWhole(fd, data, count * kSectorBytes, sector * kSectorBytes)) {
            failed = errno;
        }
    }

    // Writes the image out and gives it its name, unless that name was taken meanwhile.
    bool Commit(const std::string& target, std::string& error)
    {
        if (failed != 0 || fsync(fd) != 0) {
            error =
                "Could not write " + tempPath + ": " + std::strerror(failed != 0 ? failed : errno);
            return false;
        }
        // RENAME_NOREPLACE fails with EEXIST when the target appeared meanwhile, so an existing
        // file is never replaced.
        if (renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
            0) {
            // File systems without the no-replace rename: a hard link fails on an existing name.
            if ((errno != EINVAL && errno != ENOSYS) ||
                link(tempPath.c_str(), target.c_str()) != 0) {
                error = "Could not name the image " + target + ": " + std::strerror(errno);
                return false;
            }
            // After a successful link, the temporary name is dropped and the image keeps only the
            // target name.
            unlink(tempPath.c_str());
        }
        // Cleared so that the destructor does not unlink the committed image.
        tempPath.clear();
        cleanup.Forget();
        return true;
    }

private:
    int fd = -1;
    int directFd = -1;
    int failed = 0;
    std::string tempPath;
    CTempCleanup cleanup;
};

// Blocks of the source pass three stages on their own threads: read, checked and added to the
// parity, written to the repaired image. The disc keeps reading, and the disk writing, while the
// processor works on the block between them.
class CBlockPipeline
{
public:
    struct SBlock
    {
        uint64_t first = 0;
        size_t count = 0;
        uint8_t* data = nullptr;
        std::vector<uint8_t> unreadable;
    };

    // A null target starts no writer thread, and Done then frees blocks directly.
    CBlockPipeline(CSectorSource& blockSource, CRepairedImage* target, uint64_t sectors)
        : source(blockSource), image(target), total(sectors)
    {
    }
    ~CBlockPipeline() { Stop(); }
    CBlockPipeline(const CBlockPipeline&) = delete;
    CBlockPipeline& operator=(const CBlockPipeline&) = delete;

    bool Start()
    {
        const size_t bytes = kBlockSectors * kSectorBytes;
        // One allocation aligned to kDirectAlign; each block's offset is a multiple of 4 MiB, so
        // every block buffer is page-aligned.
        memory.reset(
            static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, kPipelineBlocks * bytes)));
        if (!memory) {
            return false;
        }
        for (size_t i = 0; i < kPipelineBlocks; ++i) {
            slots[i].block.data = memory.get() + i * bytes;
        }
        reader = std::thread([this] { ReadAll(); });
        if (image != nullptr) {
            writer = std::thread([this] { WriteAll(); });
        }
        return true;
    }

    // The next block in order, once read; null past the end.
    SBlock* Next()
    {
        // The counter is touched only by the checking thread, so it is read without the lock.
        if (next * kBlockSectors >= total) {
            return nullptr;
        }
        // Block n always uses slot n % 4, so all three threads walk the slots in the same order.
        SSlot& slot = slots[next % kPipelineBlocks];
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.state == EState::kRead; });
        return &slot.block;
    }

    // The block from Next is done with: written next, or free to be read into again.
    void Done()
    {
        // The block's data must not be used after this: the writer or the reader may take the slot
        // at once.
        SSlot& slot = slots[next % kPipelineBlocks];
        ++next;
        {
            const std::lock_guard lock(mutex);
            slot.state = image != nullptr ? EState::kChecked : EState::kFree;
        }
        changed.notify_all();
    }

    // Waits for every block to be written, or abandons the rest when stopped early.
    void Stop()
    {
        {
            // Set under the lock so threads waiting on changed see it. Slots already marked
            // kChecked are still written, so a Stop after the last Done writes every block.
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (reader.joinable()) {
            reader.join();
        }
        if (writer.joinable()) {
            writer.join();
        }
    }

private:
    enum class EState
    {
        kFree,
        kRead,
        kChecked
    };
    struct SSlot
    {
        SBlock block;
        EState state = EState::kFree;
    };
    struct SFree
    {
        void operator()(uint8_t* data) const { std::free(data); }
    };

    void ReadAll()
    {
        for (uint64_t index = 0; index * kBlockSectors < total; ++index) {
            SSlot& slot = slots[index % kPipelineBlocks];
            {
                std::unique_lock lock(mutex);
                // On stopping, the reader returns before overwriting a slot the other threads
                // still hold.
                changed.wait(lock, [&] { return slot.state == EState::kFree || stopping; });
                if (slot.state != EState::kFree) {
                    return;
                }
            }
            slot.block.first = index * kBlockSectors;
            // The last block may be short.
            slot.block.count =
                static_cast<size_t>(std::min<uint64_t>(kBlockSectors, total - slot.block.first));
            source.Read(slot.block.first, slot.block.count, slot.block.data, slot.block.unreadable);
            {
                const std::lock_guard lock(mutex);
                slot.state = EState::kRead;
            }
            changed.notify_all();
        }
    }

    void WriteAll()
    {
        for (uint64_t index = 0; index * kBlockSectors < total; ++index) {
            SSlot& slot = slots[index % kPipelineBlocks];
            {
                std::unique_lock lock(mutex);
                // Stopping early leaves blocks unwritten: the image is then never committed.
                changed.wait(lock, [&] { return slot.state == EState::kChecked || stopping; });
                if (slot.state != EState::kChecked) {
                    return;
                }
            }
            image->WriteBlock(slot.block.first, slot.block.data, slot.block.count);
            {
                const std::lock_guard lock(mutex);
                slot.state = EState::kFree;
            }
            changed.notify_all();
        }
    }

    CSectorSource& source;
    CRepairedImage* image;
    uint64_t total;
    std::unique_ptr<uint8_t, SFree> memory;
    SSlot slots[kPipelineBlocks];
    uint64_t next = 0; // the block Next gives, used by the checking thread alone
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::thread reader;
    std::thread writer;
};

class CRepairRun
{
public:
    CRepairRun(const SRepairOptions& runOptions, SRepairReport& runReport)
        : options(runOptions), report(runReport)
    {
    }

    int32_t Run(const std::string& sourcePath, const std::string* outPath, std::string& error);

private:
    bool Cancelled() const { return options.cancel != nullptr && options.cancel->load(); }
    void Progress(const char* step, double fraction) const
    {
        if (options.progress) {
            options.progress(step, fraction);
        }
    }
    bool FindHeader();
    void LoadTable();
    bool Pass(std::string& error);
    void AddToParity(uint64_t first, size_t count, const uint8_t* data, uint64_t parityFirst,
                     uint64_t parityEnd);
    bool SectorChecks(uint64_t sector, const uint8_t* bytes) const;
    void CountLost();
    bool Rebuild(std::string& error);
    // A word's lost data rows (with their protected sectors) and its parity rows by state.
    struct SLostInWord
    {
        std::vector<uint32_t> dataRows;
        std::vector<uint64_t> members;
        std::vector<uint32_t> goodParity;
        std::vector<uint32_t> badParity;
    };
    bool RebuildWord(int which, uint64_t word);
    bool RebuildData(int which, uint64_t word, const SLostInWord& lost);
    bool WriteRecoveryFile();
    uint8_t* StoredParity(int which, uint32_t row, uint64_t word) const
    {
        const SCodeLayer& layer = layers[static_cast<size_t>(which)];
        return storedParity.Data() + (layer.ImageSectorOfParity(row, word) - layout.recoveryStart -
                                      layout.ParityStart()) *
                                         kSectorBytes;
    }
    bool CheckRebuilt(uint64_t sector, const uint8_t* bytes);
    uint32_t Entry(uint64_t sector) const
    {
        return TableEntry(table.data() + (sector / kTableEntriesPerSector) * kSectorBytes, sector);
    }
    bool EntryKnown(uint64_t sector) const
    {
        return tableKnown[sector / kTableEntriesPerSector] != 0;
    }

    const SRepairOptions& options;
    SRepairReport& report;
    CSectorSource source;
    SRecoveryLayout layout;
    std::vector<uint8_t> header;
    std::vector<uint8_t> table;
    std::vector<uint8_t> tableKnown;
    std::vector<uint8_t> erased; // one flag per image sector
    std::vector<SCodeLayer> layers;
    std::unique_ptr<CParityAccumulator> accumulator;
    std::unique_ptr<CScatteredParity> accumulatorB;
    std::vector<ILayerParity*> sums; // of the good and the rebuilt data, one per layer
    std::unique_ptr<CRepairedImage> image;
    CBigBuffer storedParity;                        // both layers' parity as read, then rebuilt
    std::unordered_map<uint64_t, uint32_t> newCrcs; // of rebuilt sectors the table lost
};

bool CRepairRun::FindHeader()
{
    const uint64_t sectors = source.Sectors();
    // The search is limited to the last searchSectors sectors; 0, or a limit beyond the image,
    // searches everything.
    const uint64_t lowest = options.searchSectors == 0 || options.searchSectors >= sectors
                                ? 0
                                : sectors - options.searchSectors;
    std::vector<uint8_t> block(kSearchBlockSectors * kSectorBytes);
    std::vector<uint8_t> unreadable;
    for (uint64_t end = sectors; end > lowest;) {
        // Blocks go backwards from the end, and each block is scanned from its last sector, so the
        // header copy nearest the end is found first.
        const uint64_t first =
            std::max(lowest, end >= kSearchBlockSectors ? end - kSearchBlockSectors : 0);
        const auto count = static_cast<size_t>(end - first);
        source.Read(first, count, block.data(), unreadable);
        for (size_t i = count; i-- > 0;) {
            const uint8_t* sector = block.data() + i * kSectorBytes;
            SRecoveryLayout found;
            // Unreadable sectors and a wrong magic are rejected before the full parse.
            if (unreadable[i] != 0 ||
                std::memcmp(sector, kRecoveryMagic, kRecoveryMagicBytes) != 0 ||
                !ReadRecoveryHeader(sector, found)) {
                continue;
            }
            // A header elsewhere (an image stored on the disc) is not this image's, nor is one
            // whose image lacks more sectors than its whole recovery run: no cut that deep could
            // be rebuilt, and a made-up header may claim any size.
            const uint64_t at = first + i;
            const bool plausible = found.imageSectors <= sectors + found.recoverySectors;
            // Only a header lying where its own layout puts one of its two copies is accepted.
            if (plausible && (at == found.recoveryStart ||
                              at == found.recoveryStart + found.recoverySectors - 1)) {
                layout = found;
                header.assign(sector, sector + kSectorBytes);
                return true;
            }
        }
        // Moves the window down, and checks for cancellation once per block.
        end = first;
        if (Cancelled()) {
            return false;
        }
    }
    return false;
}

void CRepairRun::LoadTable()
{
    table.assign(layout.tableSectors * kSectorBytes, 0);
    tableKnown.assign(layout.tableSectors, 0);
    std::vector<uint8_t> block(kBlockSectors * kSectorBytes);
    std::vector<uint8_t> unreadable;
    for (const uint64_t start :
         {layout.recoveryStart + 1, layout.recoveryStart + layout.SecondTableStart()}) {
        for (uint64_t t = 0; t < layout.tableSectors; t += kBlockSectors) {
            const auto count =
                static_cast<size_t>(std::min<uint64_t>(kBlockSectors, layout.tableSectors - t));
            source.Read(start + t, count, block.data(), unreadable);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* sector = block.data() + i * kSectorBytes;
                // A table sector is taken from the first copy that reads and checks. The second
                // copy only fills gaps, and an identical one is not copied twice.
                if (tableKnown[t + i] == 0 && unreadable[i] == 0 && TableSectorIntact(sector)) {
                    std::memcpy(table.data() + (t + i) * kSectorBytes, sector, kSectorBytes);
                    tableKnown[t + i] = 1;
                }
            }
        }
    }
}

bool CRepairRun::Pass(std::string& error)
{
    const uint64_t total = layout.imageSectors;
    const uint64_t parityFirst = layout.recoveryStart + layout.ParityStart();
    const uint64_t parityEnd = layout.recoveryStart + layout.ParityEnd();
    erased.assign(total, 0);
    // Without an accumulator (a check run) no writer is started and blocks are freed as soon as
    // they are checked.
    CBlockPipeline pipeline(source, accumulator ? image.get() : nullptr, total);
    if (!pipeline.Start()) {
        error = "Could not allocate memory for reading.";
        return false;
    }
    while (CBlockPipeline::SBlock* block = pipeline.Next()) {
        // Returning here lets the pipeline's destructor stop the threads, and the temporary image
        // is never committed.
        if (Cancelled()) {
            error = "Cancelled.";
            return false;
        }
        const uint64_t first = block->first;
        const size_t count = block->count;
        const uint8_t* data = block->data;
        Progress("Reading", static_cast<double>(first) / static_cast<double>(total));
        for (size_t i = 0; i < count; ++i) {
            // Each sector that is unreadable or fails its check is marked erased and counted once
            // in damaged.
            if (block->unreadable[i] != 0 || !SectorChecks(first + i, data + i * kSectorBytes)) {
                erased[first + i] = 1;
                ++report.damaged;
            }
        }
        // Summing must finish before Done, which hands the block's memory to the writer or the
        // reader.
        if (accumulator) {
            AddToParity(first, count, data, parityFirst, parityEnd);
        }
        pipeline.Done();
    }
    // Waits for the writer to write every block before the rebuild writes over lost sectors.
    pipeline.Stop();
    return true;
}

void CRepairRun::AddToParity(uint64_t first, size_t count, const uint8_t* data,
                             uint64_t parityFirst, uint64_t parityEnd)
{
    // Parity sectors of both layers are kept in storedParity as read, erased ones included.
    // RebuildWord later writes over the erased ones. Example: parity at 5010..5499 and a block at
    // 4096..6143 copy 490 sectors from block offset 914.
    const uint64_t overlapFirst = std::max(first, parityFirst);
    const uint64_t overlapEnd = std::min(first + count, parityEnd);
    if (overlapFirst < overlapEnd) {
        std::memcpy(storedParity.Data() + (overlapFirst - parityFirst) * kSectorBytes,
                    data + (overlapFirst - first) * kSectorBytes,
                    (overlapEnd - overlapFirst) * kSectorBytes);
    }
    // Runs of good protected sectors go to the parity together; lost ones are skipped.
    for (size_t i = 0; i < count;) {
        uint64_t q = 0;
        // Recovery-file sectors are not protected data and are passed over one at a time.
        if (!layout.ProtectedIndexOf(first + i, q)) {
            ++i;
            continue;
        }
        const uint8_t lost = erased[first + i];
        size_t end = i + 1;
        uint64_t next = 0;
        // Consecutive image sectors outside the recovery file have consecutive protected indices,
        // and a run stops at the file, so each run covers q .. q + (end - i) - 1.
        while (end < count && erased[first + end] == lost &&
               layout.ProtectedIndexOf(first + end, next)) {
            ++end;
        }
        if (lost != 0) {
            // Lost runs are passed to Skip with their length only, and good runs to Add with their
            // bytes.
            accumulator->Skip(q, end - i);
        } else {
            accumulator->Add(q, data + i * kSectorBytes, end - i);
        }
        i = end;
    }
}

bool CRepairRun::SectorChecks(uint64_t sector, const uint8_t* bytes) const
{
    // A listed sector needs a known entry, so a readable sector whose table sector was lost in
    // both copies still counts as erased.
    if (!IsUnlisted(layout, sector)) {
        return EntryKnown(sector) && SectorCrc(bytes, kSectorBytes) == Entry(sector);
    }
    const uint64_t rel = sector - layout.recoveryStart;
    // Headers are compared byte for byte with the header that was found.
    if (rel == 0 || rel == layout.recoverySectors - 1) {
        return std::memcmp(bytes, header.data(), kSectorBytes) == 0;
    }
    // First-copy sectors at rel 1..T are table sector rel - 1, and second-copy sectors are counted
    // from SecondTableStart. Each must equal a loaded, intact table sector.
    const uint64_t t = rel <= layout.tableSectors ? rel - 1 : rel - layout.SecondTableStart();
    return tableKnown[t] != 0 &&
           std::memcmp(bytes, table.data() + t * kSectorBytes, kSectorBytes) == 0;
}

void CRepairRun::CountLost()
{
    // The decoder works on a copy, so erased stays as read for Rebuild. The null solver only
    // counts the sectors left lost.
    std::vector<uint8_t> map = erased;
    uint64_t left = 0;
    DecodeInTurns(layout, map, nullptr, left);
    report.unrepairable = left;
}

bool CRepairRun::CheckRebuilt(uint64_t sector, const uint8_t* bytes)
{
    const uint32_t crc = SectorCrc(bytes, kSectorBytes);
    // A sector whose table entry was lost cannot be checked. Its new CRC is kept so
    // WriteRecoveryFile can list it.
    if (!EntryKnown(sector)) {
        newCrcs[sector] = crc;
        return true;
    }
    return crc == Entry(sector);
}

bool CRepairRun::RebuildWord(int which, uint64_t word)
{
    const SCodeLayer& layer = layers[static_cast<size_t>(which)];
    SLostInWord lost;
    for (uint32_t row = 0; row < layer.dataRows; ++row) {
        uint64_t q = 0;
        // Member is false for the zero rows past P, so only real protected sectors are collected.
        if (layer.Member(word, row, q) && erased[layout.ImageSectorOfProtected(q)] != 0) {
            lost.dataRows.push_back(row);
            lost.members.push_back(q);
        }
    }
    for (uint32_t row = 0; row < layer.parityRows; ++row) {
        (erased[layer.ImageSectorOfParity(row, word)] != 0 ? lost.badParity : lost.goodParity)
            .push_back(row);
    }
    // RebuildData indexes goodParity up to the count of lost data rows, so the word needs at least
    // that many good parity rows.
    if (!lost.dataRows.empty() && !RebuildData(which, word, lost)) {
        return false;
    }
    // With the lost data now added, this layer's sums give the word's full parity, which replaces
    // its lost parity rows.
    const ILayerParity& own = *sums[static_cast<size_t>(which)];
    for (const uint32_t row : lost.badParity) {
        uint8_t* stored = StoredParity(which, row, word);
        std::memcpy(stored, own.Parity(row, word), kSectorBytes);
        if (!CheckRebuilt(layer.ImageSectorOfParity(row, word), stored)) {
            return false;
        }
    }
    return true;
}

bool CRepairRun::RebuildData(int which, uint64_t word, const SLostInWord& lost)
{
    // The good parity rows less the parity of the known data are the lost data times a square
    // part of the code matrix; its inverse brings the data back.
    const ILayerParity& own = *sums[static_cast<size_t>(which)];
    const size_t e = lost.dataRows.size();
    std::vector<uint8_t> square(e * e);
    std::vector<uint8_t> inverse(e * e);
    for (size_t a = 0; a < e; ++a) {
        for (size_t b = 0; b < e; ++b) {
            // Row a uses good parity row a, and column b uses lost data row b.
            square[a * e + b] = own.Coefficient(lost.goodParity[a], lost.dataRows[b]);
        }
    }
    if (gf_invert_matrix(square.data(), inverse.data(), static_cast<int>(e)) != 0) {
        return false;
    }
    // In GF(2^8) subtraction is XOR, so lost data = inverse times (stored parity XOR known-data
    // parity). Each output row holds the inverse row twice, once applied to the e stored rows and
    // once to the e sums, giving both products summed.
    std::vector<uint8_t> coefficients(e * 2 * e);
    for (size_t b = 0; b < e; ++b) {
        std::copy_n(inverse.begin() + static_cast<ptrdiff_t>(b * e), e,
                    coefficients.begin() + static_cast<ptrdiff_t>(b * 2 * e));
        std::copy_n(inverse.begin() + static_cast<ptrdiff_t>(b * e), e,
                    coefficients.begin() + static_cast<ptrdiff_t>(b * 2 * e + e));
    }
    std::vector<uint8_t*> sources;
    for (size_t a = 0; a < e; ++a) {
        sources.push_back(StoredParity(which, lost.goodParity[a], word));
    }
    for (size_t a = 0; a < e; ++a) {
        sources.push_back(own.Parity(lost.goodParity[a], word));
    }
    std::vector<uint8_t> rebuilt(e * kSectorBytes);
    std::vector<uint8_t*> outputs;
    for (size_t b = 0; b < e; ++b) {
        outputs.push_back(rebuilt.data() + b * kSectorBytes);
    }
    // ec_init_tables needs 32 bytes per coefficient, and 2e * e coefficients give 64 * e * e
    // bytes.
    std::vector<uint8_t> tables(size_t{64} * e * e, 0);
    ec_init_tables(static_cast<int>(2 * e), static_cast<int>(e), coefficients.data(),
                   tables.data());
    ec_encode_data(kSectorBytes, static_cast<int>(2 * e), static_cast<int>(e), tables.data(),
                   sources.data(), outputs.data());
    // A rebuilt sector that fails its CRC fails the whole word. A good one is written straight to
    // its image sector.
    for (size_t b = 0; b < e; ++b) {
        const uint64_t sector = layout.ImageSectorOfProtected(lost.members[b]);
        if (!CheckRebuilt(sector, outputs[b])) {
            return false;
        }
        image->Write(sector, outputs[b], 1);
        // Known now to the other layer, whose word lacks one sector less; this word's sums are
        // wanted only to give its lost parity, and are never read again otherwise.
        for (size_t other = 0; other < sums.size(); ++other) {
            if (static_cast<int>(other) != which || !lost.badParity.empty()) {
                sums[other]->AddOne(lost.members[b], outputs[b]);
            }
        }
    }
    return true;
}

bool CRepairRun::Rebuild(std::string& error)
{
    // Pending sums are flushed before any word reads them.
    accumulator->Flush();
    uint64_t solved = 0;
    const uint64_t words = layout.codeWords + layout.bWords;
    const FSolveWord solve = [&](int which, uint64_t word) {
        // Cancellation and progress are checked every 1024 words. The fraction is capped at 1.0 in
        // case calls outnumber words.
        if (++solved % 1024 == 0) {
            if (Cancelled()) {
                return false;
            }
            Progress("Rebuilding",
                     std::min(1.0, static_cast<double>(solved) / static_cast<double>(words)));
        }
        if (!RebuildWord(which, word)) {
            error = "Code word " + std::to_string(word) + " of layer " + (which == 0 ? "A" : "B") +
                    " could not be rebuilt to match its checksums.";
            return false;
        }
        return true;
    };
    uint64_t left = 0;
    if (!DecodeInTurns(layout, erased, solve, left)) {
        if (Cancelled()) {
            error = "Cancelled.";
        }
        return false;
    }
    // Even when every call succeeds, any sector left lost makes the rebuild fail.
    return left == 0;
}

bool CRepairRun::WriteRecoveryFile()
{
    static constexpr uint8_t kZeroSector[kSectorBytes] = {};
    const uint64_t padFirst = layout.recoveryStart + layout.ParityEnd();
    const uint64_t padEnd = layout.recoveryStart + layout.SecondTableStart();
    // Unlisted sectors keep 0. Padding sectors whose table sector was lost get the CRC of a zero
    // sector, and other unknown entries take their rebuilt CRC.
    std::vector<uint32_t> crcs(layout.imageSectors, 0);
    for (uint64_t sector = 0; sector < layout.imageSectors; ++sector) {
        if (IsUnlisted(layout, sector)) {
            continue;
        }
        if (EntryKnown(sector)) {
            crcs[sector] = Entry(sector);
        } else if (sector >= padFirst && sector < padEnd) {
            crcs[sector] = SectorCrc(kZeroSector, kSectorBytes);
        } else {
            crcs[sector] = newCrcs.at(sector); // lost with its table sector, so rebuilt
        }
    }
    const std::vector<uint8_t> built = BuildTable(layout, crcs);
    // Every table sector that read intact must equal the one built again; otherwise the rebuilt
    // data disagrees with the stored checksums.
    for (uint64_t t = 0; t < layout.tableSectors; ++t) {
        if (tableKnown[t] != 0 && std::memcmp(built.data() + t * kSectorBytes,
                                              table.data() + t * kSectorBytes, kSectorBytes) != 0) {
            return false;
        }
    }
    // The recovery file is always written in full: repaired parity, zero padding, both table
    // copies and both headers.
    image->Write(layout.recoveryStart + layout.ParityStart(), storedParity.Data(),
                 layout.ParityEnd() - layout.ParityStart());
    for (uint64_t sector = padFirst; sector < padEnd; ++sector) {
        image->Write(sector, kZeroSector, 1);
    }
    for (const uint64_t start :
         {layout.recoveryStart + 1, layout.recoveryStart + layout.SecondTableStart()}) {
        image->Write(start, built.data(), layout.tableSectors);
    }
    image->Write(layout.recoveryStart, header.data(), 1);
    image->Write(layout.recoveryStart + layout.recoverySectors - 1, header.data(), 1);
    return true;
}

int32_t CRepairRun::Run(const std::string& sourcePath, const std::string* outPath,
                        std::string& error)
{
    if (!source.Open(sourcePath, options.retries, options.timeBudget, error)) {
        return -EIO;
    }
    Progress("Searching for recovery data", -1);
    if (!FindHeader()) {
        if (Cancelled()) {
            error = "Cancelled.";
            return -ECANCELED;
        }
        error = "No recovery data found in " + sourcePath + ".";
        return kRepairNoRecoveryData;
    }
    report.found = true;
    report.imageSectors = layout.imageSectors;
    // Layers are indexed as sums and accumulators are: 0 is A, 1 is B.
    for (int which = 0; which < layout.Layers(); ++which) {
        layers.push_back(layout.Layer(which));
    }
    LoadTable();
    // A check run skips the image, the accumulators and storedParity; Pass then only marks erased
    // sectors.
    if (outPath != nullptr) {
        image = std::make_unique<CRepairedImage>();
        if (!image->Create(*outPath, error)) {
            return -EIO;
        }
        accumulator = std::make_unique<CParityAccumulator>(layout);
        if (!accumulator->Init(error) ||
            !storedParity.Allocate((layout.ParityEnd() - layout.ParityStart()) * kSectorBytes,
                                   error)) {
            return -ENOMEM;
        }
        // sums[0] is layer A's sum and sums[1], when present, is B's, matching the layer numbers
        // RebuildWord uses.
        sums.push_back(accumulator.get());
        if (layout.Layers() > 1) {
            accumulatorB = std::make_unique<CScatteredParity>(layout.Layer(1));
            if (!accumulatorB->Init(error)) {
                return -ENOMEM;
            }
            accumulator->SetSecondLayer(accumulatorB.get());
            sums.push_back(accumulatorB.get());
        }
    }
    if (!Pass(error)) {
        return -ECANCELED;
    }
    // A repair is attempted only when decoding over the erased map would leave nothing lost.
    CountLost();
    if (report.unrepairable > 0) {
        return kRepairNotWhole;
    }
    if (outPath == nullptr) {
        return 0;
    }
    if (!Rebuild(error)) {
        if (Cancelled()) {
            return -ECANCELED;
        }
        // No image is written, so every damaged sector counts as unrepairable.
        report.unrepairable = report.damaged;
        return kRepairNotWhole;
    }
    if (!WriteRecoveryFile()) {
        report.unrepairable = report.damaged;
        error = "The rebuilt sectors do not match their checksums.";
        return kRepairNotWhole;
    }
    Progress("Writing", -1);
    if (!image->Commit(*outPath, error)) {
        return -EIO;
    }
    // Every damaged sector, data or recovery file alike, was rebuilt or written again.
    report.rebuilt = report.damaged;
    return 0;
}

} // namespace

int32_t CheckRecovery(const std::string& source, const SRepairOptions& options,
                      SRepairReport& report, std::string& error)
{
    // The report is reset on every call; CheckRecovery never writes an image.
    report = SRepairReport{};
    CRepairRun run(options, report);
    return run.Run(source, nullptr, error);
}

int32_t RepairImage(const std::string& source, const std::string& outPath,
                    const SRepairOptions& options, SRepairReport& report, std::string& error)
{
    report = SRepairReport{};
    CRepairRun run(options, report);
    return run.Run(source, &outPath, error);
}
