/*
 * Keeps files, their reader handles and a path index in step by position; Find tries the path as
 * given, then its DiscUnicodeForm.
 */
#include "platform/discread/CImageTree.h"

void CImageTree::Add(std::string path, uint64_t size, size_t handle)
{
    // A repeated path keeps its first index.
    byPath.emplace(path, files.size());
    files.push_back({std::move(path), size});
    handles.push_back(handle);
}

const SDiscFile* CImageTree::Find(const std::string& path, size_t* handle) const
{
    auto found = byPath.find(path);
    if (found == byPath.end()) {
        found = byPath.find(DiscUnicodeForm(path));
    }
    if (found == byPath.end()) {
        return nullptr;
    }
    *handle = handles[found->second];
    return &files[found->second];
}
