#include "platform/recovery/ParityAccumulator.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Above this the parity lives in a mapped temporary file.
constexpr size_t kHeapLimit = size_t{1} << 30;
// Memory for gathering a group of data rows.
constexpr size_t kStagingLimit = size_t{512} << 20;
constexpr uint64_t kMostGroupRows = 32;
// Parity bytes of one column block, kept within the second-level cache while a group is applied.
constexpr size_t kBlockParityBytes = size_t{512} << 10;

} // namespace

CBigBuffer::~CBigBuffer()
{
    if (data != nullptr) {
        munmap(data, size);
    }
}

bool CBigBuffer::Allocate(size_t bytes, std::string& error)
{
    size = std::max<size_t>(bytes, 1);
    int fd = -1;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (size > kHeapLimit) {
        std::error_code ignored;
        const std::string folder = std::filesystem::temp_directory_path(ignored).string();
        fd = open(folder.empty() ? "/tmp" : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            error = "Could not make a temporary file of " + std::to_string(size) +
                    " bytes for the recovery data: " + std::strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            size = 0;
            return false;
        }
        flags = MAP_SHARED;
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, fd, 0);
    if (fd >= 0) {
        close(fd);
    }
    if (mapped == MAP_FAILED) {
        error = std::string("Could not map memory for the recovery data: ") + std::strerror(errno);
        size = 0;
        return false;
    }
    data = static_cast<uint8_t*>(mapped);
    return true;
}

bool CParityAccumulator::Init(std::string& error)
{
    const int k = static_cast<int>(layout.dataRows);
    const int m = static_cast<int>(layout.parityRows);
    coefficients.assign(static_cast<size_t>(k + m) * static_cast<size_t>(k), 0);
    gf_gen_cauchy1_matrix(coefficients.data(), k + m, k);
    tables.assign(static_cast<size_t>(32 * k * m), 0);
    ec_init_tables(k, m, coefficients.data() + static_cast<size_t>(k) * static_cast<size_t>(k),
                   tables.data());
    if (!parity.Allocate(layout.ParitySectors() * kSectorBytes, error)) {
        return false;
    }
    const uint64_t rowBytes = layout.codeWords * kSectorBytes;
    groupRows = std::clamp<uint64_t>(kStagingLimit / rowBytes, 1,
                                     std::min<uint64_t>(kMostGroupRows, layout.dataRows));
    staging.assign(groupRows * rowBytes, 0);
    staged.assign(groupRows * layout.codeWords, 0);
    return true;
}

uint64_t CParityAccumulator::RowLength(uint64_t row) const
{
    const uint64_t first = row * layout.codeWords;
    return std::min(layout.codeWords, layout.protectedSectors - first);
}

void CParityAccumulator::ApplyRun(uint64_t row, uint64_t word, const uint8_t* data, size_t count)
{
    uint8_t* dests[256];
    for (uint32_t r = 0; r < layout.parityRows; ++r) {
        dests[r] = Parity(r, word);
    }
    ec_encode_data_update(static_cast<int>(count * kSectorBytes), static_cast<int>(layout.dataRows),
                          static_cast<int>(layout.parityRows), static_cast<int>(row), tables.data(),
                          const_cast<uint8_t*>(data), dests);
}

void CParityAccumulator::Add(uint64_t q, const uint8_t* data, size_t count)
{
    const uint64_t words = layout.codeWords;
    while (count > 0) {
        const uint64_t row = q / words;
        const uint64_t word = q % words;
        const size_t run = static_cast<size_t>(std::min<uint64_t>(count, words - word));
        const uint64_t group = row / groupRows;
        if (stagedCount == 0) {
            stagedGroup = group;
        }
        if (group == stagedGroup) {
            const uint64_t at = q - group * groupRows * words;
            std::memcpy(staging.data() + at * kSectorBytes, data, run * kSectorBytes);
            std::memset(staged.data() + at, 1, run);
            stagedCount += run;
            const uint64_t firstRow = group * groupRows;
            const uint64_t lastRow = std::min<uint64_t>(firstRow + groupRows, layout.dataRows);
            const uint64_t groupSectors =
                std::min(lastRow * words, layout.protectedSectors) - firstRow * words;
            if (stagedCount == groupSectors) {
                FlushGroup();
            }
        } else {
            ApplyRun(row, word, data, run);
        }
        q += run;
        data += run * kSectorBytes;
        count -= run;
    }
}

void CParityAccumulator::Flush()
{
    if (stagedCount > 0) {
        FlushGroup();
    }
}

void CParityAccumulator::FlushGroup()
{
    const uint64_t words = layout.codeWords;
    const uint64_t firstRow = stagedGroup * groupRows;
    const uint64_t lastRow = std::min<uint64_t>(firstRow + groupRows, layout.dataRows);
    const uint64_t block =
        std::max<uint64_t>(1, kBlockParityBytes / (kSectorBytes * layout.parityRows));
    for (uint64_t from = 0; from < words; from += block) {
        const uint64_t to = std::min(words, from + block);
        for (uint64_t row = firstRow; row < lastRow; ++row) {
            const uint64_t end = std::min(to, RowLength(row));
            const uint64_t base = (row - firstRow) * words;
            uint64_t word = from;
            while (word < end) {
                if (staged[base + word] == 0) {
                    ++word;
                    continue;
                }
                uint64_t runEnd = word + 1;
                while (runEnd < end && staged[base + runEnd] != 0) {
                    ++runEnd;
                }
                ApplyRun(row, word, staging.data() + (base + word) * kSectorBytes,
                         static_cast<size_t>(runEnd - word));
                word = runEnd;
            }
        }
    }
    std::fill(staged.begin(), staged.end(), 0);
    stagedCount = 0;
}
