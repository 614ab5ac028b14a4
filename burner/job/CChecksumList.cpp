/*
 * Makes the checksum list file from the files' bytes as the image stream reads them. Plan fixes
 * the file list and the exact length of the text, and starts a hasher. Pass feeds each file's
 * bytes in order. ReadAt builds the text on its first read after any passing, waiting for the hash
 * workers, and then serves ranges of it. A gap in a file's bytes leaves that file unhashed, so
 * Build fails instead of writing a wrong digest.
 */
#include "burner/job/CChecksumList.h"

#include "platform/common/CHashWorkers.h"
#include "platform/common/CSha256.h"
#include "platform/common/ChecksumLine.h"
#include "platform/fsimage/FsImageResult.h"

#include <cstring>
#include <exception>

uint64_t CChecksumList::Plan(const std::vector<SFsiFileInfo>& files)
{
    planned = files;
    size = 0;
    for (const SFsiFileInfo& file : planned) {
        // The length is fixed from the names alone, because each line's length is known before any
        // digest is.
        size += ChecksumLineBytes(file.discPath);
    }
    hasher.reset();
    try {
        hasher = std::make_unique<CStreamHasher>(planned.size(), HashThreadCount());
    } catch (const std::exception&) {
        // No threads or memory for it: the list says so when the stream reaches it.
    }
    current = SIZE_MAX;
    built = false;
    return size;
}

void CChecksumList::Pass(size_t index, uint64_t offset, const uint8_t* data, uint32_t bytes)
{
    if (index >= planned.size() || !hasher) {
        return;
    }
    built = false;
    // current and passed follow the one file being hashed; SIZE_MAX means none is.
    if (index != current || offset != passed) {
        // A file starts (or the stream is read again from its start); bytes that do not
        // follow on leave the file unhashed, so the list cannot be made.
        current = SIZE_MAX;
        if (offset != 0) {
            hasher->Drop();
            return;
        }
        hasher->Begin(index);
        current = index;
        passed = 0;
    }
    hasher->Add(data, bytes);
    passed += bytes;
    // A file ends once its planned size has passed. For example, a 5000-byte file passed as 4096
    // and then 904 bytes ends on the second call.
    if (passed == planned[index].size) {
        hasher->End();
        current = SIZE_MAX;
    }
}

bool CChecksumList::Build(std::string* errorText)
{
    if (!hasher || !hasher->Wait()) {
        *errorText = "the checksum list was not made";
        return false;
    }
    current = SIZE_MAX;
    text.clear();
    text.reserve(size);
    std::string empty;
    for (size_t i = 0; i < planned.size(); ++i) {
        std::string digest = hasher->Digest(i);
        // An empty file never passes any bytes, so it gets the digest of empty input, computed
        // once and reused.
        if (planned[i].size == 0 && digest.empty()) {
            if (empty.empty()) {
                empty = CSha256().FinishHex();
            }
            digest = empty;
        }
        if (digest.empty()) {
            *errorText = planned[i].discPath + " was not read whole for its checksum";
            return false;
        }
        text += ChecksumLine(digest, planned[i].discPath);
    }
    // The text must match exactly the length Plan returned, since that length was handed out as
    // the file's size.
    if (text.size() != size) {
        *errorText = "the checksum list came out at another size than planned";
        return false;
    }
    built = true;
    return true;
}

int32_t CChecksumList::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                              std::string* errorText)
{
    if (!built && !Build(errorText)) {
        return kFsImageReadFailed;
    }
    // The check is split in two so that offset + bytes is never computed and cannot overflow.
    if (offset > text.size() || bytes > text.size() - offset) {
        *errorText = "read beyond the checksum list";
        return kFsImageReadFailed;
    }
    std::memcpy(buffer, text.data() + offset, bytes);
    return kFsImageOk;
}
