#pragma once

#include "platform/fsimage/CFsiStream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

// One file or folder of the image being built.
struct SFsiNode
{
    std::string_view name; // exact bytes, UTF-8 as a rule; kept in the tree's name store
    SFsiNode* parent = nullptr;
    std::vector<std::unique_ptr<SFsiNode>> children;
    std::shared_ptr<IFsiFileSource> source; // files added with a source object
    // Added by path: the folder a tree was read from (shared by all its nodes, the names on
    // the way appended), or the file's full path.
    const std::string* sourcePath = nullptr;
    uint64_t size = 0;
    int64_t modifiedTime = 0;
    // Files added by path, as they were when added: read only while both still hold (0: not
    // known), so a file rewritten in place with its size and time kept is not taken.
    int64_t changeTime = 0; // nanoseconds
    uint64_t inode = 0;
    uint32_t ordinal = 0;  // position in the layout's node list
    uint32_t dirIndex = 0; // folders: position in the layout's folder list
    // Files: first sector of the data. Others hold the next file's sector, so the values rise
    // with the ordinal and a sector finds its file by binary search.
    uint32_t dataSector = 0;
    bool isDirectory = false;
    bool sourceIsFullPath = false;
    bool isScanRoot = false; // the folder a tree was read from, under its own name
    bool executable = false; // files: the source had an execute bit (Rock Ridge keeps it)

    // Appends without a name check (a folder listing has unique names).
    void AdoptChild(std::unique_ptr<SFsiNode> child);
    std::string SourcePath() const;
    // Keeps the change time and inode of the file's source as `st` shows them.
    void RecordSource(const struct stat& st);
    // False when `st` shows another file, or this one changed since it was recorded.
    bool SourceUnchanged(const struct stat& st) const;
};

struct SFsiTree
{
    SFsiNode root;
    std::deque<std::string> sourcePaths; // stable storage for SFsiNode::sourcePath
    std::vector<std::unique_ptr<char[]>> nameBlocks;
    size_t nameBlockUsed = 0;
    size_t nameBlockSize = 0;
    int64_t fileCount = 0;
    int64_t directoryCount = 1;
    // Name lookup for the few folders that are searched while large; kept here rather than in
    // every node, which keeps a node small.
    std::unordered_map<const SFsiNode*,
                       std::unique_ptr<std::unordered_map<std::string_view, SFsiNode*>>>
        indexes;
    // The file made from the others while the stream is read, if any; its data comes last.
    SFsiNode* generatedNode = nullptr;
    std::shared_ptr<IFsiGeneratedFile> generated;
    // The file made from every other sector, if any; its data comes after the generated one's.
    SFsiNode* trailingNode = nullptr;
    std::shared_ptr<IFsiTrailingFile> trailing;

    // Copies a name into the store that keeps every node's name; the view stays valid as long
    // as the tree lives.
    std::string_view StoreName(std::string_view name);

    SFsiNode* FindChild(const SFsiNode* folder, std::string_view childName);
    void AppendChild(SFsiNode* folder, std::unique_ptr<SFsiNode> child);
};

// One stretch of the image stream.
enum class EFsiPiece : uint32_t
{
    kBuffer,      // bytes of SFsiLayout::buffers[index]
    kSectors,     // sectors described by SFsiLayout::sectorRefs from `index` on
    kFileEntries, // UDF file entries, one block per node from ordinal `index`
    kFileData,    // the files' data, each zero padded to whole sectors (see dataSector)
};

// A piece ends where the next one starts (the last at the image's end).
struct SFsiPiece
{
    uint64_t start;
    EFsiPiece kind;
    uint32_t index;
};

constexpr uint8_t kFsiDotsNone = 0;
constexpr uint8_t kFsiDotsIso = 1;
constexpr uint8_t kFsiDotsJoliet = 2;
constexpr uint8_t kFsiDotsUdf = 3;

// One metadata sector: its bytes up to the last non-zero one, kept in SFsiLayout::compact. The
// first sector of a folder starts with the records of the folder itself and of its parent,
// which are made again when it is read (`dots` says for which file system).
struct SFsiSectorRef
{
    uint64_t offset : 52;
    uint64_t length : 12;
    uint32_t dirIndex = 0;
    uint8_t dots = kFsiDotsNone;
};

struct SFsiDirInfo
{
    SFsiNode* node;
    uint32_t isoSector = 0;
    uint32_t isoBytes = 0;
    uint32_t jolietSector = 0;
    uint32_t jolietBytes = 0;
    uint32_t udfLbn = 0;
    uint32_t udfBytes = 0;
    uint32_t subDirectories = 0;
};

struct SFsiLayout
{
    std::shared_ptr<SFsiTree> tree;
    std::vector<SFsiNode*> nodes;
    std::vector<SFsiDirInfo> dirs;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> compact;
    std::vector<SFsiSectorRef> sectorRefs;
    std::vector<SFsiPiece> pieces;
    uint64_t size = 0;
    uint32_t partitionStart = 0;
    uint32_t fileEntryLbn = 0; // partition block of the first file entry
    int64_t creationTime = 0;
    // The primary tree carries Rock Ridge; the root's continuation area (its ER) is there.
    bool rockRidge = false;
    uint32_t rockRidgeRootCe = 0;
    // With a generated file: each node's index in the list it was planned from (files only),
    // and the sector its node would hold in ordinal order, which keeps the binary search of
    // the data sorted although its data lies last.
    std::vector<uint32_t> passIndex;
    uint32_t generatedSlot = 0;
    uint32_t trailingSlot = 0; // the same for the trailing file

    // The sector a data search compares `node` by.
    uint32_t DataKey(const SFsiNode* node) const
    {
        return node == tree->generatedNode  ? generatedSlot
               : node == tree->trailingNode ? trailingSlot
                                            : node->dataSector;
    }
};

// `folder` + '/' + `name`, with no second '/' after a folder that ends in one.
std::string FsiJoinPath(std::string_view folder, std::string_view name);
