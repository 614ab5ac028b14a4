#pragma once

#include "platform/common/FolderWalker.h"
#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiTree.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Reads a local folder into a detached subtree, so that a failure adds nothing. The first
// failure ends the walk; entries no disc can hold are listed and passed over.
class CFsiTreeScanner : public IFolderVisitor
{
public:
    CFsiTreeScanner(SFsiTree* owner, const std::atomic<bool>* cancel,
                    std::vector<std::string>* skipped, SFsiNode* base, const std::string* root)
        : tree(owner), cancelFlag(cancel), skippedItems(skipped), sourceRoot(root), into{base}
    {
    }

    // Reads the folder open at `fd` (taken over) whose path is `path` into the base node; a
    // builder result code, with `errorPath` naming what failed.
    int32_t Scan(int fd, const std::string& path);

    bool Stopped() override;
    EWalkNext OnEntry(const SWalkEntry& entry) override;
    bool OnFolderEnd(const SFolderEnd& end) override;

    int32_t result = kFsImageOk;
    std::string errorPath;
    int64_t files = 0;
    int64_t directories = 0;

private:
    EWalkNext TakeFile(const SWalkEntry& entry);

    SFsiTree* tree;
    const std::atomic<bool>* cancelFlag;
    std::vector<std::string>* skippedItems;
    const std::string* sourceRoot;
    std::vector<SFsiNode*> into; // the folders being read, innermost last
};
