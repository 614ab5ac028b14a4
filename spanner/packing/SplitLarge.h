#pragma once

#include "spanner/model/DiskPlan.h"
#include "spanner/model/SourceItem.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Files larger than a disk, cut into pieces before packing so that every packing command
// places the pieces like any file; the plan names the pieces' sources once it is made.
class CSplitLarge
{
public:
    // The length of a piece that an empty disk of `diskSize` holds with `reserve` kept for the
    // set's files, and room left for the file system and How_to_restore.txt.
    static int64_t PieceLength(int64_t diskSize, int64_t reserve);

    // Replaces each file longer than `pieceLength` by its pieces, which follow its item as an
    // item of their own. Returns the number of files split.
    size_t Split(std::vector<SourceItem>& sources, int64_t pieceLength);

    // Makes each piece of the plan an entry of its whole file with the piece's offset and
    // length.
    void ResolvePieces(DiskPlan& plan) const;

private:
    struct SPiece
    {
        std::string sourcePath;
        int64_t length = 0;
        int64_t changeTime = 0;
        int64_t modifyTime = 0;
        int64_t offset = 0;
        int64_t pieceLength = 0;
    };
    std::unordered_map<std::string, SPiece> pieces; // by the piece record's path
};
