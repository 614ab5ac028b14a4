#include "platform/fsimage/CFsiSizeMeter.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiFileSystems.h"
#include "platform/fsimage/FsiNames.h"
#include "platform/fsimage/FsiUdfWriter.h"

#include <algorithm>
#include <new>

namespace {

// The writer compresses a whole name this far before it decides to cut it.
constexpr size_t kWholeNameBytes = 4096;
// A clash is numbered "_N"; N never reaches 11 digits, as a folder holds fewer entries.
constexpr size_t kLongestNumber = 11;

} // namespace

int32_t CFsiSizeMeter::Fail(int32_t code, std::string_view item)
{
    const char* text = FsImageResultText(code);
    errorText.assign(item);
    errorText.append(": ").append(text != nullptr ? text : "");
    return code;
}

int32_t CFsiSizeMeter::SetVolumeName(const std::string& name)
{
    if (name.find('\0') != std::string::npos) {
        return Fail(kFsImageInvalidName, "volume name");
    }
    return kFsImageOk;
}

bool CFsiSizeMeter::Normalise(std::string_view path)
{
    normal.clear();
    normalSlash = std::string::npos;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            const std::string_view part = path.substr(start, end - start);
            if (part == "." || part == "..") {
                return false;
            }
            if (!normal.empty()) {
                normalSlash = normal.size();
                normal.push_back('/');
            }
            normal.append(part);
        }
        start = end + 1;
    }
    return !normal.empty();
}

void CFsiSizeMeter::CountName(SFolder& folder, std::string_view name)
{
    // ASCII, the common case, compresses to a byte a letter after the compression byte.
    size_t ostaBytes = name.size() + 1;
    size_t unitBytes = 1;
    bool utf8 = true;
    bool ascii = true;
    for (const char c : name) {
        if ((static_cast<unsigned char>(c) & 0x80) != 0) {
            ascii = false;
            break;
        }
    }
    if (!ascii) {
        const std::string osta = FsiOstaCompress(FsiDecodeName(name, &utf8), kWholeNameBytes);
        ostaBytes = osta.size();
        unitBytes = static_cast<uint8_t>(osta[0]) == 8 ? 1 : 2;
    }
    if (ostaBytes > kFsiUdfMaxNameBytes) {
        // Cut to fit, and maybe numbered: at most the longest identifier.
        folder.mayRename = true;
        folder.boundBytes += FsiUdfFidBytes(kFsiUdfMaxNameBytes);
        return;
    }
    // A name that is not UTF-8 may read as a sibling's; either of them is then numbered, which
    // lengthens a name by "_N" at most, and may push the next sibling into a number in turn.
    folder.mayRename = folder.mayRename || !utf8;
    folder.plainBytes += FsiUdfFidBytes(ostaBytes);
    folder.boundBytes +=
        FsiUdfFidBytes(std::min(kFsiUdfMaxNameBytes, ostaBytes + unitBytes * kLongestNumber));
}

CFsiSizeMeter::SFolder& CFsiSizeMeter::FolderOf(std::string_view path)
{
    if (lastFolder != nullptr && path == lastPath) {
        return *lastFolder;
    }
    // Made top down; records stay where they are when the map grows.
    std::string_view missing = path;
    std::vector<std::string_view> made;
    auto found = folders.find(missing);
    while (found == folders.end()) {
        made.push_back(missing);
        const size_t slash = missing.rfind('/');
        missing = slash == std::string_view::npos ? std::string_view() : missing.substr(0, slash);
        found = folders.find(missing);
    }
    SFolder* folder = &found->second;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const size_t slash = it->rfind('/');
        CountName(*folder, slash == std::string_view::npos ? *it : it->substr(slash + 1));
        ++nodes;
        folder = &folders.emplace(std::string(*it), SFolder()).first->second;
    }
    lastFolder = folder;
    lastPath.assign(path);
    return *folder;
}

int32_t CFsiSizeMeter::AddFile(std::string_view discPath, uint64_t length)
{
    if (!Normalise(discPath)) {
        return Fail(kFsImageInvalidName, discPath);
    }
    if (folders.find(normal) != folders.end()) {
        return Fail(kFsImageNameExists, discPath);
    }
    if (length > kFsiUdfMaxFileBytes) {
        return Fail(kFsImageFileTooLarge, discPath);
    }
    const size_t slash = normalSlash;
    const std::string_view path = normal;
    try {
        SFolder& folder =
            FolderOf(slash == std::string::npos ? std::string_view() : path.substr(0, slash));
        CountName(folder, slash == std::string::npos ? path : path.substr(slash + 1));
    } catch (const std::bad_alloc&) {
        return Fail(kFsImageOutOfMemory, discPath);
    }
    ++nodes;
    dataBlocks += (length + kFsiSectorBytes - 1) / kFsiSectorBytes;
    return kFsImageOk;
}

int32_t CFsiSizeMeter::AddFolder(std::string_view discPath)
{
    if (!Normalise(discPath)) {
        return Fail(kFsImageInvalidName, discPath);
    }
    if (folders.find(normal) != folders.end()) {
        return Fail(kFsImageNameExists, discPath);
    }
    try {
        FolderOf(normal);
    } catch (const std::bad_alloc&) {
        return Fail(kFsImageOutOfMemory, discPath);
    }
    return kFsImageOk;
}

int32_t CFsiSizeMeter::GetSize(uint64_t* bytes)
{
    // UDF alone: the volume descriptors up to the first anchor, the file set, a file entry per
    // node, the folders' identifiers, the data, and the closing anchor.
    uint64_t blocks = kFsiUdfAnchor + 1 + kFsiUdfFileSetBlocks + nodes + dataBlocks;
    for (const auto& [path, folder] : folders) {
        const uint64_t folderBytes =
            FsiUdfFidBytes(0) + (folder.mayRename ? folder.boundBytes : folder.plainBytes);
        if (folderBytes > kFsiUdfExtentMax) {
            return Fail(kFsImageTooLarge, path.empty() ? std::string_view("/") : path);
        }
        blocks += (folderBytes + kFsiSectorBytes - 1) / kFsiSectorBytes;
    }
    blocks += kFsiUdfTailBlocks;
    if (blocks > 0xFFFFFFFFull) {
        return Fail(kFsImageTooLarge, std::to_string(blocks) + " sectors");
    }
    *bytes = blocks * kFsiSectorBytes;
    return kFsImageOk;
}
