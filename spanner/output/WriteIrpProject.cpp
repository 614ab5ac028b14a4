/*
 * Writes a UTF-16LE project file for one disk from a four-line template. The first three template
 * lines each lose their CR LF and take a value in its place; the fourth is copied whole. Each
 * entry is then appended as a numbered File block carrying the source's stat data, and the text is
 * written whole. Utf16FromBytes, EscapeXml and FileTimeFromUnix convert the values on the way.
 */
#include "spanner/output/WriteIrpProject.h"

#include "platform/common/TextFormat.h"
#include "spanner/host/ISpannerHost.h"
#include "spanner/output/DiskEntryCheck.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// Template lines longer than this are cut, as the project format has always read them.
constexpr size_t kMaxTemplateLine = 511;
// The seconds between the 1601 epoch and the Unix epoch.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// The first four lines of the template, each up to and including its line feed.
std::optional<std::array<std::u16string, 4>> ReadTemplate(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::array<std::u16string, 4> lines;
    size_t at = 0;
    for (std::u16string& line : lines) {
        // The bytes are taken in pairs, low byte first; an odd last byte is ignored. A line ends
        // after its LF or at 511 units, and a short template leaves the later lines short or
        // empty.
        while (at + 1 < bytes.size() && line.size() < kMaxTemplateLine) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
            at += 2;
            line += unit;
            if (unit == u'\n') {
                break;
            }
        }
    }
    return lines;
}

void AppendBytes(std::string& out, std::u16string_view units)
{
    for (const char16_t unit : units) {
        // Little-endian: low byte first.
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>(unit >> 8);
    }
}

void AppendText(std::string& out, std::string_view text)
{
    AppendBytes(out, Utf16FromBytes(text));
}

// A template line without its last two code units, where the value goes.
std::u16string_view WithoutLineEnd(const std::u16string& line)
{
    // The caller has checked that the first three lines hold at least two units.
    return std::u16string_view(line).substr(0, line.size() - 2);
}

} // namespace

// Decodes UTF-8 to UTF-16. Overlong forms, surrogate code points, values above U+10FFFF and
// cut-off sequences are invalid. Each invalid sequence consumes only its lead byte, which becomes
// the single unit 0xDC00 + byte; for example, byte 0xC3 before a non-continuation byte gives
// 0xDCC3.
std::u16string Utf16FromBytes(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code = lead & 0x1f;
            least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code = lead & 0x0f;
            least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        valid = valid && code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        if (!valid) {
            units += static_cast<char16_t>(0xdc00 + lead);
            ++i;
            continue;
        }
        // Example: for U+1F600, code - 0x10000 = 0xF600, giving units 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xd800 + (code >> 10));
            units += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
        } else {
            units += static_cast<char16_t>(code);
        }
        i += length;
    }
    return units;
}

// Only &, <, > and the double quote are replaced; every other byte passes through unchanged.
std::string EscapeXml(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// 100 ns ticks since 1601; the Unix epoch at zero nanoseconds gives 116444736000000000.
int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    return (seconds + kSecondsFrom1601To1970) * 10000000 + nanoseconds / 100;
}

bool WriteIrpProject(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                     const DiskLayout& layout, const std::string& projectFile,
                     bool& allSourcesFound)
{
    allSourcesFound = true;
    const OutputChoices& choices = settings.choices;
    // Refused before the template is read.
    if (choices.useIso1999) {
        host.MessageBox("InfraRecord does not support ISO1999 format yet");
        return false;
    }
    const auto lines = ReadTemplate(tools.dataFolder + "/" + kProjectTemplateName);
    if (!lines) {
        host.MessageBox("Error opening file stub.irp!\n\nMake sure this file is in the same folder "
                        "as mavrel.\nNote: CWD is " +
                        tools.dataFolder + "\n(looked for in " + DataLookedIn(tools) + ")");
        return false;
    }
    // The value overwrites the last two code units of each of these lines: anything but CR LF
    // there (a template saved with LF alone) would cut the text before it.
    for (size_t i = 0; i < 3; ++i) {
        const std::u16string& line = (*lines)[i];
        // Only the first three lines are checked; the fourth is copied as it is.
        if (line.size() < 2 || line[line.size() - 2] != u'\r' || line.back() != u'\n') {
            host.MessageBox("Error reading file stub.irp!\n\n" + tools.dataFolder +
                            "/stub.irp is not a project template: its first three lines must "
                            "end with a line break (CR LF) where the values go.");
            return false;
        }
    }
    const auto entries =
        CheckDiskEntries(host, layout.entries, FileStem(projectFile), EntryList::kProject);
    if (!entries) {
        return false;
    }

    const int64_t diskMB = settings.diskSizeMB;
    std::string project;
    AppendBytes(project, WithoutLineEnd((*lines)[0]));
    // A Disk Size over 700 MB writes "1" into the first line, otherwise "0".
    AppendText(project, diskMB > 700 ? "1" : "0");
    AppendBytes(project, WithoutLineEnd((*lines)[1]));
    AppendText(project, EscapeXml(projectFile));
    AppendBytes(project, WithoutLineEnd((*lines)[2]));
    AppendText(project, choices.useUdf ? "3" : "0");
    AppendBytes(project, (*lines)[3]);

    for (size_t n = 0; n < entries->size(); ++n) {
        const DiskEntry& entry = (*entries)[n];
        struct stat info
        {
        };
        // A missing source is still listed, with flags 0, time 0 and size 0. allSourcesFound turns
        // false, and a message is shown for each missing file.
        const bool found = stat(entry.sourcePath.c_str(), &info) == 0;
        if (!found) {
            allSourcesFound = false;
            host.MessageBox("Could not find file, suspect charmap issue\n" + entry.sourcePath);
        }
        const bool folder = found && S_ISDIR(info.st_mode);
        const int64_t time =
            found ? FileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec) : 0;
        // Folders get size 0.
        const int64_t size = found && !folder ? static_cast<int64_t>(info.st_size) : 0;
        // Blocks are numbered from 0 in entry order, and the number appears in both the opening
        // and the closing tag.
        AppendText(project, StrFormat("\n<File%zu flags=\"%i\">\n", n, folder ? 1 : 0));
        AppendText(project, "\t<InternalName>/" + EscapeXml(entry.discPath) + "</InternalName>\n");
        AppendText(project, "\t<FullPath>" + EscapeXml(entry.sourcePath) + "</FullPath>\n");
        AppendText(project, StrFormat("<FileTime>%lld</FileTime>", static_cast<long long>(time)));
        AppendText(project, StrFormat("<FileSize>%lld </FileSize>", static_cast<long long>(size)));
        AppendText(project, StrFormat("</File%zu>\n", n));
    }
    AppendText(project, "\n</Data></Project></InfraRecorder>");

    // Written beside and renamed into place, so a project cut short never looks complete.
    if (std::string error; !WriteWholeFile(projectFile, project, error)) {
        host.MessageBox("Error creating project file:\n" + projectFile +
                        "\nMake sure you have permission to write to that directory!");
        return false;
    }
    host.SetStatus("Wrote " + projectFile + " to hard drive");
    return true;
}
