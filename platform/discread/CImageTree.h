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

// An image reader that reads its whole tree once: listing and looking up come from the tree.
class CImageTreeReader : public IDiscReader
{
public:
    bool ListFiles(std::vector<SDiscFile>& files, std::string& error) override
    {
        (void)error;
        files = tree.Files();
        return true;
    }

    bool ListRootFiles(std::vector<SDiscFile>& files, std::string& error) override
    {
        (void)error;
        files.clear();
        for (const SDiscFile& file : tree.Files()) {
            if (file.path.find('/') == std::string::npos) {
                files.push_back(file);
            }
        }
        return true;
    }

    bool FileSize(const std::string& path, uint64_t& size) override
    {
        size_t handle = 0;
        const SDiscFile* found = tree.Find(path, &handle);
        size = found != nullptr ? found->size : 0;
        return found != nullptr;
    }

protected:
    // The file at `path`; nothing, with `missing` and `error` set, when the disc has none.
    const SDiscFile* FindFile(const std::string& path, size_t* handle, std::string& error,
                              bool& missing) const
    {
        const SDiscFile* found = tree.Find(path, handle);
        missing = found == nullptr;
        if (missing) {
            error = "no such file on the disc";
        }
        return found;
    }

    CImageTree tree;
};
