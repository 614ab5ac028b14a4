/*
 * Writes a packing plan as JSON for the batch mode's report. JsonString escapes quotes,
 * backslashes and control bytes, copies each valid UTF-8 sequence as it is, and writes each byte
 * that is not one as a lone surrogate escape, so a file name in any encoding survives. PlanToJson
 * builds the object by hand, one disk per line, with each disk's entries indented below it.
 */
#include "spanner/app/PlanJson.h"

#include "platform/common/TextFormat.h"

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t min;
    uint32_t code;
    // A byte below 0x80 is ASCII; a continuation byte as lead, or a lead of 0xf8 or above, falls
    // to the last branch and returns 0.
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, min = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, min = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // Refuses overlong forms, such as "\xc0\xaf" whose value 0x2f is below 0x80, values past
    // U+10FFFF, and encoded surrogates.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

} // namespace

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            json += "\\n", ++i;
        } else if (c == '\r') {
            json += "\\r", ++i;
        } else if (c == '\t') {
            json += "\\t", ++i;
        } else if (c < 0x20 || c == 0x7f) {
            json += StrFormat("\\u%04x", c);
            ++i;
        } else if (const size_t length = Utf8SequenceLength(text, i); length > 0) {
            json.append(text.substr(i, length));
            i += length;
        } else {
            json += StrFormat("\\u%04x", 0xdc00 + c);
            ++i;
        }
    }
    json += '"';
    return json;
}

std::string PlanToJson(int64_t diskSize, int64_t unused, const std::string& status,
                       const DiskPlan& plan, std::optional<int64_t> lowerBound)
{
    std::string json = StrFormat("{\"diskSize\": %lld, \"unused\": %lld, ",
                                 static_cast<long long>(diskSize), static_cast<long long>(unused));
    // The lowerBound key appears only when a bound is given.
    if (lowerBound) {
        json += StrFormat("\"lowerBound\": %lld, ", static_cast<long long>(*lowerBound));
    }
    json += "\"status\": ";
    json += JsonString(status);
    json += ", \"disks\": [";
    for (size_t d = 0; d < plan.size(); ++d) {
        const DiskLayout& layout = plan[d];
        json += d == 0 ? "\n  {" : ",\n  {";
        json += "\"line\": " + JsonString(FormatDiskLine(layout, diskSize));
        json += StrFormat(", \"usedSize\": %lld", static_cast<long long>(layout.usedSize));
        json += ", \"note\": " + JsonString(layout.note);
        json += ", \"entries\": [";
        for (size_t e = 0; e < layout.entries.size(); ++e) {
            json += e == 0 ? "\n    " : ",\n    ";
            json += "{\"sourcePath\": " + JsonString(layout.entries[e].sourcePath) +
                    ", \"discPath\": " + JsonString(layout.entries[e].discPath) + "}";
        }
        // An empty list closes as "[]"; otherwise the closing bracket goes on a new line.
        json += layout.entries.empty() ? "]}" : "\n  ]}";
    }
    json += plan.empty() ? "]}\n" : "\n]}\n";
    return json;
}
