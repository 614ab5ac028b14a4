#pragma once

#include "platform/recovery/RecoveryCode.h"
#include "platform/recovery/RecoveryLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A large zero-filled byte area: plain memory while small, else mapped from an unlinked
// temporary file so the page cache, not the heap, carries gigabytes.
class CBigBuffer
{
public:
    CBigBuffer() = default;
    ~CBigBuffer();
    CBigBuffer(const CBigBuffer&) = delete;
    CBigBuffer& operator=(const CBigBuffer&) = delete;

    bool Allocate(size_t bytes, std::string& error);
    uint8_t* Data() const { return data; }
    size_t Size() const { return size; }

private:
    uint8_t* data = nullptr;
    size_t size = 0;
};

// The parity of one layer's code words as accumulated so far.
class ILayerParity
{
public:
    virtual ~ILayerParity() = default;
    virtual uint8_t* Parity(uint32_t row, uint64_t word) const = 0;
    // Coefficient of data row `dataRow` in parity row `parityRow`.
    virtual uint8_t Coefficient(uint32_t parityRow, uint32_t dataRow) const = 0;
    // One protected sector more, applied at once (after everything gathered was flushed).
    virtual void AddOne(uint64_t q, const uint8_t* data) = 0;
};

// The parity of layer A's code words, accumulated from protected sectors in any order; sectors
// never added count as zeros. Consecutive sectors of one group of data rows are gathered first and
// applied column block by column block, so each parity block is read and written once per group
// rather than once per row.
class CScatteredParity;

class CParityAccumulator : public ILayerParity
{
public:
    explicit CParityAccumulator(const SRecoveryLayout& codeLayout) : layout(codeLayout) {}

    bool Init(std::string& error);
    // Sectors given to Add go to `layer` too, from the gathered groups on all cores alike.
    void SetSecondLayer(CScatteredParity* layer) { second = layer; }
    // Protected sectors q .. q+count-1 (protected numbering), each added once.
    void Add(uint64_t q, const uint8_t* data, size_t count);
    // Protected sectors that will never be added (lost), so their group is applied at once.
    void Skip(uint64_t q, size_t count);
    // Applies what is still gathered; call before reading parity.
    void Flush();

    const SRecoveryLayout& Layout() const { return layout; }
    uint8_t* Parity(uint32_t row, uint64_t word) const override
    {
        return parity.Data() + (uint64_t{row} * layout.codeWords + word) * kSectorBytes;
    }
    uint8_t Coefficient(uint32_t parityRow, uint32_t dataRow) const override
    {
        return coefficients[(size_t{layout.dataRows} + parityRow) * layout.dataRows + dataRow];
    }
    void AddOne(uint64_t q, const uint8_t* data) override
    {
        ApplyRun(q / layout.codeWords, q % layout.codeWords, data, 1);
    }

private:
    static constexpr size_t kSectorBytes = kRecoverySectorBytes;

    void ApplyRun(uint64_t row, uint64_t word, const uint8_t* data, size_t count);
    void FlushGroup();
    // Column blocks worker, worker + used, ... of the staged group.
    void FlushBlocks(uint64_t firstRow, uint64_t lastRow, const uint8_t* groupTables,
                     unsigned worker, unsigned used);
    void SortForSecondLayer(uint64_t firstRow, uint64_t lastRow);
    // The staged sectors that land in the second layer's words worker, worker + used, ...
    void FlushSecondLayer(unsigned worker, unsigned used);
    // Staged rows (numbered within the group) whole in words from..to-1, applied at once.
    void ApplyBlock(const std::vector<uint32_t>& rows, const uint8_t* rowTables, uint64_t from,
                    uint64_t to, uint8_t* sums);
    // The staged sectors of a row that is not whole in words from..to-1, run by run.
    void ApplyPartialRow(uint64_t row, uint64_t base, uint64_t from, uint64_t to);
    std::vector<uint8_t> TablesForRows(uint64_t firstRow, const std::vector<uint32_t>& rows) const;
    uint64_t RowLength(uint64_t row) const;

    SRecoveryLayout layout;
    std::vector<uint8_t> coefficients; // (k + m) x k, the data part the identity
    std::vector<uint8_t> tables;
    CBigBuffer parity;
    uint64_t groupRows = 1;
    uint64_t blockWords = 1; // code words per column block
    unsigned workers = 1;
    CBigBuffer scratch; // each worker's block of a group's parity
    std::vector<uint8_t> staging;
    std::vector<uint8_t> staged; // one flag per sector of the group
    uint64_t stagedGroup = 0;
    uint64_t stagedCount = 0;
    CScatteredParity* second = nullptr;
    // The staged group sorted by the second layer's words.
    static constexpr size_t kMaxSecondRows = 255;
    struct SSecondPlace
    {
        uint32_t row;
        uint64_t word;
    };
    struct SSecondEntry
    {
        uint32_t row;
        uint64_t at; // sector within the staged group
    };
    std::vector<SSecondPlace> secondPlaces;
    std::vector<uint64_t> secondStart; // first entry of each word, and the end
    std::vector<uint64_t> secondFill;
    std::vector<SSecondEntry> secondSorted;
};

// The parity of a layer whose neighbouring sectors belong to distant code words (layer B): each
// sector is applied on its own, a few parity rows at a time.
class CScatteredParity : public ILayerParity
{
public:
    explicit CScatteredParity(const SCodeLayer& codeLayer) : layer(codeLayer) {}

    bool Init(std::string& error);
    // Protected sectors q .. q+count-1, each added once.
    void Add(uint64_t q, const uint8_t* data, size_t count);

    const SCodeLayer& Layer() const { return layer; }
    uint8_t* Parity(uint32_t row, uint64_t word) const override
    {
        return parity.Data() + (uint64_t{row} * layer.words + word) * kSectorBytes;
    }
    uint8_t Coefficient(uint32_t parityRow, uint32_t dataRow) const override
    {
        return coefficients[(size_t{layer.dataRows} + parityRow) * layer.dataRows + dataRow];
    }
    void AddOne(uint64_t q, const uint8_t* data) override;

private:
    static constexpr size_t kSectorBytes = kRecoverySectorBytes;

    SCodeLayer layer;
    std::vector<uint8_t> coefficients; // (k + m) x k, the data part the identity
    std::vector<uint8_t> tables;
    CBigBuffer parity;
};
