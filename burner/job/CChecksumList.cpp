#include "burner/job/CChecksumList.h"

#include "platform/common/ChecksumLine.h"
#include "platform/fsimage/FsImageResult.h"

#include <cstring>

uint64_t CChecksumList::Plan(const std::vector<SFsiFileInfo>& files)
{
    planned = files;
    digests.assign(planned.size(), std::string());
    size = 0;
    for (const SFsiFileInfo& file : planned) {
        size += ChecksumLineBytes(file.discPath);
    }
    return size;
}

void CChecksumList::Pass(size_t index, uint64_t offset, const uint8_t* data, uint32_t bytes)
{
    if (index >= planned.size()) {
        return;
    }
    built = false;
    if (index != current || offset != passed) {
        // A file starts (or the stream is read again from its start); bytes that do not
        // follow on leave the file unhashed, so the list cannot be made.
        current = SIZE_MAX;
        if (offset != 0) {
            return;
        }
        sha.Reset();
        current = index;
        passed = 0;
        digests[index].clear();
    }
    sha.Update(data, bytes);
    passed += bytes;
    if (passed == planned[index].size) {
        digests[index] = sha.FinishHex();
        current = SIZE_MAX;
    }
}

bool CChecksumList::Build(std::string* errorText)
{
    text.clear();
    text.reserve(size);
    for (size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].size == 0 && digests[i].empty()) {
            sha.Reset();
            digests[i] = sha.FinishHex();
        }
        if (digests[i].empty()) {
            *errorText = planned[i].discPath + " was not read whole for its checksum";
            return false;
        }
        text += ChecksumLine(digests[i], planned[i].discPath);
    }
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
    if (offset > text.size() || bytes > text.size() - offset) {
        *errorText = "read beyond the checksum list";
        return kFsImageReadFailed;
    }
    std::memcpy(buffer, text.data() + offset, bytes);
    return kFsImageOk;
}
