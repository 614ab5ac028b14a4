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
    return "not written";
}

std::string WriteEndText(const std::vector<std::string>& names,
                         const std::vector<SDiskOutcome>& outcomes, size_t total)
{
    size_t written = 0;
    std::string notWritten;
    for (size_t i = 0; i < outcomes.size() && i < names.size(); ++i) {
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
    if (written == total && notWritten.empty()) {
        return "Done! " + disks(total) + " written.";
    }
    std::string text = std::to_string(written) + " of " + disks(total) + " written";
    if (!notWritten.empty()) {
        text += "; not written: " + notWritten;
    }
    return text + ".";
}
