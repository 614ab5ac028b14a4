#pragma once

#include "spanner/archive/SplitFiles.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/output/WorkFile.h"

#include <memory>
#include <string>
#include <vector>

class ISpannerHost;

// The pieces of one disk as files of their own, so every back end writes them like any file:
// hidden work files in the output folder, holes kept (a sparse source stays sparse), removed
// when this goes and on SIGINT, SIGTERM and SIGHUP.
class CPieceFiles
{
public:
    // Makes every piece of `layout` and points its entry at the piece's file, a whole file from
    // then on. False with `error` when one cannot be made (nothing of it is left then).
    bool Make(const std::string& folder, DiskLayout& layout, std::string& error);
    // Leaves the pieces for a burning project, which is burned after this run.
    void Keep()
    {
        for (const auto& file : files) {
            file->Keep();
        }
    }

private:
    std::vector<std::unique_ptr<CWorkFile>> files;
};

// Copies `length` bytes of `source` from `offset` on into the empty file `target`, leaving
// holes where the source has them. False with `error` when the source is shorter.
bool CopyFileRange(const std::string& source, int64_t offset, int64_t length,
                   const std::string& target, std::string& error);

// The SHA-256 of each split file of `plan` not yet in `hashes`, read whole once. False with
// the reason when one cannot be read as planned (or the host cancelled).
bool HashSplitFiles(ISpannerHost& host, const DiskPlan& plan, WholeHashes& hashes,
                    std::string& error);
