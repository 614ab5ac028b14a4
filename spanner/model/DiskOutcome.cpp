/*
 * Turns how each disk's write ended into the disk list's mark and the closing status line.
 * WriteEndText walks the tried disks once. It counts the whole writes, lists every other disk with
 * its reason, and names each written file whose name does not begin with its disk's name.
 */
#include "spanner/model/DiskOutcome.h"

std::string DiskEndMark(const SDiskOutcome& outcome)
{
    switch (outcome.end) {
    case DiskEnd::kWritten:
        return "written";
    case DiskEnd::kWrittenLeftOut:
        return "written, files left out";
    case DiskEnd::kNotWritten:
        break;
    }
    // A value outside the enum also ends here and reads as not written.
    return "not written";
}

std::string WriteEndText(const std::vector<std::string>& names,
                         const std::vector<SDiskOutcome>& outcomes, size_t total)
{
    size_t written = 0;
    std::string notWritten;
    // A file written under another name than the disk's (an image that would have replaced
    // one already there) is named, so that nobody takes the old one for it.
    std::string renamed;
    // Stops at the shorter of the two lists; `total` may count disks that were never tried.
    for (size_t i = 0; i < outcomes.size() && i < names.size(); ++i) {
        const std::string& file = outcomes[i].written;
        // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole string
        // is the name.
        const std::string fileName = file.substr(file.rfind('/') + 1);
        // The name must start with the disk name and a dot: Disk_00.iso passes, while Disk_00
        // (2).iso is named.
        if (!file.empty() && fileName.rfind(names[i] + ".", 0) != 0) {
            renamed += " " + names[i] + " is in " + file + ".";
        }
        if (outcomes[i].end == DiskEnd::kWritten) {
            ++written;
            continue;
        }
        notWritten += notWritten.empty() ? "" : ", ";
        notWritten += names[i];
        if (!outcomes[i].why.empty()) {
            notWritten += " (" + outcomes[i].why + ")";
        }
    }
    const auto disks = [](size_t count) {
        return std::to_string(count) + (count == 1 ? " disk" : " disks");
    };
    // With 5 disks in total and 4 tried, all whole, this fails and the text is "4 of 5 disks
    // written.".
    if (written == total && notWritten.empty()) {
        return "Done! " + disks(total) + " written." + renamed;
    }
    std::string text = std::to_string(written) + " of " + disks(total) + " written";
    if (!notWritten.empty()) {
        text += "; not written: " + notWritten;
    }
    return text + "." + renamed;
}
