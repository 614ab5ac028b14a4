/*
 * Builds a disc image's recovery file while the image streams. The constructor lays out the code
 * and creates the layer A accumulator, plus a layer B one fed through it when the layout has more
 * than one layer. AddSectors checks each run, records every sector's CRC and hands the data on.
 * The first ReadAt calls Finish, which flushes, records the CRCs of parity and padding sectors and
 * builds the table and header; later reads only copy. FillRecoveryInImage drives this order for an
 * image file on disk, reading every protected sector and then writing the recovery run in place.
 */
#include "platform/common/WholeIo.h"
#include "platform/recovery/ParityAccumulator.h"
#include "platform/recovery/RecoveryCode.h"
#include "platform/recovery/RecoveryLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSectorBytes = kRecoverySectorBytes;
// Served for every recovery sector that no other region covers, and the source of the zero CRC the
// table lists for padding.
constexpr uint8_t kZeroSector[kRecoverySectorBytes] = {};

} // namespace

CRecoveryEncoder::CRecoveryEncoder(uint64_t imageSectors, uint64_t recoveryStart, int percent,
                                   uint32_t version)
{
    SRecoveryLayout layout;
    // A version of 0 selects the current format.
    if (!MakeImageLayout(imageSectors, recoveryStart, percent, layout, error,
                         version == 0 ? kRecoveryFormatVersion : version)) {
        return;
    }
    auto accumulator = std::make_unique<CParityAccumulator>(layout);
    if (!accumulator->Init(error)) {
        return;
    }
    if (layout.Layers() > 1) {
        layerB = std::make_unique<CScatteredParity>(layout.Layer(1));
        if (!layerB->Init(error)) {
            return;
        }
        accumulator->SetSecondLayer(layerB.get());
    }
    crcs.assign(layout.imageSectors, 0);
    added.assign(layout.protectedSectors, 0);
    // Assigned last, so a failed step leaves `parity` null; every later call then fails and
    // RecoveryBytes returns 0.
    parity = std::move(accumulator);
}

CRecoveryEncoder::~CRecoveryEncoder() = default;

uint64_t CRecoveryEncoder::RecoveryBytes() const
{
    // 0 doubles as the sign of a failed construction, which FillRecoveryInImage relies on.
    return parity ? parity->Layout().recoverySectors * kSectorBytes : 0;
}

int32_t CRecoveryEncoder::AddSectors(uint64_t firstSector, const uint8_t* data, size_t sectorCount)
{
    if (!parity) {
        return -EINVAL;
    }
    if (finished) {
        error = "Sectors were added after the recovery file was read.";
        return -EINVAL;
    }
    const SRecoveryLayout& layout = parity->Layout();
    const uint64_t end = firstSector + sectorCount;
    const uint64_t runEnd = layout.recoveryStart + layout.recoverySectors;
    // `end < firstSector` catches wraparound. The overlap test is on half-open ranges: with
    // recoveryStart 100 and 10 recovery sectors, a run starting at 95 may hold 5 sectors (end 100)
    // but not 6.
    if (end < firstSector || end > layout.imageSectors ||
        (firstSector < runEnd && end > layout.recoveryStart)) {
        error = "Sectors " + std::to_string(firstSector) + " to " + std::to_string(end) +
                " are not protected sectors of the image.";
        return -EINVAL;
    }
    uint64_t q = 0;
    // The result is not checked because the range was just shown to lie wholly on one side of the
    // contiguous recovery run, so its sectors have consecutive protected numbers starting at q.
    layout.ProtectedIndexOf(firstSector, q);
    // Duplicates are refused before anything is recorded, so a refused call changes no state.
    if (std::any_of(added.begin() + static_cast<ptrdiff_t>(q),
                    added.begin() + static_cast<ptrdiff_t>(q + sectorCount),
                    [](uint8_t flag) { return flag != 0; })) {
        error = "A sector from " + std::to_string(firstSector) + " on was added twice.";
        return -EINVAL;
    }
    for (size_t i = 0; i < sectorCount; ++i) {
        crcs[firstSector + i] = SectorCrc(data + i * kSectorBytes, kSectorBytes);
    }
    std::fill_n(added.begin() + static_cast<ptrdiff_t>(q), sectorCount, 1);
    addedCount += sectorCount;
    parity->Add(q, data, sectorCount);
    return 0;
}

bool CRecoveryEncoder::Finish()
{
    const SRecoveryLayout& layout = parity->Layout();
    // Counting is enough because duplicates are refused: the count reaches protectedSectors only
    // when each sector was added exactly once.
    if (addedCount != layout.protectedSectors) {
        error = std::to_string(layout.protectedSectors - addedCount) +
                " protected sectors were never added to the recovery data.";
        return false;
    }
    // The accumulator holds gathered groups that are not applied yet; its parity, and layer B's,
    // is complete only after this.
    parity->Flush();
    for (uint32_t r = 0; r < layout.parityRows; ++r) {
        for (uint64_t j = 0; j < layout.codeWords; ++j) {
            crcs[layout.ImageSectorOfParity(r, j)] = SectorCrc(parity->Parity(r, j), kSectorBytes);
        }
    }
    if (layerB) {
        const SCodeLayer& b = layerB->Layer();
        for (uint32_t r = 0; r < b.parityRows; ++r) {
            for (uint64_t j = 0; j < b.words; ++j) {
                crcs[b.ImageSectorOfParity(r, j)] = SectorCrc(layerB->Parity(r, j), kSectorBytes);
            }
        }
    }
    // These sectors lie between the parity and the second table copy; ReadAt serves them as zeros,
    // so the table lists the zero sector's CRC.
    const uint32_t zeroCrc = SectorCrc(kZeroSector, kSectorBytes);
    for (uint64_t rel = layout.ParityEnd(); rel < layout.SecondTableStart(); ++rel) {
        crcs[layout.recoveryStart + rel] = zeroCrc;
    }
    table = BuildTable(layout, crcs);
    header.assign(kSectorBytes, 0);
    WriteRecoveryHeader(layout, header.data());
    finished = true;
    return true;
}

int32_t CRecoveryEncoder::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes)
{
    if (!parity) {
        return -EINVAL;
    }
    // Finish runs once. On failure `finished` stays false, so the missing sectors can still be
    // added and the read retried.
    if (!finished && !Finish()) {
        return -EINVAL;
    }
    const SRecoveryLayout& layout = parity->Layout();
    // Testing `offset` first keeps `RecoveryBytes() - offset` from wrapping.
    if (offset > RecoveryBytes() || bytes > RecoveryBytes() - offset) {
        error = "A read past the end of the recovery file.";
        return -EINVAL;
    }
    while (bytes > 0) {
        // Each pass copies at most up to the next sector boundary: offset 3000 with 2000 bytes
        // gives rel 1, within 952, piece 1096, then rel 2, within 0, piece 904.
        const uint64_t rel = offset / kSectorBytes;
        const size_t within = offset % kSectorBytes;
        const size_t piece = std::min<size_t>(bytes, kSectorBytes - within);
        const uint8_t* sector = kZeroSector;
        // The header is both the first and the last sector of the run. This is tested first, so
        // the second table copy never covers the last sector.
        if (rel == 0 || rel == layout.recoverySectors - 1) {
            sector = header.data();
        } else if (rel <= layout.tableSectors) {
            sector = table.data() + (rel - 1) * kSectorBytes;
        } else if (rel >= layout.SecondTableStart()) {
            sector = table.data() + (rel - layout.SecondTableStart()) * kSectorBytes;
        } else if (rel - layout.ParityStart() < layout.ParitySectors()) {
            const uint64_t index = rel - layout.ParityStart();
            sector = parity->Parity(static_cast<uint32_t>(index / layout.codeWords),
                                    index % layout.codeWords);
        } else if (rel - layout.BParityStart() < layout.BParitySectors()) {
            const uint64_t index = rel - layout.BParityStart();
            sector =
                layerB->Parity(static_cast<uint32_t>(index / layout.bWords), index % layout.bWords);
        }
        std::memcpy(buffer, sector + within, piece);
        buffer += piece;
        offset += piece;
        bytes -= static_cast<uint32_t>(piece);
    }
    return 0;
}

namespace {

// Closes the descriptor on every return path of FillRecoveryInImage.
class CFd
{
public:
    explicit CFd(int descriptor) : fd(descriptor) {}
    ~CFd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

// One 4 MiB buffer serves both for reading image blocks and for writing recovery blocks.
constexpr size_t kBlockSectors = 2048;

} // namespace

int32_t FillRecoveryInImage(const std::string& imagePath, uint64_t recoveryStart, int percent,
                            std::string& error)
{
    // O_NOFOLLOW makes the open fail when the path is a symbolic link.
    const CFd file(open(imagePath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info = {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0) {
        error = "Could not open " + imagePath + ": " + std::strerror(errno);
        return -EIO;
    }
    if (!S_ISREG(info.st_mode) || info.st_size % static_cast<off_t>(kSectorBytes) != 0) {
        error = imagePath + " is not an image of whole 2048-byte sectors.";
        return -EINVAL;
    }
    CRecoveryEncoder encoder(static_cast<uint64_t>(info.st_size) / kSectorBytes, recoveryStart,
                             percent);
    if (encoder.RecoveryBytes() == 0) {
        error = encoder.GetError();
        return -EINVAL;
    }
    const uint64_t imageSectors = static_cast<uint64_t>(info.st_size) / kSectorBytes;
    const uint64_t runEnd = recoveryStart + encoder.RecoveryBytes() / kSectorBytes;
    std::vector<uint8_t> block(kBlockSectors * kSectorBytes);
    // These are the protected ranges before and after the recovery run. Blocks never cross `to`,
    // so AddSectors is never given a sector of the run.
    for (const auto& [from, to] :
         {std::pair{uint64_t{0}, recoveryStart}, std::pair{runEnd, imageSectors}}) {
        for (uint64_t sector = from; sector < to; sector += kBlockSectors) {
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>(kBlockSectors, to - sector));
            if (!PreadWhole(file.Get(), block.data(), count * kSectorBytes,
                            sector * kSectorBytes)) {
                error = "Could not read " + imagePath + ": " + std::strerror(errno);
                return -EIO;
            }
            if (encoder.AddSectors(sector, block.data(), count) != 0) {
                error = encoder.GetError();
                return -EINVAL;
            }
        }
    }
    // Reads go in order from offset 0, and each block is written at the same offset inside the
    // run.
    for (uint64_t offset = 0; offset < encoder.RecoveryBytes(); offset += block.size()) {
        const auto bytes = static_cast<uint32_t>(
            std::min<uint64_t>(block.size(), encoder.RecoveryBytes() - offset));
        if (encoder.ReadAt(offset, block.data(), bytes) != 0) {
            error = encoder.GetError();
            return -EINVAL;
        }
        if (!PwriteWhole(file.Get(), block.data(), bytes, recoveryStart * kSectorBytes + offset)) {
            error = "Could not write " + imagePath + ": " + std::strerror(errno);
            return -EIO;
        }
    }
    return 0;
}
