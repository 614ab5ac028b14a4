/*
 * Builds, from the indexes of earlier sets, a set of keys made of length, modification time and
 * planned path, and removes from a list of sources each file whose key is found there.
 * AddIndexText parses one index, skips a Set-Id already taken, and for version 2 or later turns
 * each file line into a key, letting a following R line replace that key's path. LeaveOutArchived
 * then matches each source file by its path under its item's root, and DescribeLeftOutArchived
 * turns the counts into a status line.
 */
#include "spanner/archive/ArchivedSets.h"

#include "platform/common/FileRead.h"
#include "platform/common/TextFormat.h"
#include "spanner/archive/SetIndexReader.h"

#include <algorithm>

namespace {

constexpr uint64_t kIndexLimit = uint64_t{1} << 30;

// Length and time come first, each closed by a colon, so the path may itself hold colons: length
// 10, time 5 and path a/b give "10:5:a/b".
std::string KeyOf(std::string_view path, int64_t length, int64_t modifyTime)
{
    std::string key =
        StrFormat("%lld:%lld:", static_cast<long long>(length), static_cast<long long>(modifyTime));
    key += path;
    return key;
}

// Puts a comma before each group of three digits counted from the right: 1234567 gives a comma
// before the 2 and before the 5, so "1,234,567".
std::string Grouped(size_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[at];
    }
    return grouped;
}

} // namespace

bool CArchivedSets::AddIndexFile(const std::string& path, std::string& error)
{
    std::string text;
    return ReadWholeFile(path, kIndexLimit, text, error) &&
           AddIndexText(std::move(text), path, error);
}

bool CArchivedSets::AddIndexText(std::string text, const std::string& name, std::string& error)
{
    CSetIndex index;
    if (!index.Parse(std::move(text), error)) {
        return false;
    }
    const SSetIndexHeader& header = index.Header();
    if (header.setId.empty()) {
        error = "it names no Set-Id";
        return false;
    }
    // A Set-Id already read counts as success and adds nothing, so the same set given twice is
    // taken once.
    if (std::find(setIds.begin(), setIds.end(), header.setId) != setIds.end()) {
        return true;
    }
    setIds.push_back(header.setId);
    names.push_back(name);
    // The Set-Id and name are recorded before this check, so an old index still names its set in
    // the settings while adding no keys.
    if (header.version < 2) {
        notices.push_back(name + " has no modification times; nothing left out");
        return true;
    }
    // A file line's path is the one its disc holds; an R line after it gives the planned one.
    const std::string_view body = index.Body();
    std::string path;
    std::string pending;
    // A key is held back until the next file line or the end of the body, because an R line after
    // it may still change its path.
    const auto takePending = [&] {
        if (!pending.empty()) {
            held.insert(std::move(pending));
            pending.clear();
        }
    };
    SSetIndexLine line;
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const std::string_view lineText = body.substr(start, end - start);
        start = end + 1;
        // A line that does not parse, or whose path cannot be unescaped, is skipped without any
        // error.
        if (!ParseSetIndexLine(lineText, line, header.version) ||
            !UnescapeIndexPath(line.escapedPath, path)) {
            continue;
        }
        switch (line.kind) {
        case EIndexLine::kFile:
        case EIndexLine::kSplitFile:
            takePending();
            pending = KeyOf(path, static_cast<int64_t>(line.size), line.modifyTime);
            break;
        case EIndexLine::kRenamed:
            // Keeps the key up to its second colon, that is its length and time, and puts the
            // renamed path after it; an R line with no file line before it is ignored.
            if (!pending.empty()) {
                const size_t lengthEnd = pending.find(':');
                const size_t timeEnd = pending.find(':', lengthEnd + 1);
                pending.resize(timeEnd + 1);
                pending += path;
            }
            break;
        case EIndexLine::kPiece:
        case EIndexLine::kOther:
            break;
        }
    }
    takePending();
    return true;
}

bool CArchivedSets::Holds(std::string_view discPath, int64_t length, int64_t modifyTime) const
{
    return !held.empty() && held.contains(KeyOf(discPath, length, modifyTime));
}

SLeftOutArchived LeaveOutArchived(std::vector<SourceItem>& sources, const CArchivedSets& sets)
{
    SLeftOutArchived leftOut;
    if (sets.Empty()) {
        return leftOut;
    }
    for (SourceItem& item : sources) {
        const size_t before = leftOut.files;
        bool fileKept = false;
        std::erase_if(item.files, [&](const FileRecord& record) {
            if (record.folder) {
                return false;
            }
            // The record's size less kFileAllowanceBytes is the length matched and counted in
            // bytes, while the item's totalSize loses the whole record size.
            const int64_t length = record.size - kFileAllowanceBytes;
            // The disc path is what follows the item's root folder; a path shorter than the root
            // yields an empty view instead of going out of range.
            const std::string_view discPath =
                std::string_view(record.path)
                    .substr(std::min(item.rootFolder.size(), record.path.size()));
            if (!sets.Holds(discPath, length, record.modifyTime)) {
                fileKept = true;
                return false;
            }
            ++leftOut.files;
            leftOut.bytes += length;
            item.totalSize -= record.size;
            return true;
        });
        // When files were left out and none was kept, the item's folder records are cleared too,
        // so the item is removed by the erase below.
        if (leftOut.files > before && !fileKept) {
            item.files.clear();
        }
    }
    std::erase_if(sources, [](const SourceItem& item) { return item.files.empty(); });
    return leftOut;
}

std::string DescribeLeftOutArchived(const SLeftOutArchived& leftOut)
{
    // One file takes the singular forms; bytes are shown in units of 1073741824 with two decimals.
    return Grouped(leftOut.files) + (leftOut.files == 1 ? " file" : " files") +
           StrFormat(" (%0.2fGB)", static_cast<double>(leftOut.bytes) / 1073741824.0) +
           " already on earlier sets " + (leftOut.files == 1 ? "was" : "were") + " left out";
}
