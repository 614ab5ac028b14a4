/*
 * Keeps the tree's name storage and child lookup, and ties nodes to their source files. Names are
 * copied into blocks of at least 64 KiB that never move, so the string views nodes hold stay
 * valid. Children are searched one by one until a folder has more than 32; its first search then
 * builds a name index, which AppendChild keeps current. Each node records its source's change time
 * and inode, and rebuilds its path from the folder path it shares.
 */
#include "platform/fsimage/FsiTree.h"

#include <algorithm>
#include <cstring>

namespace {

// Folders with more entries than this get a name index when first searched.
constexpr size_t kIndexThreshold = 32;

} // namespace

std::string FsiJoinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    // A slash is added only when missing: "/" and "x" give "/x", and so do "" and "x".
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

std::string_view SFsiTree::StoreName(std::string_view text)
{
    constexpr size_t kBlock = size_t{64} * 1024;
    // When a name does not fit, a new block is started and the old block's unused tail is left
    // empty. A name longer than 64 KiB gets a block of its own size.
    if (nameBlocks.empty() || nameBlockUsed + text.size() > nameBlockSize) {
        nameBlockSize = std::max(kBlock, text.size());
        nameBlocks.push_back(std::make_unique<char[]>(nameBlockSize));
        nameBlockUsed = 0;
    }
    char* stored = nameBlocks.back().get() + nameBlockUsed;
    std::memcpy(stored, text.data(), text.size());
    nameBlockUsed += text.size();
    return std::string_view(stored, text.size());
}

SFsiNode* SFsiTree::FindChild(const SFsiNode* folder, std::string_view childName)
{
    auto found = indexes.find(folder);
    // Folders with 32 entries or fewer never get an index. For duplicate names, both emplace and
    // the linear search return the first child.
    if (found == indexes.end() && folder->children.size() > kIndexThreshold) {
        auto index = std::make_unique<std::unordered_map<std::string_view, SFsiNode*>>();
        for (const auto& child : folder->children) {
            index->emplace(child->name, child.get());
        }
        found = indexes.emplace(folder, std::move(index)).first;
    }
    if (found != indexes.end()) {
        auto it = found->second->find(childName);
        return it == found->second->end() ? nullptr : it->second;
    }
    for (const auto& child : folder->children) {
        if (child->name == childName) {
            return child.get();
        }
    }
    return nullptr;
}

void SFsiTree::AppendChild(SFsiNode* folder, std::unique_ptr<SFsiNode> child)
{
    auto found = indexes.find(folder);
    if (found != indexes.end()) {
        // A folder without an index needs nothing here, since its first search builds the index
        // from children.
        found->second->emplace(child->name, child.get());
    }
    folder->AdoptChild(std::move(child));
}

void SFsiNode::AdoptChild(std::unique_ptr<SFsiNode> child)
{
    child->parent = this;
    children.push_back(std::move(child));
}

void SFsiNode::RecordSource(const struct stat& st)
{
    changeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    inode = static_cast<uint64_t>(st.st_ino);
}

bool SFsiNode::SourceUnchanged(const struct stat& st) const
{
    SFsiNode now;
    now.RecordSource(st);
    // A change time of 0 means nothing was recorded, and such a node counts as unchanged.
    return changeTime == 0 || (now.changeTime == changeTime && now.inode == inode);
}

std::string SFsiNode::SourcePath() const
{
    if (source) {
        return source->GetDescription();
    }
    if (sourcePath == nullptr) {
        return std::string(name);
    }
    if (sourceIsFullPath || isScanRoot) {
        return *sourcePath;
    }
    // Nodes read from one folder share its path; the rest is the chain of names below it.
    std::vector<const SFsiNode*> chain;
    for (const SFsiNode* n = this; !n->isScanRoot;) {
        chain.push_back(n);
        // The walk goes up while the parent holds the same sourcePath pointer. With "/data" shared
        // by a and b, node b gives "/data/a/b".
        if (!n->parent || n->parent->sourcePath != sourcePath) {
            break;
        }
        n = n->parent;
    }
    std::string path = *sourcePath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path = FsiJoinPath(path, (*it)->name);
    }
    return path;
}
