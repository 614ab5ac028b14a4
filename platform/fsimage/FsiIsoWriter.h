#pragma once

#include "platform/fsimage/FsiLayoutPass.h"

#include <string>
#include <vector>

// The ISO 9660 primary tree, with Joliet as its supplementary tree when asked for: volume
// descriptors, path tables and folders of both, all pointing at the shared file data.
class CFsiIsoWriter : public IFsiFileSystemWriter
{
public:
    // With `withRockRidge` the primary tree's records carry Rock Ridge entries.
    CFsiIsoWriter(CFsiLayoutPass& layoutPass, bool withJoliet, bool withRockRidge);

    SFsiLimits Limits() const override;
    void Name() override;
    uint32_t ClaimFixedArea(uint32_t descriptorSector, uint32_t* fixedEnd) override;
    int32_t Place(uint64_t* next, std::string* errorText) override;
    uint32_t TailSectors() const override { return 0; }
    void WriteFixedArea(uint8_t* fixed) override;
    void WriteMetadata() override;
    void WriteTail(uint8_t*) override {}

private:
    struct SIsoEntry
    {
        SFsiNode* node;
        std::string base;
        std::string ext;
        std::string Identifier() const;
    };
    struct SJolietEntry
    {
        SFsiNode* node;
        std::u16string name;
    };
    // A tree's folders in path-table order, with their numbers and extents.
    struct STreeDirs
    {
        std::vector<uint32_t> order;  // dir indices
        std::vector<uint32_t> number; // by dir index, 1-based
        std::vector<uint32_t> sector; // by dir index
        std::vector<uint32_t> bytes;  // by dir index
        // By dir index: sectors of Rock Ridge continuation areas right after the folder.
        std::vector<uint32_t> continuationSectors;
        uint64_t pathTableBytes = 0;
        uint32_t lTable = 0;
        uint32_t mTable = 0;
    };

    // How a record's Rock Ridge entries are laid out: `inlineBytes` in the record, and when
    // they do not all fit, `continuationBytes` in the folder's continuation area. The name
    // stays in the record while it fits beside the CE entry (some readers follow no CE).
    struct SRrPlan
    {
        size_t inlineBytes = 0;
        size_t continuationBytes = 0;
        bool nameInline = true;
    };
    SRrPlan PlanRockRidge(const SFsiNode& node, size_t identifierBytes) const;
    // Where each continuation area of a folder goes, one area never crossing a sector.
    class CContinuationPacker;

    static bool IsoLess(const SIsoEntry& a, const SIsoEntry& b);
    static bool JolietLess(const SJolietEntry& a, const SJolietEntry& b);
    void NameIso();
    void NameJoliet();
    void OrderDirs(bool forJoliet);
    std::string PathTableId(uint32_t dirIndex, bool forJoliet) const;
    void WriteDescriptor(uint8_t* p, bool forJoliet);
    void WritePathTables(bool forJoliet);
    void WriteDirectories(bool forJoliet);

    CFsiLayoutPass& pass;
    SFsiLayout& layout;
    bool useJoliet;
    bool useRockRidge;
    uint32_t firstDescriptor = 0;
    std::vector<std::vector<SIsoEntry>> isoEntries;
    std::vector<std::vector<SJolietEntry>> jolietEntries;
    STreeDirs iso;
    STreeDirs joliet;
};
