/*
 * Builds erasure-code parity with ISA-L while image data streams in. Protected sectors form data
 * rows of codeWords sectors, one code word per column, and the parity rows are kept in one large
 * buffer. Add stages the sectors of one group of rows; once the group is complete, FlushGroup
 * applies it in column blocks spread over threads. Sectors outside the staged group are applied
 * one run at a time. An optional second layer gets the same sectors, sorted by its own words at
 * flush time. Init must run before Add or Skip, and Flush applies a group left incomplete at the
 * end.
 */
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
    // At least one byte, since mmap refuses a zero length. size is set back to 0 on every failure.
    size = std::max<size_t>(bytes, 1);
    int fd = -1;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // Above 1 GiB the memory is backed by an unnamed O_TMPFILE file, in the temporary directory or
    // in /tmp when that cannot be found. The file is mapped shared, so its pages can go to that
    // file rather than to swap.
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
    // Faulted in at once: pages first met by the encoder's threads would each be mapped as the
    // zero page and then copied, with the other cores' address caches flushed every time.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags | MAP_POPULATE, fd, 0);
    // The mapping keeps the file alive, so the descriptor is closed whether or not mmap worked.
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
    // Each code word has k data rows and m parity rows. After the first k*k entries, the Cauchy
    // matrix's last m rows are the parity coefficients, which ec_init_tables expands into 32 bytes
    // per coefficient.
    const int k = static_cast<int>(layout.dataRows);
    const int m = static_cast<int>(layout.parityRows);
    coefficients.assign(static_cast<size_t>(k + m) * static_cast<size_t>(k), 0);
    gf_gen_cauchy1_matrix(coefficients.data(), k + m, k);
    tables.assign(size_t{32} * layout.dataRows * layout.parityRows, 0);
    ec_init_tables(k, m, coefficients.data() + static_cast<size_t>(k) * static_cast<size_t>(k),
                   tables.data());
    if (!parity.Allocate(layout.ParitySectors() * kSectorBytes, error)) {
        return false;
    }
    // groupRows is how many whole rows fit the 512 MiB staging area, clamped between 1 and min(32,
    // dataRows). Rows of 16 MiB give 32, rows of 100 MiB give 5, and rows above 512 MiB give 1.
    const uint64_t rowBytes = layout.codeWords * kSectorBytes;
    groupRows = std::clamp<uint64_t>(kStagingLimit / rowBytes, 1,
                                     std::min<uint64_t>(kMostGroupRows, layout.dataRows));
    staging.assign(groupRows * rowBytes, 0);
    staged.assign(groupRows * layout.codeWords, 0);
    // A block's sums over all parity rows fill at most 512 KiB, with at least one column per
    // block.
    blockWords = std::max<uint64_t>(1, kBlockParityBytes / (kSectorBytes * layout.parityRows));
    // hardware_concurrency may report 0, which the clamp turns into 1 worker. Each worker gets its
    // own scratch block of sums.
    workers = std::clamp(std::thread::hardware_concurrency(), 1U, kMostWorkers);
    return scratch.Allocate(size_t{workers} * blockWords * layout.parityRows * kSectorBytes, error);
}

uint64_t CParityAccumulator::RowLength(uint64_t row) const
{
    // The last row can be short: with codeWords 100 and protectedSectors 250, row 2 has 50
    // sectors.
    const uint64_t first = row * layout.codeWords;
    return std::min(layout.codeWords, layout.protectedSectors - first);
}

void CParityAccumulator::ApplyRun(uint64_t row, uint64_t word, const uint8_t* data, size_t count)
{
    uint8_t* dests[256];
    // dests holds 256 pointers, so parityRows must not exceed 256.
    for (uint32_t r = 0; r < layout.parityRows; ++r) {
        dests[r] = Parity(r, word);
    }
    // Adds data row `row`'s share over `count` consecutive columns into every parity row, writing
    // count sectors from Parity(r, word) onward.
    ec_encode_data_update(static_cast<int>(count * kSectorBytes), static_cast<int>(layout.dataRows),
                          static_cast<int>(layout.parityRows), static_cast<int>(row), tables.data(),
                          const_cast<uint8_t*>(data), dests);
}

void CParityAccumulator::Add(uint64_t q, const uint8_t* data, size_t count)
{
    const uint64_t words = layout.codeWords;
    while (count > 0) {
        // Example with codeWords 1000 and groupRows 4: q 5200 is row 5, word 200, in group 1, with
        // a run of at most 800 sectors up to the row's end.
        const uint64_t row = q / words;
        const uint64_t word = q % words;
        const size_t run = static_cast<size_t>(std::min<uint64_t>(count, words - word));
        const uint64_t group = row / groupRows;
        // With nothing staged, the group of the incoming sector becomes the staged group.
        if (stagedCount == 0) {
            stagedGroup = group;
        }
        if (group == stagedGroup) {
            // Skipped sectors (null data) count toward completion without being marked staged, so
            // holes do not keep a group waiting. The flush treats those columns as missing.
            if (data != nullptr) {
                const uint64_t at = q - group * groupRows * words;
                std::memcpy(staging.data() + at * kSectorBytes, data, run * kSectorBytes);
                std::memset(staged.data() + at, 1, run);
            }
            stagedCount += run;
            const uint64_t firstRow = group * groupRows;
            const uint64_t lastRow = std::min<uint64_t>(firstRow + groupRows, layout.dataRows);
            // The last group may have fewer rows, and its last row may stop at protectedSectors.
            const uint64_t groupSectors =
                std::min(lastRow * words, layout.protectedSectors) - firstRow * words;
            if (stagedCount == groupSectors) {
                FlushGroup();
            }
        } else if (data != nullptr) {
            ApplyRun(row, word, data, run);
            if (second != nullptr) {
                second->Add(q, data, run);
            }
        }
        q += run;
        if (data != nullptr) {
            data += run * kSectorBytes;
        }
        count -= run;
    }
}

void CParityAccumulator::Skip(uint64_t q, size_t count)
{
    Add(q, nullptr, count);
}

void CParityAccumulator::Flush()
{
    // Applies the staged group even though not all of its sectors arrived.
    if (stagedCount > 0) {
        FlushGroup();
    }
}

std::vector<uint8_t> CParityAccumulator::TablesForRows(uint64_t firstRow,
                                                       const std::vector<uint32_t>& rows) const
{
    // Builds an m x n coefficient matrix, row by row, where n is the number of chosen rows counted
    // from firstRow. It is expanded into tables for a dot product over just those rows.
    const size_t m = layout.parityRows;
    std::vector<uint8_t> part(m * rows.size());
    for (size_t r = 0; r < m; ++r) {
        for (size_t i = 0; i < rows.size(); ++i) {
            part[r * rows.size() + i] =
                Coefficient(static_cast<uint32_t>(r), static_cast<uint32_t>(firstRow) + rows[i]);
        }
    }
    std::vector<uint8_t> result(32 * m * rows.size());
    ec_init_tables(static_cast<int>(rows.size()), static_cast<int>(m), part.data(), result.data());
    return result;
}

void CParityAccumulator::FlushGroup()
{
    const uint64_t firstRow = stagedGroup * groupRows;
    const uint64_t lastRow = std::min<uint64_t>(firstRow + groupRows, layout.dataRows);
    std::vector<uint32_t> allRows(lastRow - firstRow);
    for (uint32_t i = 0; i < allRows.size(); ++i) {
        allRows[i] = i;
    }
    const std::vector<uint8_t> groupTables = TablesForRows(firstRow, allRows);
    // Column blocks touch disjoint parity, so the cores share them out.
    const uint64_t blocks = (layout.codeWords + blockWords - 1) / blockWords;
    const auto used = static_cast<unsigned>(std::min<uint64_t>(workers, blocks));
    // Sorted on this thread before any helper starts, since the workers read the sorted lists.
    if (second != nullptr) {
        SortForSecondLayer(firstRow, lastRow);
    }
    const auto flush = [&](unsigned worker) {
        FlushBlocks(firstRow, lastRow, groupTables.data(), worker, used);
        if (second != nullptr) {
            FlushSecondLayer(worker, used);
        }
    };
    // Worker 0 runs on the calling thread. All helpers are joined before the staging flags are
    // cleared, because they still read them.
    std::vector<std::thread> helpers;
    for (unsigned worker = 1; worker < used; ++worker) {
        helpers.emplace_back([&flush, worker] { flush(worker); });
    }
    flush(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    std::fill(staged.begin(), staged.end(), 0);
    stagedCount = 0;
}

void CParityAccumulator::FlushBlocks(uint64_t firstRow, uint64_t lastRow,
                                     const uint8_t* groupTables, unsigned worker, unsigned used)
{
    const uint64_t words = layout.codeWords;
    const auto rows = static_cast<size_t>(lastRow - firstRow);
    // This worker's own slice of scratch, so workers never share sums.
    uint8_t* own = scratch.Data() + size_t{worker} * blockWords * layout.parityRows * kSectorBytes;
    std::vector<uint32_t> full;
    std::vector<uint32_t> partial;
    // Blocks with a row missing (damage, or sectors still to come) use tables for the rows they
    // have; neighbouring blocks mostly miss the same rows.
    std::vector<uint32_t> subsetRows;
    std::vector<uint8_t> subsetTables;
    const auto isStaged = [](uint8_t flag) { return flag != 0; };
    for (uint64_t from = worker * blockWords; from < words; from += used * blockWords) {
        const uint64_t to = std::min(words, from + blockWords);
        full.clear();
        partial.clear();
        // A row is full for this block when it reaches `to` and every column in [from, to) is
        // staged. It is partial when only some are; rows with none are left out.
        for (uint32_t i = 0; i < rows; ++i) {
            const auto begin = staged.begin() + static_cast<ptrdiff_t>(i * words + from);
            const auto end = staged.begin() + static_cast<ptrdiff_t>(i * words + to);
            if (RowLength(firstRow + i) >= to && std::all_of(begin, end, isStaged)) {
                full.push_back(i);
            } else if (std::any_of(begin, end, isStaged)) {
                partial.push_back(i);
            }
        }
        // Full rows go into one dot product. It uses the group's tables when every row is full,
        // otherwise tables for the full rows, rebuilt only when that set differs from the previous
        // block's.
        if (full.size() == rows) {
            ApplyBlock(full, groupTables, from, to, own);
        } else if (!full.empty()) {
            if (full != subsetRows) {
                subsetRows = full;
                subsetTables = TablesForRows(firstRow, full);
            }
            ApplyBlock(full, subsetTables.data(), from, to, own);
        }
        // Partial rows are added one run of staged sectors at a time.
        for (const uint32_t i : partial) {
            ApplyPartialRow(firstRow + i, i * words, from, to);
        }
    }
}

void CParityAccumulator::SortForSecondLayer(uint64_t firstRow, uint64_t lastRow)
{
    // A counting sort of the group's staged sectors by the second layer's word, into buffers
    // kept from group to group: memory the helper threads allocate and free costs every core a
    // flush of its address translations.
    const SCodeLayer& layer = second->Layer();
    const uint64_t base = firstRow * layout.codeWords;
    const uint64_t end = std::min(lastRow * layout.codeWords, layout.protectedSectors);
    // Counts per word go one slot up, so after the prefix sums secondStart[w] is where word w's
    // entries begin and secondStart[words] is the total. Example: counts 2, 0, 1 give starts 0, 2,
    // 2, 3.
    secondStart.assign(layer.words + 1, 0);
    secondPlaces.resize(end - base);
    for (uint64_t q = base; q < end; ++q) {
        if (staged[q - base] != 0) {
            uint64_t word = 0;
            uint32_t row = 0;
            layer.Place(q, word, row);
            // Place is called once per sector, and the second pass reads the stored result back.
            secondPlaces[q - base] = {row, word};
            ++secondStart[word + 1];
        }
    }
    for (uint64_t word = 0; word < layer.words; ++word) {
        secondStart[word + 1] += secondStart[word];
    }
    secondSorted.resize(secondStart[layer.words]);
    std::vector<uint64_t>& fill = secondFill;
    fill.assign(secondStart.begin(), secondStart.end() - 1);
    // Within a word, entries keep ascending q order, and `at` is the sector's offset in staging.
    for (uint64_t q = base; q < end; ++q) {
        if (staged[q - base] != 0) {
            const SSecondPlace& place = secondPlaces[q - base];
            secondSorted[fill[place.word]++] = {place.row, q - base};
        }
    }
}

void CParityAccumulator::FlushSecondLayer(unsigned worker, unsigned used)
{
    // A group holds tens of sectors of each word of the second layer: gathered by word, they go
    // in one dot product each rather than one parity update a sector.
    const SCodeLayer& layer = second->Layer();
    // n may be at most kMaxSecondRows and m at most kLayerBParityRows, the sizes of these stack
    // arrays.
    const uint32_t m = layer.parityRows;
    uint8_t sums[kLayerBParityRows * kSectorBytes];
    uint8_t weights[kLayerBParityRows * kMaxSecondRows];
    uint8_t rowTables[size_t{32} * kLayerBParityRows * kMaxSecondRows];
    uint8_t* sources[kMaxSecondRows];
    uint8_t* outputs[kLayerBParityRows];
    for (uint32_t r = 0; r < m; ++r) {
        outputs[r] = sums + size_t{r} * kSectorBytes;
    }
    // Workers take words worker, worker+used and so on, so each word's parity is written by one
    // thread only.
    for (uint64_t word = worker; word < layer.words; word += used) {
        const uint64_t first = secondStart[word];
        const size_t n = secondStart[word + 1] - first;
        if (n == 0) {
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const SSecondEntry& entry = secondSorted[first + i];
            for (uint32_t r = 0; r < m; ++r) {
                // weights is the m x n matrix laid out row by row, as ec_init_tables reads it.
                weights[r * n + i] = second->Coefficient(r, entry.row);
            }
            sources[i] = staging.data() + entry.at * kSectorBytes;
        }
        ec_init_tables(static_cast<int>(n), static_cast<int>(m), weights, rowTables);
        ec_encode_data(static_cast<int>(kSectorBytes), static_cast<int>(n), static_cast<int>(m),
                       rowTables, sources, outputs);
        // xor_gen writes the XOR of the first operands into the last. Addition in this field is
        // XOR, so this adds the word's sums into the second layer's parity.
        for (uint32_t r = 0; r < m; ++r) {
            void* operands[3] = {outputs[r], second->Parity(r, word), second->Parity(r, word)};
            xor_gen(3, static_cast<int>(kSectorBytes), operands);
        }
    }
}

void CParityAccumulator::ApplyBlock(const std::vector<uint32_t>& rows, const uint8_t* rowTables,
                                    uint64_t from, uint64_t to, uint8_t* sums)
{
    // The rows at once: a dot product into a scratch block keeps the running sums in registers,
    // and the block is then added into the parity.
    const uint64_t words = layout.codeWords;
    // Every row given is full across [from, to), so each source is one contiguous span of staging.
    const auto len = static_cast<int>((to - from) * kSectorBytes);
    std::vector<uint8_t*> sources;
    for (const uint32_t i : rows) {
        sources.push_back(staging.data() + (i * words + from) * kSectorBytes);
    }
    std::vector<uint8_t*> outputs;
    for (uint32_t r = 0; r < layout.parityRows; ++r) {
        // Each parity row's sums get blockWords sectors of scratch, enough for a block of any
        // width.
        outputs.push_back(sums + size_t{r} * blockWords * kSectorBytes);
    }
    ec_encode_data(len, static_cast<int>(rows.size()), static_cast<int>(layout.parityRows),
                   const_cast<uint8_t*>(rowTables), sources.data(), outputs.data());
    // Parity is linear, so adding the block's sums by XOR gives the same result as applying each
    // row in turn.
    for (uint32_t r = 0; r < layout.parityRows; ++r) {
        void* operands[3] = {outputs[r], Parity(r, from), Parity(r, from)};
        xor_gen(3, len, operands);
    }
}

void CParityAccumulator::ApplyPartialRow(uint64_t row, uint64_t base, uint64_t from, uint64_t to)
{
    // Columns past the row's end are never staged and are cut off here. Example: flags 1, 1, 0, 1
    // give a run of two sectors and a run of one.
    const uint64_t end = std::min(to, RowLength(row));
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

bool CScatteredParity::Init(std::string& error)
{
    // The same Cauchy setup as in CParityAccumulator::Init, for this layer's own rows.
    const int k = static_cast<int>(layer.dataRows);
    const int m = static_cast<int>(layer.parityRows);
    coefficients.assign(static_cast<size_t>(k + m) * static_cast<size_t>(k), 0);
    gf_gen_cauchy1_matrix(coefficients.data(), k + m, k);
    tables.assign(size_t{32} * layer.dataRows * layer.parityRows, 0);
    ec_init_tables(k, m, coefficients.data() + static_cast<size_t>(k) * static_cast<size_t>(k),
                   tables.data());
    return parity.Allocate(layer.ParitySectors() * kSectorBytes, error);
}

// Place maps q to this layer's word and row, so one sector updates only that word's parity rows.
// `dests` limits parityRows to 256.
void CScatteredParity::AddOne(uint64_t q, const uint8_t* data)
{
    uint64_t word = 0;
    uint32_t row = 0;
    layer.Place(q, word, row);
    uint8_t* dests[256];
    for (uint32_t r = 0; r < layer.parityRows; ++r) {
        dests[r] = Parity(r, word);
    }
    ec_encode_data_update(static_cast<int>(kSectorBytes), static_cast<int>(layer.dataRows),
                          static_cast<int>(layer.parityRows), static_cast<int>(row), tables.data(),
                          const_cast<uint8_t*>(data), dests);
}

void CScatteredParity::Add(uint64_t q, const uint8_t* data, size_t count)
{
    // Consecutive q may fall in different words of this layer, so each sector is placed on its
    // own.
    for (size_t i = 0; i < count; ++i) {
        AddOne(q + i, data + i * kSectorBytes);
    }
}
