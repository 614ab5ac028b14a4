#include "spanner/output/WriteIsoImage.h"

#include "spanner/host/ISpannerHost.h"
#include "spanner/output/DiskEntryCheck.h"
#include "spanner/output/HandToBurner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

std::string EscapeGraftPath(const std::string& path)
{
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        if (c == '\\' || c == '=') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string FormatGraftList(const std::vector<DiskEntry>& entries, size_t& longestName)
{
    std::string text;
    longestName = 0;
    for (const DiskEntry& entry : entries) {
        const std::string left = EscapeGraftPath(entry.discPath);
        longestName = std::max(longestName, CharacterCount(left));
        text += left;
        text += '=';
        text += EscapeGraftPath(entry.sourcePath);
        text += '\n';
    }
    return text;
}

std::optional<double> LastPercentDone(std::string_view output)
{
    const size_t mark = output.rfind("% done");
    if (mark == std::string_view::npos) {
        return std::nullopt;
    }
    size_t start = mark;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(output[start - 1])) != 0 ||
                         output[start - 1] == '.')) {
        --start;
    }
    if (start == mark) {
        return std::nullopt;
    }
    const double percent =
        std::strtod(std::string(output.substr(start, mark - start)).c_str(), nullptr);
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

bool WriteIsoImage(ISpannerHost& host, const OutputTools& tools, const DiskLayout& layout,
                   const std::string& imageFile)
{
    const OutputChoices choices = host.GetOutputChoices();
    if (choices.useUdf) {
        host.MessageBox("ISO output does not support UDF format (yet).");
        return false;
    }
    const std::string diskName = FileStem(imageFile);
    const auto entries = CheckDiskEntries(host, layout.entries, diskName, EntryList::kGraftList);
    if (!entries) {
        return false;
    }
    const std::string listFile = host.GetOutputDirectory() + kGraftListName;
    size_t longest = 0;
    if (std::string error; !WriteWholeFile(listFile, FormatGraftList(*entries, longest), error)) {
        std::remove(listFile.c_str());
        host.MessageBox("Error creating list of files for MKISOFS:\n" + listFile +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    host.SetStatus("Writing " + imageFile + " to disk");

    const char* script = choices.useJoliet ? kJolietScript : kIso1999Script;
    if (choices.useJoliet && longest > kLongNameLimit) {
        host.MessageBox(kLongNameWarning);
    }
    // An image left from an earlier run must not pass for this one if the script fails early.
    std::remove(imageFile.c_str());

    // The tool reports how far it is once a second; a full disc takes minutes.
    std::optional<double> shown;
    std::string error;
    const bool ok = RunDataScript(host, tools, script, {listFile, imageFile}, error,
                                  [&](const std::string& output) {
                                      const std::optional<double> done = LastPercentDone(output);
                                      if (done && done != shown) {
                                          shown = done;
                                          host.SetProgress(*done);
                                      }
                                  });
    std::remove(listFile.c_str());
    if (!ok) {
        // What the tool left is not a whole image; a file that looks complete would be trusted.
        std::remove(imageFile.c_str());
        host.MessageBoxWithDetails("Error! read window output for details", error);
    }
    return ok;
}
