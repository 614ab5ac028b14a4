/*
 * Writes disk plans as JSON and reads saved ones back. Writing goes through CPlanWriter, which
 * passes the growing text to a TextSink in pieces of about 64 KiB; PlanToJson simply collects
 * those pieces into one string. Strings keep their exact bytes: AppendJsonString writes each byte
 * that is not valid UTF-8 as a lone surrogate from U+DC80 to U+DCFF, and BytesOf maps those back
 * to bytes. PlanFromJson reads only plans written with a setup, since it requires the set id, the
 * planned time, the back end, the format and the checksums flag. It checks every entry and
 * attaches each piece range to its layout.
 */
#include "spanner/plan/PlanJson.h"

#include "platform/common/TextFormat.h"
#include "spanner/model/DiskName.h"
#include "spanner/model/DiskSize.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <charconv>
#include <iterator>

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t min;
    uint32_t code;
    // Masks of the lead byte select the length and the lowest code point allowed. For example, C3
    // A9 has lead C3, giving length 2 and starting bits 3; the next byte adds 0x29, so the code is
    // 0xE9, which is at least 0x80 and valid.
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, min = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, min = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        // A continuation byte or a byte of F8 or above cannot begin a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // This rejects overlong forms, such as C0 80 for zero, code points past U+10FFFF, and encoded
    // surrogates. Rejecting surrogates makes their bytes escape one by one, so a U+DC80..U+DCFF in
    // the output always stands for a raw byte.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

} // namespace

namespace {

// Appends `text` as a JSON string literal; runs of plain ASCII are copied whole.
void AppendJsonString(std::string& json, std::string_view text)
{
    json += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Finds the run of printable ASCII other than the quote and the backslash, so that the run
        // can be appended in one call.
        size_t plain = i;
        while (plain < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
                break;
            }
            ++plain;
        }
        json.append(text.data() + i, plain - i);
        i = plain;
        if (i == text.size()) {
            break;
        }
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
}

void AppendNumber(std::string& json, int64_t value)
{
    // 24 characters hold any int64_t, which needs at most 19 digits and a sign, so to_chars cannot
    // run out of room here.
    char digits[24];
    const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
    json.append(digits, end.ptr);
}

} // namespace

std::string JsonString(std::string_view text)
{
    std::string json;
    AppendJsonString(json, text);
    return json;
}

namespace {

const char* BackendWord(const OutputChoices& choices)
{
    // When several flags are set, iso wins over irp. The words are the ones ReadChoices accepts.
    return choices.useIso ? "iso" : choices.useIrp ? "irp" : "internal";
}

const char* FormatWord(const OutputChoices& choices)
{
    return choices.useUdf       ? "udf"
           : choices.useJoliet  ? "joliet"
           : choices.useIso1999 ? "iso1999"
                                : "none";
}

std::string SetupJson(const SPlanSetup& setup)
{
    // The text ends with ", " so that WritePlanJson can follow it directly with "status".
    std::string json = "\"setId\": " + JsonString(setup.identity.setId);
    json += ", \"planned\": " + JsonString(FormatUtcTime(setup.identity.plannedAt));
    if (!setup.identity.parentSets.empty()) {
        std::string ids;
        for (const std::string& parent : setup.identity.parentSets) {
            ids += (ids.empty() ? "" : ", ") + JsonString(parent);
        }
        json += ", \"parentSets\": [" + ids + "]";
    }
    json += StrFormat(", \"backend\": \"%s\", \"format\": \"%s\", \"checksums\": %s, ",
                      BackendWord(setup.choices), FormatWord(setup.choices),
                      setup.choices.addChecksums ? "true" : "false");
    // The share is part of what the disks were measured with; a plan without it has none.
    if (const int share = RecoveryShare(setup.choices); share > 0) {
        json += StrFormat("\"recovery\": %d, ", share);
    }
    return json;
}

// Holds the text being formatted and hands it to the sink in pieces of about kPiece bytes, so
// a plan of a million entries never sits whole in memory.
class CPlanWriter
{
public:
    // Reserves room for a full piece plus slack, so an entry that crosses the threshold rarely
    // makes the string grow.
    explicit CPlanWriter(const TextSink& textSink) : sink(textSink) { text.reserve(kPiece + 4096); }

    std::string& Text() { return text; }

    // Hands over what is held once there is a piece's worth; false when the sink failed.
    bool Pass() { return text.size() < kPiece || Flush(); }

    bool Flush()
    {
        // After one failure the sink is never called again, and every later Flush returns false.
        // Empty text is never handed to the sink. The text is cleared in either case.
        const bool taken = failed || text.empty() || sink(text);
        failed = !taken;
        text.clear();
        return taken;
    }

private:
    static constexpr size_t kPiece = size_t{64} << 10;
    // Only a reference, so the writer must not outlive the caller's sink.
    const TextSink& sink;
    std::string text;
    bool failed = false;
};

void AppendEntry(std::string& json, const DiskEntry& entry, const SEntryPiece* piece,
                 bool withSetup)
{
    json += "{\"sourcePath\": ";
    AppendJsonString(json, entry.sourcePath);
    json += ", \"discPath\": ";
    AppendJsonString(json, entry.discPath);
    // Without a setup, the entry holds just the two paths, which is not enough for PlanFromJson to
    // read back.
    if (withSetup) {
        json += ", \"size\": ";
        AppendNumber(json, entry.scanLength);
        json += ", \"changeTime\": ";
        AppendNumber(json, entry.scanChangeTime);
        json += entry.folder ? ", \"folder\": true" : ", \"folder\": false";
        json += ", \"modifyTime\": ";
        AppendNumber(json, entry.scanModifyTime);
        // What writing a piece again needs: its range of the source.
        if (piece != nullptr) {
            json += ", \"pieceOffset\": ";
            AppendNumber(json, piece->offset);
            json += ", \"pieceLength\": ";
            AppendNumber(json, piece->length);
        }
    }
    json += '}';
}

} // namespace

bool WritePlanJson(const TextSink& sink, int64_t diskSize, int64_t unused,
                   const std::string& status, const DiskPlan& plan,
                   std::optional<int64_t> lowerBound, const SPlanSetup* setup)
{
    CPlanWriter writer(sink);
    std::string& json = writer.Text();
    json += StrFormat("{\"diskSize\": %lld, \"unused\": %lld, ", static_cast<long long>(diskSize),
                      static_cast<long long>(unused));
    if (lowerBound) {
        json += StrFormat("\"lowerBound\": %lld, ", static_cast<long long>(*lowerBound));
    }
    if (setup != nullptr) {
        json += SetupJson(*setup);
    }
    json += "\"status\": ";
    AppendJsonString(json, status);
    json += ", \"disks\": [";
    for (size_t d = 0; d < plan.size(); ++d) {
        const DiskLayout& layout = plan[d];
        json += d == 0 ? "\n  {" : ",\n  {";
        json += "\"line\": ";
        // FormatDiskLine's summary of the disk, written as a string.
        AppendJsonString(json, FormatDiskLine(layout, diskSize));
        if (setup != nullptr) {
            json += ", \"label\": ";
            AppendJsonString(json, DiskName(d));
        }
        json += ", \"usedSize\": ";
        AppendNumber(json, layout.usedSize);
        json += ", \"note\": ";
        AppendJsonString(json, layout.note);
        json += ", \"entries\": [";
        for (size_t e = 0; e < layout.entries.size(); ++e) {
            json += e == 0 ? "\n    " : ",\n    ";
            // Pass runs after every entry and every rename. Memory stays near one piece plus one
            // entry, and a refusing sink ends the writing at once.
            AppendEntry(json, layout.entries[e], layout.PieceOf(e), setup != nullptr);
            if (!writer.Pass()) {
                return false;
            }
        }
        json += layout.entries.empty() ? "]" : "\n  ]";
        if (setup != nullptr) {
            // A disk beyond the end of `renamed` gets an empty list.
            const std::vector<SNameChange> none;
            const std::vector<SNameChange>& renamed =
                d < setup->renamed.size() ? setup->renamed[d] : none;
            json += ", \"renamed\": [";
            for (size_t r = 0; r < renamed.size(); ++r) {
                json += r == 0 ? "\n    " : ",\n    ";
                json += "{\"discPath\": ";
                AppendJsonString(json, renamed[r].discPath);
                json += ", \"discName\": ";
                AppendJsonString(json, renamed[r].discName);
                json += ", \"fileSystem\": ";
                AppendJsonString(json, renamed[r].fileSystem);
                json += '}';
                if (!writer.Pass()) {
                    return false;
                }
            }
            json += renamed.empty() ? "]" : "\n  ]";
        }
        json += "}";
    }
    json += plan.empty() ? "]}\n" : "\n]}\n";
    // Hands over the rest and reports any earlier failure of the sink.
    return writer.Flush();
}

std::string PlanToJson(int64_t diskSize, int64_t unused, const std::string& status,
                       const DiskPlan& plan, std::optional<int64_t> lowerBound,
                       const SPlanSetup* setup)
{
    std::string json;
    // This sink always accepts, so the result is ignored, and the whole text ends up in `json`.
    WritePlanJson(
        [&json](std::string_view piece) {
            json.append(piece);
            return true;
        },
        diskSize, unused, status, plan, lowerBound, setup);
    return json;
}

namespace {

// Text of a JSON string as bytes: UTF-8, and a lone U+DC80..U+DCFF back to the byte it stands
// for, as JsonString wrote it.
std::string BytesOf(const QString& text)
{
    std::string bytes;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        uint32_t code = unit;
        // A high surrogate followed by a low one is combined into a single code point above
        // U+FFFF.
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(unit, text.at(i + 1).unicode());
            ++i;
        } else if (unit >= 0xdc80 && unit <= 0xdcff) {
            // A lone U+DC80..U+DCFF gives back the byte 0x80..0xFF that AppendJsonString escaped.
            // Any other lone surrogate falls through and is encoded as three bytes.
            bytes += static_cast<char>(unit - 0xdc00);
            continue;
        }
        // Ordinary UTF-8 encoding by range: U+00E9 becomes C3 A9.
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xc0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xe0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            bytes += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            bytes += static_cast<char>(0xf0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            bytes += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return bytes;
}

QString Key(const char* name)
{
    return QString::fromLatin1(name);
}

bool IsWholeNumber(const QJsonValue& value)
{
    // JSON numbers arrive as doubles. Only a value equal to its integer conversion passes, so 3.5,
    // strings and a missing key are refused.
    return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

bool ReadChoices(const QJsonObject& root, OutputChoices& choices, std::string& error)
{
    const std::string backend = BytesOf(root.value(Key("backend")).toString());
    const std::string format = BytesOf(root.value(Key("format")).toString());
    // Starts from default choices so that nothing from the caller's object carries over. A missing
    // key reads as an empty string and then fails the checks.
    choices = OutputChoices();
    choices.useInternal = backend == "internal";
    choices.useIrp = backend == "irp";
    choices.useIso = backend == "iso";
    choices.useUdf = format == "udf";
    choices.useJoliet = format == "joliet";
    choices.useIso1999 = format == "iso1999";
    choices.launchBurner = false;
    if (!choices.useInternal && !choices.useIrp && !choices.useIso) {
        error = "its \"backend\" is not internal, iso or irp";
        return false;
    }
    // "none" is accepted and sets no format flag.
    if (!choices.useUdf && !choices.useJoliet && !choices.useIso1999 && format != "none") {
        error = "its \"format\" is not udf, joliet, iso1999 or none";
        return false;
    }
    if (!root.value(Key("checksums")).isBool()) {
        error = "it has no \"checksums\"";
        return false;
    }
    choices.addChecksums = root.value(Key("checksums")).toBool();
    // The recovery share is optional, matching SetupJson, which writes it only when it is
    // positive. An empty refusal means the value is accepted.
    if (const QJsonValue recovery = root.value(Key("recovery")); !recovery.isUndefined()) {
        if (!IsWholeNumber(recovery) || !RecoveryPercentRefusal(recovery.toInteger()).empty()) {
            error = "its \"recovery\" is not a share from " +
                    std::to_string(kRecoveryPercentLeast) + " to " +
                    std::to_string(kRecoveryPercentMost);
            return false;
        }
        choices.addRecovery = true;
        choices.recoveryPercent = static_cast<int>(recovery.toInteger());
    }
    return true;
}

bool ReadEntry(const QJsonValue& value, DiskEntry& entry, std::optional<SEntryPiece>& piece)
{
    const QJsonObject object = value.toObject();
    const QJsonValue source = object.value(Key("sourcePath"));
    const QJsonValue disc = object.value(Key("discPath"));
    const QJsonValue size = object.value(Key("size"));
    const QJsonValue changeTime = object.value(Key("changeTime"));
    // The two paths, size, change time and folder flag are required. The modification time and the
    // piece range are optional.
    if (!value.isObject() || !source.isString() || !disc.isString() || !IsWholeNumber(size) ||
        !IsWholeNumber(changeTime) || !object.value(Key("folder")).isBool()) {
        return false;
    }
    entry.sourcePath = BytesOf(source.toString());
    entry.discPath = BytesOf(disc.toString());
    entry.scanLength = size.toInteger();
    entry.scanChangeTime = changeTime.toInteger();
    entry.folder = object.value(Key("folder")).toBool();
    // Plans saved before modification times were kept have none.
    if (const QJsonValue modifyTime = object.value(Key("modifyTime")); IsWholeNumber(modifyTime)) {
        entry.scanModifyTime = modifyTime.toInteger();
    }
    // A piece of a larger file: its bytes must lie within the file.
    const QJsonValue pieceOffset = object.value(Key("pieceOffset"));
    const QJsonValue pieceLength = object.value(Key("pieceLength"));
    // Either key starts a piece. A missing partner reads as -1 and fails the check below.
    if (IsWholeNumber(pieceOffset) || IsWholeNumber(pieceLength)) {
        piece = SEntryPiece{0, pieceOffset.toInteger(-1), pieceLength.toInteger(-1)};
        // Comparing against scanLength minus length avoids overflowing offset plus length. For a
        // 5000-byte file and a 904-byte piece, offset 4096 passes and 4097 is refused.
        if (piece->offset < 0 || piece->length <= 0 ||
            piece->offset > entry.scanLength - piece->length) {
            return false;
        }
    }
    // Empty paths are refused, which also gives PlanFromJson a first character to check.
    return !entry.sourcePath.empty() && !entry.discPath.empty();
}

} // namespace

std::optional<SSavedPlan> PlanFromJson(std::string text, std::string& error)
{
    // The size is checked before parsing, since parsing takes several times the text's size in
    // memory.
    if (text.size() > kMaxPlanBytes) {
        error = StrFormat("it is larger than %llu MB, more than a plan holds",
                          static_cast<unsigned long long>(kMaxPlanBytes >> 20));
        return std::nullopt;
    }
    QJsonParseError parseError{};
    // Parsed in place: a copy would cost the plan's size again.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &parseError);
    // Swapping with an empty string releases the buffer, which clear would keep.
    std::string().swap(text); // the document holds what is needed now
    if (document.isNull()) {
        error = "it is not JSON (" + parseError.errorString().toStdString() + ")";
        return std::nullopt;
    }
    // A top level that is not an object gives an empty object, and the checks below then fail.
    const QJsonObject root = document.object();
    SSavedPlan saved;
    const QJsonValue diskSize = root.value(Key("diskSize"));
    // The disk size must be a positive multiple of 1 MiB.
    if (!IsWholeNumber(diskSize) || diskSize.toInteger() <= 0 ||
        diskSize.toInteger() % 1048576 != 0) {
        error = "its \"diskSize\" is no whole number of MB";
        return std::nullopt;
    }
    // The Disk Size field takes it back, and packing never made one larger.
    if (diskSize.toInteger() / 1048576 > kMaxDiskSizeMB) {
        error = StrFormat("its \"diskSize\" is larger than %lld MB",
                          static_cast<long long>(kMaxDiskSizeMB));
        return std::nullopt;
    }
    saved.diskSize = diskSize.toInteger();
    // A missing status reads as empty.
    saved.status = BytesOf(root.value(Key("status")).toString());
    if (const QJsonValue lowerBound = root.value(Key("lowerBound")); IsWholeNumber(lowerBound)) {
        saved.lowerBound = lowerBound.toInteger();
    }
    saved.setup.identity.setId = BytesOf(root.value(Key("setId")).toString());
    const std::optional<int64_t> planned =
        ParseUtcTime(BytesOf(root.value(Key("planned")).toString()));
    // A set id is exactly 32 lowercase hex digits, so uppercase digits are refused. The planned
    // time must parse as well.
    if (saved.setup.identity.setId.size() != 32 ||
        saved.setup.identity.setId.find_first_not_of("0123456789abcdef") != std::string::npos ||
        !planned) {
        error = "it has no \"setId\" and \"planned\" time: it was not saved to make disks from";
        return std::nullopt;
    }
    saved.setup.identity.plannedAt = *planned;
    // A missing parentSets reads as an empty array.
    for (const QJsonValue parent : root.value(Key("parentSets")).toArray()) {
        const std::string id = BytesOf(parent.toString());
        if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
            error = "its \"parentSets\" hold something that is no set id";
            return std::nullopt;
        }
        saved.setup.identity.parentSets.push_back(id);
    }
    if (!ReadChoices(root, saved.setup.choices, error)) {
        return std::nullopt;
    }
    const QJsonArray disks = root.value(Key("disks")).toArray();
    for (qsizetype d = 0; d < disks.size(); ++d) {
        const QJsonObject disk = disks.at(d).toObject();
        DiskLayout layout;
        layout.note = BytesOf(disk.value(Key("note")).toString());
        // Taken as stored, without a check.
        layout.usedSize = disk.value(Key("usedSize")).toInteger();
        const QJsonArray entries = disk.value(Key("entries")).toArray();
        layout.entries.reserve(static_cast<size_t>(entries.size()));
        for (qsizetype e = 0; e < entries.size(); ++e) {
            DiskEntry entry;
            std::optional<SEntryPiece> piece;
            if (!ReadEntry(entries.at(e), entry, piece)) {
                error = StrFormat("entry %lld of disk %lld is incomplete",
                                  static_cast<long long>(e), static_cast<long long>(d));
                return std::nullopt;
            }
            if (entry.sourcePath.front() != '/') {
                error = StrFormat("entry %lld of disk %lld has a relative \"sourcePath\" (",
                                  static_cast<long long>(e), static_cast<long long>(d)) +
                        entry.sourcePath + "): a plan names its sources from the root";
                return std::nullopt;
            }
            if (piece) {
                // The entry's index is the list's size before push_back.
                layout.SetPiece(layout.entries.size(), piece->offset, piece->length);
            }
            layout.entries.push_back(std::move(entry));
        }
        saved.plan.push_back(std::move(layout));
    }
    if (saved.plan.empty()) {
        error = "it holds no disks";
        return std::nullopt;
    }
    return saved;
}
