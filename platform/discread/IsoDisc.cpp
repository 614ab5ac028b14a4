/*
 * Reads ISO 9660 images through libisofs. OpenIsoDisc checks the folder records for loops, imports
 * the tree, names the tree type found, and Load copies the imported tree into the CImageTree,
 * recording each file's extents in the image and its modification time under the same handle. File
 * data is then read by CIsoFile straight from the image descriptor at those offsets, not through
 * the library. CIsoDisc owns and closes the descriptor; its readers use pread only, so they share
 * no file position.
 */
#include "platform/common/ProgramPath.h"
#include "platform/discread/CImageTree.h"
#include "platform/discread/DiscReader.h"
#include "platform/discread/IsoFolderCheck.h"

#include <libisofs/libisofs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte offset of a section is its block number times this: block 20 starts at 40960.
constexpr uint64_t kBlockBytes = 2048;

struct SExtent
{
    uint64_t offset; // in the image
    uint64_t bytes;
};

// Reads a file's extents straight from the image, in the caller's block size: the library
// gives the layout, and large reads keep up with the hash.
class CIsoFile : public IDiscFileReader
{
public:
    CIsoFile(int imageFd, std::vector<SExtent> fileExtents)
        : fd(imageFd), extents(std::move(fileExtents))
    {
    }

    // Reads extents in order, keeping `extent` and `within` between calls. With extents of 3000
    // and 1000 bytes and 4096 asked, it returns 3000 then 1000 for 4000 in all, and the next call
    // returns 0.
    bool Read(uint8_t* buffer, size_t bytes, size_t& got, std::string& error) override
    {
        got = 0;
        while (got < bytes && extent < extents.size()) {
            const SExtent& here = extents[extent];
            if (within == here.bytes) {
                ++extent, within = 0;
                continue;
            }
            // Capped to both the room left in `buffer` and the bytes left in this extent.
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(bytes - got, here.bytes - within));
            const ssize_t count =
                pread(fd, buffer + got, want, static_cast<off_t>(here.offset + within));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            // A zero count means the image ends before the extent does.
            if (count <= 0) {
                error = count < 0 ? std::strerror(errno) : "the image ends inside the file";
                return false;
            }
            got += static_cast<size_t>(count);
            within += static_cast<uint64_t>(count);
        }
        return true;
    }

private:
    int fd;
    std::vector<SExtent> extents;
    size_t extent = 0;
    uint64_t within = 0;
};

void InitLibrary()
{
    // call_once keeps concurrent openings from setting the library up twice.
    static std::once_flag once;
    std::call_once(once, [] {
        // Names are taken as the disc holds them (UTF-8), whatever the locale; the library
        // prints nothing of its own.
        iso_init_with_flag(1);
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                                const_cast<char*>("mavrel"));
    });
}

class CIsoDisc : public CImageTreeReader
{
public:
    CIsoDisc(int imageFd, std::string treeKind, bool imageFile)
        : fd(imageFd), kind(std::move(treeKind)), parallel(imageFile)
    {
    }
    ~CIsoDisc() override { close(fd); }
    CIsoDisc(const CIsoDisc&) = delete;
    CIsoDisc& operator=(const CIsoDisc&) = delete;

    std::string GetKind() const override { return kind; }
    // The tree is only looked up once loaded, and files read at their own offsets.
    bool ReadsInParallel() const override { return parallel; }

    // The root's prefix is empty, so paths carry no leading '/'.
    void Load(IsoDir* root) { AddFolder(root, std::string()); }

    std::unique_ptr<IDiscFileReader> Open(const std::string& path, std::string& error,
                                          bool& missing) override
    {
        size_t handle = 0;
        if (FindFile(path, &handle, error, missing) == nullptr) {
            return nullptr;
        }
        // Each reader gets its own copy of the file's extent list and shares the image descriptor.
        return std::make_unique<CIsoFile>(fd, extents[handle]);
    }

    bool FileTime(const std::string& path, int64_t& seconds, uint32_t& nanoseconds) override
    {
        size_t handle = 0;
        if (tree.Find(path, &handle) == nullptr) {
            return false;
        }
        // Only whole seconds are recorded, so nanoseconds are 0.
        seconds = times[handle];
        nanoseconds = 0;
        return true;
    }

private:
    // As deep as the image nests: its folders were checked for loops before the import.
    void AddFolder(IsoDir* dir, const std::string& prefix)
    {
        IsoDirIter* iter = nullptr;
        // A folder that cannot be iterated adds nothing.
        if (iso_dir_get_children(dir, &iter) < 0) {
            return;
        }
        IsoNode* node = nullptr;
        while (iso_dir_iter_next(iter, &node) == 1) {
            const char* rawName = iso_node_get_name(node);
            const std::string name = rawName ? rawName : "";
            // A name that is empty or holds '/' would make the joined path ambiguous, so it is
            // skipped.
            if (name.empty() || name.find('/') != std::string::npos) {
                continue;
            }
            const IsoNodeType type = iso_node_get_type(node);
            // Only folders and files are taken; links and special nodes are left out.
            if (type == LIBISO_DIR) {
                AddFolder(reinterpret_cast<IsoDir*>(node), prefix + name + "/");
            } else if (type == LIBISO_FILE) {
                AddFile(reinterpret_cast<IsoFile*>(node), prefix + name);
            }
        }
        iso_dir_iter_free(iter);
    }

    void AddFile(IsoFile* file, std::string path)
    {
        int count = 0;
        iso_file_section* sections = nullptr;
        std::vector<SExtent> fileExtents;
        // A file whose sections cannot be had gets no extents and reads as empty.
        if (iso_file_get_old_image_sections(file, &count, &sections, 0) == 1) {
            for (int i = 0; i < count; ++i) {
                fileExtents.push_back({sections[i].block * kBlockBytes, sections[i].size});
            }
        }
        // Freed whether or not the call succeeded; free of a null pointer does nothing.
        std::free(sections);
        const off_t size = iso_file_get_size(file);
        // The handle is the index `extents` is about to take, keeping tree, extents and times in
        // step; a negative size counts as 0.
        tree.Add(std::move(path), size > 0 ? static_cast<uint64_t>(size) : 0, extents.size());
        extents.push_back(std::move(fileExtents));
        times.push_back(iso_node_get_mtime(reinterpret_cast<IsoNode*>(file)));
    }

    int fd;
    std::string kind;
    bool parallel;
    std::vector<std::vector<SExtent>> extents;
    std::vector<time_t> times; // by the same handle as `extents`
};

// Owns what the import needs and lets go of it on every way out.
struct SImport
{
    IsoDataSource* source = nullptr;
    IsoReadOpts* options = nullptr;
    IsoImage* image = nullptr;
    IsoReadImageFeatures* features = nullptr;
    // Released in the reverse order of creation.
    ~SImport()
    {
        if (features) {
            iso_read_image_features_destroy(features);
        }
        if (image) {
            iso_image_unref(image);
        }
        if (options) {
            iso_read_opts_free(options);
        }
        if (source) {
            iso_data_source_unref(source);
        }
    }
};

std::string LibraryText(int code)
{
    const char* text = iso_error_to_msg(code);
    // A code without a message gets the general text.
    return text ? text : "not an ISO 9660 image";
}

} // namespace

std::unique_ptr<IDiscReader> OpenIsoDisc(const std::string& path, std::string& error)
{
    InitLibrary();
    const std::string absolute = AbsolutePath(path);
    // The image is opened twice: this descriptor serves the loop check and the file reads, and the
    // library's data source opens it again by path.
    const int fd = open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // The library follows folder records as they stand: a loop would recurse without end.
    if (std::string damage; !CheckIsoFolders(fd, damage)) {
        // Each failure before the CIsoDisc exists closes the descriptor here.
        close(fd);
        error = kDamagedImage + damage;
        return nullptr;
    }
    SImport import;
    int result = iso_data_source_new_from_file(absolute.c_str(), &import.source);
    // Each step runs only after the previous succeeded, so `result` carries the first failure;
    // SImport frees whatever was created.
    if (result >= 0) {
        result = iso_read_opts_new(&import.options, 0);
    }
    if (result >= 0) {
        // Rock Ridge keeps names byte for byte; without it Joliet's Unicode names, then the
        // plain tree with its ";1" taken off.
        iso_read_opts_set_input_charset(import.options, "UTF-8");
        iso_read_opts_set_ecma119_map(import.options, 1);
        iso_read_opts_set_joliet_map(import.options, 1);
        result = iso_image_new("", &import.image);
    }
    if (result >= 0) {
        result = iso_image_import(import.image, import.source, import.options, &import.features);
    }
    if (result < 0) {
        close(fd);
        error = LibraryText(result);
        return nullptr;
    }
    // Rock Ridge is named before Joliet when both are present.
    std::string kind = "ISO 9660 image";
    if (iso_read_image_features_has_rockridge(import.features)) {
        kind += " (Rock Ridge)";
    } else if (iso_read_image_features_has_joliet(import.features)) {
        kind += " (Joliet)";
    }
    struct stat info
    {
    };
    // Only a regular image file reads in parallel; a drive is read by one thread.
    const bool imageFile = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    auto disc = std::make_unique<CIsoDisc>(fd, std::move(kind), imageFile);
    // Load copies everything it needs out of the library's nodes, so SImport may release the image
    // when this returns.
    disc->Load(iso_image_get_root(import.image));
    return disc;
}
