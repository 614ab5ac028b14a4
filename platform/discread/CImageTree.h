#pragma once

#include "platform/discread/DiscReader.h"

#include <string>
#include <unordered_map>
#include <vector>

// The files of an image's tree, found by path; `handle` is the reader's own key for a file.
class CImageTree
{
public:
    void Add(std::string path, uint64_t size, size_t handle);
    // The file at `path`, as given or in its Unicode form; nothing when there is none.
    const SDiscFile* Find(const std::string& path, size_t* handle) const;
    const std::vector<SDiscFile>& Files() const { return files; }

private:
    std::vector<SDiscFile> files;
    std::vector<size_t> handles;
    std::unordered_map<std::string, size_t> byPath;
};
