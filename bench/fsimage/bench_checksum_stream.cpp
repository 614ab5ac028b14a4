// The built-in burner's image stream over 2 GB of large files, and over 8,000 small ones, with
// and without the checksum list made as the data passes; prints both rates and the ratio. The
// files are sparse, so the figures measure the stream and the hashing, not the hard drive.
#include "burner/job/CChecksumList.h"
#include "platform/fsimage/CFileSystemImage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct STree
{
    const char* name;
    int files;
    off_t fileBytes; // each
};
constexpr STree kTrees[] = {{"2 GB in 4 files", 4, off_t{512} << 20},
                            {"256 MB in 8,000 files", 8000, off_t{32} << 10}};

double StreamRate(const std::string& folder, bool withChecksums)
{
    CFileSystemImage image;
    image.SetFileSystemsToCreate(kFsiFileSystemUdf);
    image.GetRoot()->AddTree(folder, false);
    if (withChecksums) {
        image.GetRoot()->AddGeneratedFile("Disk_00.sha256", std::make_shared<CChecksumList>());
    }
    std::unique_ptr<CFsiImageStream> stream;
    if (image.CreateResultImage(&stream) != kFsImageOk) {
        std::abort();
    }
    std::vector<uint8_t> buffer(size_t{1} << 20);
    const auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    for (;;) {
        uint32_t got = 0;
        if (stream->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got) != kFsImageOk) {
            std::fprintf(stderr, "%s\n", stream->GetErrorText().c_str());
            std::abort();
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(total) / seconds / 1e6;
}

} // namespace

int main()
{
    for (const STree& tree : kTrees) {
        char pattern[] = "/tmp/checksum-stream-XXXXXX";
        const std::string folder = mkdtemp(pattern);
        for (int i = 0; i < tree.files; ++i) {
            const std::string path = folder + "/f" + std::to_string(i);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, tree.fileBytes) != 0) {
                std::abort();
            }
            close(fd);
        }
        // The better of three runs each, so a busy moment on the machine counts less.
        double plain = 0;
        double hashed = 0;
        for (int run = 0; run < 3; ++run) {
            plain = std::max(plain, StreamRate(folder, false));
            hashed = std::max(hashed, StreamRate(folder, true));
        }
        std::printf("image stream, %s: %.0f MB/s without checksums, %.0f MB/s with: %.2f of "
                    "the rate (target: at least 0.90)\n",
                    tree.name, plain, hashed, hashed / plain);
        for (int i = 0; i < tree.files; ++i) {
            unlink((folder + "/f" + std::to_string(i)).c_str());
        }
        rmdir(folder.c_str());
    }
    return 0;
}
