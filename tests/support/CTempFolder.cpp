/*
 * Makes a uniquely named temp folder, fills it on request with files and folders, and lists its
 * top level; on destruction it restores owner permissions throughout, then removes the whole tree.
 */
#include "tests/support/CTempFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// Gives the owner back every folder a test locked, so that all of it can be removed.
void Unlock(const fs::path& folder)
{
    std::error_code ignored;
    // Owner rights go back before recursing, since a folder without read or execute cannot be
    // listed or emptied; errors are ignored so cleanup gets as far as it can.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
        // Links to folders are not followed, so nothing outside the tree is changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            Unlock(it->path());
        }
    }
}

} // namespace

CTempFolder::CTempFolder()
{
    std::error_code ignored;
    std::string pattern = (fs::temp_directory_path(ignored) / "test-folder-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern then holds the name it created.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temp folder from " + pattern);
    }
    path = pattern;
}

CTempFolder::~CTempFolder()
{
    std::error_code ignored;
    Unlock(path);
    fs::remove_all(path, ignored);
}

std::string CTempFolder::File(const std::string& relative, int64_t length) const
{
    const fs::path full = fs::path(path) / relative;
    fs::create_directories(full.parent_path());
    // Truncating first means an existing file also ends up exactly length bytes, extended by
    // resize_file rather than written.
    std::ofstream(full, std::ios::binary).close();
    fs::resize_file(full, static_cast<uintmax_t>(length));
    return full.string();
}

std::string CTempFolder::Folder(const std::string& relative) const
{
    const fs::path full = fs::path(path) / relative;
    fs::create_directories(full);
    return full.string();
}

std::vector<std::string> CTempFolder::Names() const
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (fs::directory_iterator it(path, ignored), end; it != end; it.increment(ignored)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
