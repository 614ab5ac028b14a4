#include "platform/recovery/ParityAccumulator.h"

#include <isa-l/erasure_code.h>
#include <isa-l/raid.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Above this the parity lives in a mapped temporary file.
constexpr size_t kHeapLimit = size_t{1} << 30;
// Memory for gathering a group of data rows.
constexpr size_t kStagingLimit = size_t{512} << 20;
constexpr uint64_t kMostGroupRows = 32;
constexpr unsigned kMostWorkers = 8;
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
    blockWords = std::max<uint64_t>(1, kBlockParityBytes / (kSectorBytes * layout.parityRows));
    workers = std::clamp(std::thread::hardware_concurrency(), 1U, kMostWorkers);
    return scratch.Allocate(size_t{workers} * blockWords * layout.parityRows * kSectorBytes, error);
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
    const uint64_t firstRow = stagedGroup * groupRows;
    const uint64_t lastRow = std::min<uint64_t>(firstRow + groupRows, layout.dataRows);
    const auto rows = static_cast<int>(lastRow - firstRow);
    const auto m = static_cast<int>(layout.parityRows);
    std::vector<uint8_t> part(static_cast<size_t>(m) * static_cast<size_t>(rows));
    for (int r = 0; r < m; ++r) {
        for (int i = 0; i < rows; ++i) {
            part[static_cast<size_t>(r * rows + i)] =
                Coefficient(static_cast<uint32_t>(r),
                            static_cast<uint32_t>(firstRow) + static_cast<uint32_t>(i));
        }
    }
    std::vector<uint8_t> groupTables(static_cast<size_t>(32 * m * rows));
    ec_init_tables(rows, m, part.data(), groupTables.data());
    // Column blocks touch disjoint parity, so the cores share them out.
    const uint64_t blocks = (layout.codeWords + blockWords - 1) / blockWords;
    const auto used = static_cast<unsigned>(std::min<uint64_t>(workers, blocks));
    std::vector<std::thread> helpers;
    for (unsigned worker = 1; worker < used; ++worker) {
        helpers.emplace_back(
            [&, worker] { FlushBlocks(firstRow, lastRow, groupTables.data(), worker, used); });
    }
    FlushBlocks(firstRow, lastRow, groupTables.data(), 0, used);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    std::fill(staged.begin(), staged.end(), 0);
    stagedCount = 0;
}

void CParityAccumulator::FlushBlocks(uint64_t firstRow, uint64_t lastRow, uint8_t* groupTables,
                                     unsigned worker, unsigned used)
{
    const uint64_t words = layout.codeWords;
    const auto rows = static_cast<int>(lastRow - firstRow);
    const auto m = static_cast<int>(layout.parityRows);
    uint8_t* own = scratch.Data() + size_t{worker} * blockWords * layout.parityRows * kSectorBytes;
    std::vector<uint8_t*> sources(static_cast<size_t>(rows));
    std::vector<uint8_t*> sums(static_cast<size_t>(m));
    for (uint64_t from = worker * blockWords; from < words; from += used * blockWords) {
        const uint64_t to = std::min(words, from + blockWords);
        bool whole = true;
        for (uint64_t row = firstRow; row < lastRow && whole; ++row) {
            const uint64_t base = (row - firstRow) * words;
            whole = RowLength(row) >= to &&
                    std::all_of(staged.begin() + static_cast<ptrdiff_t>(base + from),
                                staged.begin() + static_cast<ptrdiff_t>(base + to),
                                [](uint8_t flag) { return flag != 0; });
        }
        if (whole) {
            // The group's rows at once: a dot product into a scratch block keeps the running
            // sums in registers, and the block is then added into the parity.
            const auto len = static_cast<int>((to - from) * kSectorBytes);
            for (int i = 0; i < rows; ++i) {
                sources[static_cast<size_t>(i)] =
                    staging.data() + (static_cast<uint64_t>(i) * words + from) * kSectorBytes;
            }
            for (int r = 0; r < m; ++r) {
                sums[static_cast<size_t>(r)] =
                    own + static_cast<size_t>(r) * blockWords * kSectorBytes;
            }
            ec_encode_data(len, rows, m, groupTables, sources.data(), sums.data());
            for (int r = 0; r < m; ++r) {
                void* operands[3] = {sums[static_cast<size_t>(r)],
                                     Parity(static_cast<uint32_t>(r), from),
                                     Parity(static_cast<uint32_t>(r), from)};
                xor_gen(3, len, operands);
            }
            continue;
        }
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
}
