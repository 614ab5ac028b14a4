#include "platform/discread/CImageTree.h"
#include "platform/discread/DiscReader.h"

#include <udfread/blockinput.h>
#include <udfread/udfread.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

namespace {

// The library reads the image through this, so that the walk learns which file entry (ICB) a
// folder it opens has: the first block read while opening it. A folder met twice is a loop
// (or a folder linked twice) that would make the walk endless.
struct SWatchedInput
{
    udfread_block_input input; // first: the library hands this back to the callbacks
    int fd = -1;
    int64_t firstRead = -1;

    static SWatchedInput* Of(udfread_block_input* base)
    {
        return reinterpret_cast<SWatchedInput*>(base);
    }
    static int Read(udfread_block_input* base, uint32_t lba, void* buffer, uint32_t blocks, int)
    {
        SWatchedInput* self = Of(base);
        if (self->firstRead < 0) {
            self->firstRead = lba;
        }
        const size_t bytes = size_t{blocks} * 2048;
        size_t got = 0;
        while (got < bytes) {
            const ssize_t count = pread(self->fd, static_cast<char*>(buffer) + got, bytes - got,
                                        static_cast<off_t>(lba) * 2048 + static_cast<off_t>(got));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            got += static_cast<size_t>(count);
        }
        return static_cast<int>(got / 2048);
    }
    static uint32_t Size(udfread_block_input* base)
    {
        const off_t end = lseek(Of(base)->fd, 0, SEEK_END);
        return end > 0 ? static_cast<uint32_t>(end / 2048) : 0;
    }
    static int Close(udfread_block_input*) { return 0; } // the disc closes the file
};

// The library turns each UTF-16 unit into UTF-8 on its own, so a character outside the Basic
// Multilingual Plane comes as its two surrogates of three bytes each; joined here into the
// one four-byte character the writer was given. A lone surrogate is left as it came.
std::string JoinSurrogates(const std::string& name)
{
    const auto unitAt = [&name](size_t i, unsigned low, unsigned high) -> int {
        if (i + 3 > name.size() || static_cast<unsigned char>(name[i]) != 0xED) {
            return -1;
        }
        const auto second = static_cast<unsigned char>(name[i + 1]);
        const auto third = static_cast<unsigned char>(name[i + 2]);
        if (second < low || second > high || (third & 0xC0) != 0x80) {
            return -1;
        }
        return ((second & 0x0F) << 6) | (third & 0x3F);
    };
    std::string joined;
    joined.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const int high = unitAt(i, 0xA0, 0xAF);
        const int low = high < 0 ? -1 : unitAt(i + 3, 0xB0, 0xBF);
        if (low < 0) {
            joined += name[i++];
            continue;
        }
        const uint32_t value = 0x10000 + ((static_cast<uint32_t>(high) & 0x3FF) << 10) +
                               (static_cast<uint32_t>(low) & 0x3FF);
        joined += static_cast<char>(0xF0 | (value >> 18));
        joined += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        joined += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        joined += static_cast<char>(0x80 | (value & 0x3F));
        i += 6;
    }
    return joined;
}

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
    CUdfDisc(udfread* openVolume, std::unique_ptr<SWatchedInput> imageInput)
        : udf(openVolume), input(std::move(imageInput))
    {
    }
    ~CUdfDisc() override
    {
        udfread_close(udf);
        close(input->fd);
    }
    CUdfDisc(const CUdfDisc&) = delete;
    CUdfDisc& operator=(const CUdfDisc&) = delete;

    std::string GetKind() const override { return "UDF image"; }

    // Reads the whole tree once; false with the reason when the root cannot be read or a
    // folder is met twice.
    bool Load(std::string& error)
    {
        UDFDIR* root = udfread_opendir(udf, "/");
        if (!root) {
            error = "the UDF root folder cannot be read";
            return false;
        }
        return AddTree(root, error);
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
        UDFFILE* file = OpenByNames(libraryPaths[handle]);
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

    struct SOpenFolder
    {
        UDFDIR* dir;
        std::string prefix;
        std::string libraryPrefix; // as the library names it, to open it again
    };

    // Depth first without recursion: the writers nest folders as deep as a path goes.
    bool AddTree(UDFDIR* root, std::string& error)
    {
        std::vector<SOpenFolder> open{{root, std::string(), std::string()}};
        std::unordered_map<int64_t, std::string> met; // by file entry, where first met
        bool damaged = false;
        while (!open.empty() && !damaged) {
            SOpenFolder& here = open.back();
            udfread_dirent entry{};
            if (!udfread_readdir(here.dir, &entry)) {
                udfread_closedir(here.dir);
                open.pop_back();
                continue;
            }
            const std::string name = entry.d_name ? entry.d_name : "";
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos) {
                continue;
            }
            if (entry.d_type == UDF_DT_DIR) {
                input->firstRead = -1;
                if (UDFDIR* child = udfread_opendir_at(here.dir, name.c_str())) {
                    std::string prefix = here.prefix + JoinSurrogates(name) + "/";
                    std::string libraryPrefix = here.libraryPrefix + name + "/";
                    open.push_back({child, std::move(prefix), std::move(libraryPrefix)});
                    const auto [first, isNew] = met.emplace(input->firstRead, open.back().prefix);
                    if (input->firstRead < 0 || !isNew) {
                        error = kDamagedImage + std::string("the UDF folder ") +
                                open.back().prefix + " is met twice";
                        error += input->firstRead < 0
                                     ? std::string(" (its folders loop)")
                                     : " (as " + first->second + "): its folders loop";
                        damaged = true;
                    }
                }
            } else if (entry.d_type == UDF_DT_REG) {
                if (UDFFILE* file = udfread_file_openat(here.dir, name.c_str())) {
                    const int64_t size = udfread_file_size(file);
                    udfread_file_close(file);
                    tree.Add(here.prefix + JoinSurrogates(name),
                             size > 0 ? static_cast<uint64_t>(size) : 0, libraryPaths.size());
                    libraryPaths.push_back(here.libraryPrefix + name);
                }
            }
        }
        for (SOpenFolder& left : open) {
            udfread_closedir(left.dir);
        }
        return !damaged;
    }

    udfread* udf;
    std::unique_ptr<SWatchedInput> input;
    std::vector<std::string> libraryPaths; // by the tree's handle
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
    auto input = std::make_unique<SWatchedInput>();
    input->input.read = &SWatchedInput::Read;
    input->input.size = &SWatchedInput::Size;
    input->input.close = &SWatchedInput::Close;
    input->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input->fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    udfread* udf = udfread_init();
    if (!udf) {
        close(input->fd);
        error = "out of memory";
        return nullptr;
    }
    if (udfread_open_input(udf, &input->input) < 0) {
        udfread_close(udf);
        close(input->fd);
        error = "no UDF file system";
        return nullptr;
    }
    auto disc = std::make_unique<CUdfDisc>(udf, std::move(input));
    if (!disc->Load(error)) {
        return nullptr;
    }
    return disc;
}
