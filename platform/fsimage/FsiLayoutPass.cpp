/*
 * Lays out a file-system image in a fixed order of steps. First the tree is numbered depth-first
 * and checked against the tightest limits of all writers. Then the writers name their entries, the
 * generated file list is planned from those names, and sectors are placed: descriptors from sector
 * 16, writer metadata, optional file entries, file data, then writer tails. Last, the fixed area
 * and metadata are written into a scratch buffer and committed with trailing zeros dropped, and
 * the image is described as a list of pieces. The steps share the layout, the scratch buffer and
 * the sector bounds fixedEnd, entriesFirst/End, dataStart/End and totalSectors.
 */
#include "platform/fsimage/FsiLayoutPass.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiNames.h"
#include "platform/fsimage/FsiRecords.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint32_t kSector = kFsiSectorBytes;
constexpr uint32_t kFirstDescriptor = 16; // after the system area

} // namespace

CFsiLayoutPass::CFsiLayoutPass(const std::shared_ptr<SFsiTree>& sourceTree,
                               const std::string& label, int64_t creationTime,
                               std::vector<std::string>* renamed)
    : notes(renamed), tree(sourceTree), volumeName(FsiDecodeName(label)), now(creationTime)
{
    if (volumeName.empty()) {
        volumeName = U"DISC";
    }
}

void CFsiLayoutPass::AddWriter(std::unique_ptr<IFsiFileSystemWriter> writer)
{
    writers.push_back(std::move(writer));
}

int32_t CFsiLayoutPass::Number(std::string* errorText)
{
    // Starts from SFsiLimits' defaults and keeps the smaller of each writer's limits, so every
    // chosen file system can hold the result.
    SFsiLimits limits;
    for (const auto& writer : writers) {
        const SFsiLimits own = writer->Limits();
        limits.fileBytes = std::min(limits.fileBytes, own.fileBytes);
        limits.directories = std::min(limits.directories, own.directories);
    }
    // An explicit stack gives a preorder walk: each folder gets its ordinal before its children,
    // and ordinals equal positions in layout->nodes.
    std::vector<SFsiNode*> stack{&tree->root};
    while (!stack.empty()) {
        SFsiNode* node = stack.back();
        stack.pop_back();
        node->ordinal = static_cast<uint32_t>(layout->nodes.size());
        layout->nodes.push_back(node);
        if (!node->isDirectory) {
            // Stops at the first file over the limit, naming its source path.
            if (node->size > limits.fileBytes) {
                *errorText = node->SourcePath();
                return kFsImageFileTooLarge;
            }
            continue;
        }
        node->dirIndex = static_cast<uint32_t>(layout->dirs.size());
        SFsiDirInfo info;
        info.node = node;
        // Children are sorted by their raw name bytes before they are pushed, so ordinals and data
        // order follow that sort.
        std::sort(node->children.begin(), node->children.end(),
                  [](const std::unique_ptr<SFsiNode>& a, const std::unique_ptr<SFsiNode>& b) {
                      return a->name < b->name;
                  });
        node->children.shrink_to_fit();
        for (const auto& child : node->children) {
            if (child->isDirectory) {
                ++info.subDirectories;
            }
        }
        layout->dirs.push_back(info);
        // Pushed in reverse so the first child by name is popped next.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    // Checked only after the whole walk; the error reads, for example, "70000 folders".
    if (layout->dirs.size() > limits.directories) {
        *errorText = std::to_string(layout->dirs.size()) + " folders";
        return kFsImageTooManyDirectories;
    }
    return kFsImageOk;
}

// One file-entry sector per node in layout->nodes, over the sectors [first, first + node count).
void CFsiLayoutPass::ReserveFileEntries(uint32_t first)
{
    haveFileEntries = true;
    entriesFirst = first;
    entriesEnd = first + static_cast<uint32_t>(layout->nodes.size());
}

int32_t CFsiLayoutPass::Place(std::string* errorText)
{
    SFsiNode* trailing = tree->trailingNode;
    if (trailing == nullptr) {
        return PlaceOnce(errorText);
    }
    // Its size follows from the other sectors, which depend on its size only through the
    // records of a file that long: a second round settles it, a few more at the most.
    constexpr int kRounds = 4;
    trailing->size = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int32_t code = PlaceOnce(errorText);
        if (code != kFsImageOk) {
            return code;
        }
        const uint64_t own = FsiBlocks(trailing->size);
        // The plan is asked for with the image size less the trailing file's own sectors.
        const uint64_t wanted = tree->trailing->PlanSectors(totalSectors - own);
        if (wanted == own) {
            return kFsImageOk;
        }
        trailing->size = wanted * kSector;
    }
    *errorText = trailing->SourcePath();
    // Returned when four rounds pass without the size settling.
    return kFsImageTooLarge;
}

int32_t CFsiLayoutPass::PlaceOnce(std::string* errorText)
{
    // Each writer gets the next free descriptor sector and returns the one after its own
    // descriptors, and may push fixedEnd past them.
    uint32_t descriptor = kFirstDescriptor;
    fixedEnd = kFirstDescriptor;
    for (const auto& writer : writers) {
        descriptor = writer->ClaimFixedArea(descriptor, &fixedEnd);
    }
    uint64_t next = fixedEnd;
    for (const auto& writer : writers) {
        const int32_t code = writer->Place(&next, errorText);
        if (code != kFsImageOk) {
            return code;
        }
    }
    // With no writer having reserved file entries, the range is empty at dataStart, so later
    // arithmetic on it yields zero.
    if (!haveFileEntries) {
        entriesFirst = static_cast<uint32_t>(next);
        entriesEnd = static_cast<uint32_t>(next);
    }
    dataStart = static_cast<uint32_t>(next);
    SFsiNode* generated = tree->generatedNode;
    SFsiNode* trailing = tree->trailingNode;
    // Files take consecutive data sectors in ordinal order; folders only record the current
    // position and take no data sectors here.
    for (SFsiNode* node : layout->nodes) {
        // Checked before each node so the casts below stay in range; a run past the limit after
        // the last node is caught by the final check.
        if (next > 0xFFFFFFFFull) {
            *errorText = node->SourcePath();
            return kFsImageTooLarge;
        }
        // The generated and trailing files only mark where they fall in the order; their data is
        // placed after all other files.
        if (node == generated) {
            layout->generatedSlot = static_cast<uint32_t>(next);
            continue;
        }
        if (node == trailing) {
            layout->trailingSlot = static_cast<uint32_t>(next);
            continue;
        }
        node->dataSector = static_cast<uint32_t>(next);
        if (!node->isDirectory) {
            next += FsiBlocks(node->size);
        }
    }
    if (generated != nullptr && next <= 0xFFFFFFFFull) {
        generated->dataSector = static_cast<uint32_t>(next);
        next += FsiBlocks(generated->size);
    }
    if (trailing != nullptr && next <= 0xFFFFFFFFull) {
        trailing->dataSector = static_cast<uint32_t>(next);
        next += FsiBlocks(trailing->size);
    }
    // Clamped so the cast stays valid; an oversized image still fails below.
    dataEnd = static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFFull));
    for (const auto& writer : writers) {
        next += writer->TailSectors();
    }
    if (next > 0xFFFFFFFFull) {
        *errorText = std::to_string(next) + " sectors";
        return kFsImageTooLarge;
    }
    // Includes every writer's tail sectors.
    totalSectors = static_cast<uint32_t>(next);
    return kFsImageOk;
}

void CFsiLayoutPass::KeepReadBackName(EReadBack names, const SFsiNode* node,
                                      const std::u16string& name)
{
    // Only names from the tree chosen for read-back are kept, and only when a generated file will
    // list them.
    if (names != readBack || tree->generatedNode == nullptr) {
        return;
    }
    if (readBackNames.size() < layout->nodes.size()) {
        readBackNames.resize(layout->nodes.size());
    }
    // Indexed by ordinal; the UTF-16 name is stored as UTF-8.
    std::string& out = readBackNames[node->ordinal];
    out.clear();
    FsiAppendUtf16AsUtf8(out, name);
}

void CFsiLayoutPass::PlanGenerated()
{
    SFsiNode* generated = tree->generatedNode;
    if (generated == nullptr) {
        return;
    }
    std::vector<SFsiFileInfo> files;
    // A node left out of the list keeps 0 here.
    layout->passIndex.assign(layout->nodes.size(), 0);
    std::vector<const SFsiNode*> chain;
    for (const SFsiNode* node : layout->nodes) {
        // The trailing file is made from the list's own sectors: it cannot be in it.
        if (node->isDirectory || node == generated || node == tree->trailingNode) {
            continue;
        }
        chain.clear();
        // Walks up to the root but leaves the root out, so for a/b.txt the chain is [b.txt, a] and
        // the path built below reads "a/b.txt".
        for (const SFsiNode* at = node; at->parent != nullptr; at = at->parent) {
            chain.push_back(at);
        }
        SFsiFileInfo info;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!info.discPath.empty()) {
                info.discPath += '/';
            }
            // A name a writer kept wins; otherwise the name is derived the way the read-back tree
            // would show it.
            if ((*it)->ordinal < readBackNames.size() && !readBackNames[(*it)->ordinal].empty()) {
                info.discPath += readBackNames[(*it)->ordinal];
                continue;
            }
            if (readBack == EReadBack::kBytes) {
                info.discPath.append((*it)->name);
                continue;
            }
            const std::u32string name = FsiDecodeName((*it)->name);
            if (readBack == EReadBack::kUdf) {
                for (const char32_t c : name) {
                    FsiAppendUtf8(info.discPath, c);
                }
                continue;
            }
            // The Joliet case passes the decoded name through FsiJolietChars, then writes the
            // UTF-16 result as UTF-8.
            FsiAppendUtf16AsUtf8(info.discPath, FsiJolietChars(name));
        }
        info.size = node->size;
        layout->passIndex[node->ordinal] = static_cast<uint32_t>(files.size());
        files.push_back(std::move(info));
    }
    generated->size = tree->generated->Plan(files);
}

// Replaces any earlier scratch buffer with count zeroed sectors that stand for the image from
// sector first onward.
uint8_t* CFsiLayoutPass::Begin(uint32_t first, uint64_t count)
{
    scratchFirst = first;
    scratch.assign(static_cast<size_t>(count) * kSector, 0);
    return scratch.data();
}

void CFsiLayoutPass::Commit(uint8_t dots, uint32_t dirIndex)
{
    const size_t sectors = scratch.size() / kSector;
    for (size_t i = 0; i < sectors; ++i) {
        const uint8_t* sector = scratch.data() + i * kSector;
        size_t used = kSector;
        // Trailing zero bytes are not stored; the sector's ref keeps only the used length.
        while (used > 0 && sector[used - 1] == 0) {
            --used;
        }
        size_t skip = 0;
        SFsiSectorRef& ref = layout->sectorRefs[RefIndex(scratchFirst + static_cast<uint32_t>(i))];
        // A folder's first sector leaves its dot records out of the stored bytes: they are written
        // again into a throwaway buffer to learn their length, and the ref keeps dots and dirIndex
        // so they can be rebuilt.
        if (i == 0 && dots != kFsiDotsNone) {
            uint8_t again[kSector] = {};
            skip = FsiWriteDotRecords(*layout, dots, dirIndex, again);
            ref.dots = dots;
            ref.dirIndex = dirIndex;
            // Keeps used no shorter than the dot records so the stored length cannot go negative,
            // e.g. dots of 68 bytes with data ending at 200 store 132 bytes.
            used = std::max(used, skip);
        }
        ref.offset = layout->compact.size();
        ref.length = used - skip;
        layout->compact.insert(layout->compact.end(), sector + skip, sector + used);
    }
}

void CFsiLayoutPass::AddPieces()
{
    uint64_t position = 0;
    // The first run of stored sectors covers sector 0 up to entriesFirst, or up to dataStart when
    // no file entries were reserved.
    layout->pieces.push_back({position, EFsiPiece::kSectors, 0});
    position += static_cast<uint64_t>(entriesFirst) * kSector;
    if (haveFileEntries) {
        layout->pieces.push_back({position, EFsiPiece::kFileEntries, 0});
        position += static_cast<uint64_t>(layout->nodes.size()) * kSector;
        // Its refs start at index entriesFirst, since sectorRefs skips the file-entry sectors.
        layout->pieces.push_back({position, EFsiPiece::kSectors, entriesFirst});
        position += static_cast<uint64_t>(dataStart - entriesEnd) * kSector;
    }
    if (dataEnd > dataStart) {
        layout->pieces.push_back({position, EFsiPiece::kFileData, 0});
        position += static_cast<uint64_t>(dataEnd - dataStart) * kSector;
    }
    for (const auto& writer : writers) {
        const uint32_t sectors = writer->TailSectors();
        if (sectors == 0) {
            continue;
        }
        // Each writer's tail is written now into its own buffer, referenced by its index in
        // layout->buffers.
        std::vector<uint8_t> tail(static_cast<size_t>(sectors) * kSector, 0);
        writer->WriteTail(tail.data());
        const uint32_t index = static_cast<uint32_t>(layout->buffers.size());
        layout->buffers.push_back(std::move(tail));
        layout->pieces.push_back({position, EFsiPiece::kBuffer, index});
        position += static_cast<uint64_t>(sectors) * kSector;
    }
    layout->size = position;
}

int32_t CFsiLayoutPass::Build(std::shared_ptr<SFsiLayout>* result, std::string* errorText)
{
    layout->tree = tree;
    layout->creationTime = now;
    // A root without a time takes the creation time.
    if (tree->root.modifiedTime == 0) {
        tree->root.modifiedTime = now;
    }
    int32_t code = Number(errorText);
    if (code != kFsImageOk) {
        return code;
    }
    for (const auto& writer : writers) {
        writer->Name();
    }
    // After the names: the generated file lists each file under the name its reader will see.
    PlanGenerated();
    code = Place(errorText);
    if (code != kFsImageOk) {
        return code;
    }

    // One ref for each sector outside the file entries and file data: [0, entriesFirst) and
    // [entriesEnd, dataStart).
    layout->sectorRefs.resize(static_cast<size_t>(entriesFirst) + (dataStart - entriesEnd));
    // The fixed area: the volume descriptors of every file system and what sits among them.
    uint8_t* fixed = Begin(0, fixedEnd);
    for (const auto& writer : writers) {
        writer->WriteFixedArea(fixed);
    }
    Commit();
    for (const auto& writer : writers) {
        writer->WriteMetadata();
    }
    // Swapping with an empty vector frees the scratch memory, which clear would keep.
    std::vector<uint8_t>().swap(scratch);
    layout->compact.shrink_to_fit();
    AddPieces();
    *result = std::move(layout);
    return kFsImageOk;
}
