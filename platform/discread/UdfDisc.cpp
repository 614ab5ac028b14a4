#include "platform/discread/CImageTree.h"
#include "platform/discread/DiscReader.h"

#include <udfread/udfread.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

class CUdfFile : public IDiscFileReader
{
public:
    explicit CUdfFile(UDFFILE* openFile) : file(openFile) {}
    ~CUdfFile() override { udfread_file_close(file); }
    CUdfFile(const CUdfFile&) = delete;
    CUdfFile& operator=(const CUdfFile&) = delete;

    bool Read(uint8_t* buffer, size_t bytes, size_t& got, std::string& error) override
    {
        const ssize_t count = udfread_file_read(file, buffer, bytes);
        if (count < 0) {
            error = "the UDF file's data cannot be read";
            return false;
        }
        got = static_cast<size_t>(count);
        return true;
    }

private:
    UDFFILE* file;
};

class CUdfDisc : public CImageTreeReader
{
public:
    explicit CUdfDisc(udfread* openVolume) : udf(openVolume) {}
    ~CUdfDisc() override { udfread_close(udf); }
    CUdfDisc(const CUdfDisc&) = delete;
    CUdfDisc& operator=(const CUdfDisc&) = delete;

    std::string GetKind() const override { return "UDF image"; }

    // Reads the whole tree once; false when the root cannot be read.
    bool Load()
    {
        UDFDIR* root = udfread_opendir(udf, "/");
        if (!root) {
            return false;
        }
        AddFolder(root, std::string(), 0);
        udfread_closedir(root);
        return true;
    }

    std::unique_ptr<IDiscFileReader> Open(const std::string& path, std::string& error,
                                          bool& missing) override
    {
        size_t handle = 0;
        const SDiscFile* found = FindFile(path, &handle, error, missing);
        if (found == nullptr) {
            return nullptr;
        }
        // Walked name by name: the library's own path lookup takes a backslash for a separator.
        UDFFILE* file = OpenByNames(found->path);
        if (!file) {
            error = "the UDF file entry cannot be read";
            return nullptr;
        }
        return std::make_unique<CUdfFile>(file);
    }

private:
    UDFFILE* OpenByNames(const std::string& path)
    {
        UDFDIR* dir = udfread_opendir(udf, "/");
        size_t start = 0;
        while (dir) {
            const size_t slash = path.find('/', start);
            const std::string name = path.substr(start, slash - start);
            if (slash == std::string::npos) {
                UDFFILE* file = udfread_file_openat(dir, name.c_str());
                udfread_closedir(dir);
                return file;
            }
            UDFDIR* next = udfread_opendir_at(dir, name.c_str());
            udfread_closedir(dir);
            dir = next;
            start = slash + 1;
        }
        return nullptr;
    }

    // A damaged image could nest folders without end; no disc we make goes near this.
    static constexpr int kMaxDepth = 256;

    void AddFolder(UDFDIR* dir, const std::string& prefix, int depth)
    {
        udfread_dirent entry{};
        while (udfread_readdir(dir, &entry)) {
            const std::string name = entry.d_name ? entry.d_name : "";
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos) {
                continue;
            }
            if (entry.d_type == UDF_DT_DIR && depth < kMaxDepth) {
                if (UDFDIR* child = udfread_opendir_at(dir, name.c_str())) {
                    AddFolder(child, prefix + name + "/", depth + 1);
                    udfread_closedir(child);
                }
            } else if (entry.d_type == UDF_DT_REG) {
                if (UDFFILE* file = udfread_file_openat(dir, name.c_str())) {
                    const int64_t size = udfread_file_size(file);
                    udfread_file_close(file);
                    tree.Add(prefix + name, size > 0 ? static_cast<uint64_t>(size) : 0, 0);
                }
            }
        }
    }

    udfread* udf;
};

// Looks for a UDF descriptor (NSR02 or NSR03) in the volume recognition sequence that
// starts at sector 16, so that an image without UDF is told apart before the library, which
// would print its complaint, sees it.
bool HasUdfDescriptor(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    constexpr off_t kSector = 2048;
    constexpr int kFirst = 16;
    constexpr int kMaxDescriptors = 64;
    bool found = false;
    char descriptor[8];
    for (int sector = kFirst; sector < kFirst + kMaxDescriptors && !found; ++sector) {
        if (pread(fd, descriptor, sizeof descriptor, sector * kSector) !=
            static_cast<ssize_t>(sizeof descriptor)) {
            break;
        }
        const std::string_view id(descriptor + 1, 5);
        if (id == "NSR02" || id == "NSR03") {
            found = true;
        } else if (id != "CD001" && id != "BEA01" && id != "TEA01" && id != "BOOT2" &&
                   id != "CDW02") {
            break;
        }
    }
    close(fd);
    return found;
}

} // namespace

std::unique_ptr<IDiscReader> OpenUdfDisc(const std::string& path, std::string& error)
{
    if (!HasUdfDescriptor(path)) {
        error = "no UDF file system";
        return nullptr;
    }
    udfread* udf = udfread_init();
    if (!udf) {
        error = "out of memory";
        return nullptr;
    }
    if (udfread_open(udf, path.c_str()) < 0) {
        udfread_close(udf);
        error = "no UDF file system";
        return nullptr;
    }
    auto disc = std::make_unique<CUdfDisc>(udf);
    if (!disc->Load()) {
        error = "the UDF root folder cannot be read";
        return nullptr;
    }
    return disc;
}
