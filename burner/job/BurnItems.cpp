#include "burner/job/BurnItems.h"

#include <dirent.h>
#include <sys/stat.h>

std::atomic<uint64_t> itemAllowanceBytes{128};

uint64_t CFileObject::GetSize() const
{
    struct stat info;
    if (stat(sourcePath.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || info.st_size <= 0) {
        return 0;
    }
    const auto length = static_cast<uint64_t>(info.st_size);
    return (length / kSectorBytes + 1) * kSectorBytes + itemAllowanceBytes.load();
}

uint64_t CChecksumObject::GetSize() const
{
    return (bytes / kSectorBytes + 1) * kSectorBytes + itemAllowanceBytes.load();
}

std::shared_ptr<CFsiLocalFile> CFileObject::GetStream()
{
    if (!stream) {
        stream = CFsiLocalFile::Open(sourcePath);
    }
    return stream;
}

CDirObject::CDirObject(std::string source) : CBaseObject(std::move(source))
{
    std::vector<SFolderId> ancestors;
    Scan(ancestors);
}

CDirObject::CDirObject(std::string source, std::vector<SFolderId>& ancestors)
    : CBaseObject(std::move(source))
{
    Scan(ancestors);
}

CDirObject::~CDirObject()
{
    subFolders.clear();
    files.clear();
}

void CDirObject::Scan(std::vector<SFolderId>& ancestors)
{
    struct stat self;
    DIR* folder = opendir(sourcePath.c_str());
    if (!folder) {
        return;
    }
    const bool known = fstat(dirfd(folder), &self) == 0;
    if (known) {
        ancestors.push_back({self.st_dev, self.st_ino});
    }
    const std::string prefix =
        sourcePath.empty() || sourcePath.back() == '/' ? sourcePath : sourcePath + "/";
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = prefix + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            files.push_back(std::make_unique<CFileObject>(std::move(path)));
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // A link to a folder could lead back up the tree: it is not followed.
            struct stat target;
            if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
                continue;
            }
            files.push_back(std::make_unique<CFileObject>(std::move(path)));
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            files.push_back(std::make_unique<CFileObject>(std::move(path)));
            continue;
        }
        bool seen = false;
        for (const SFolderId& ancestor : ancestors) {
            seen = seen || (ancestor.device == info.st_dev && ancestor.inode == info.st_ino);
        }
        if (!seen) {
            subFolders.push_back(std::unique_ptr<CDirObject>(new CDirObject(path, ancestors)));
        }
    }
    closedir(folder);
    if (known) {
        ancestors.pop_back();
    }
}

uint64_t CDirObject::GetSize() const
{
    uint64_t size = 0;
    for (const auto& folder : subFolders) {
        size += folder->GetSize();
    }
    for (const auto& file : files) {
        size += file->GetSize();
    }
    return size;
}
