/*
 * Computes SHA-256 digests through libcrypto and hashes local files with them. CSha256 holds one
 * digest context and one fetched algorithm and is reused, since FinishHex ends a digest and starts
 * the next. CFileHasher's Hash reads a file block by block into its own CSha256. It succeeds only
 * when the file is still a regular file and holds exactly the expected length.
 */
#include "platform/common/CSha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

struct CSha256::SContext
{
    EVP_MD_CTX* md = nullptr;
    // Fetched once: looking the algorithm up at every start costs more than a small file's hash.
    EVP_MD* algorithm = nullptr;
};

// A constructor that throws gets no destructor call, so both handles are freed here before
// bad_alloc is thrown.
CSha256::CSha256() : context(std::make_unique<SContext>())
{
    context->md = EVP_MD_CTX_new();
    context->algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (context->md == nullptr || context->algorithm == nullptr) {
        EVP_MD_CTX_free(context->md);
        EVP_MD_free(context->algorithm);
        throw std::bad_alloc();
    }
    Reset();
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(context->md);
    EVP_MD_free(context->algorithm);
}

void CSha256::Reset()
{
    EVP_DigestInit_ex(context->md, context->algorithm, nullptr);
}

void CSha256::Update(const void* data, size_t bytes)
{
    EVP_DigestUpdate(context->md, data, bytes);
}

std::string CSha256::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context->md, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size_t{length} * 2);
    // Each byte gives two digits, high nibble first: 0xa7 gives "a7", and SHA-256's 32 bytes give
    // 64 digits.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    // Leaves the object ready for the next digest without a separate Reset.
    Reset();
    return hex;
}

CFileHasher::CFileHasher() : buffer(new uint8_t[kBlockBytes]) {}

SFileHash HashLocalFile(const std::string& path, uint64_t expectedLength,
                        const std::atomic<bool>* cancel,
                        const std::function<void(uint64_t bytesRead)>& progress)
{
    CFileHasher hasher;
    return hasher.Hash(path, expectedLength, cancel, progress);
}

SFileHash CFileHasher::Hash(const std::string& path, uint64_t expectedLength,
                            const std::atomic<bool>* cancel,
                            const std::function<void(uint64_t bytesRead)>& progress)
{
    SFileHash result;
    // Non-blocking, so a pipe put in the file's place fails instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.error = errno == ENOENT ? "it no longer exists" : std::strerror(errno);
        return result;
    }
    struct stat info = {};
    // Checked on the open descriptor, so the file that is read is the one that was checked, not
    // one swapped in since.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        result.error = "it is no longer a regular file";
        return result;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A Hash that failed earlier can leave a half-fed digest; this starts from nothing.
    sha.Reset();
    uint64_t done = 0;
    for (;;) {
        if (cancel != nullptr && cancel->load()) {
            close(fd);
            result.error = "cancelled";
            return result;
        }
        const ssize_t got = read(fd, buffer.get(), kBlockBytes);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The message is taken before close, which could change errno.
            result.error = std::strerror(errno);
            close(fd);
            return result;
        }
        if (got == 0) {
            break;
        }
        sha.Update(buffer.get(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
        if (progress) {
            progress(done);
        }
    }
    close(fd);
    // Reads run to end of file, so a file that grew fails too: 1200 bytes read against 1000
    // expected is an error.
    if (done != expectedLength) {
        result.error = "it holds " + std::to_string(done) + " bytes, " +
                       std::to_string(expectedLength) + " were expected";
        return result;
    }
    result.ok = true;
    result.hex = sha.FinishHex();
    return result;
}
