#include "spanner/mastering/NameChanges.h"

#include "platform/common/TextFormat.h"
#include "platform/fsimage/FsiNames.h"
#include "platform/fsimage/FsiUdfWriter.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

namespace {

// The trees whose names are worked out, by who writes them.
enum class ETree
{
    kBuilderUdf,
    kBuilderJoliet,
    kToolJoliet, // the mastering tool's Joliet (its -joliet-long)
};

// Joliet names may be 103 UTF-16 units long (the long-name form both writers use).
constexpr size_t kJolietUnits = 103;
// Where the mastering tool's Joliet numbering stops widening its numbers.
constexpr size_t kToolMaxDigits = 7;

const char* TreeName(ETree tree)
{
    return tree == ETree::kBuilderUdf ? "UDF" : "Joliet";
}

std::string Utf8Of(std::u16string_view units)
{
    std::string out;
    FsiAppendUtf16AsUtf8(out, units);
    return out;
}

std::u16string Units(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// The builder's UDF name: OSTA compressed, cut to 255 bytes keeping a short extension, and
// numbered "_N" after a clash (the first of the clashing names in byte order keeps its own).
std::string FitUdf(const std::u32string& stem, const std::u32string& tail, size_t unitBytes)
{
    std::u32string s = stem;
    for (;;) {
        std::string candidate = FsiOstaCompress(s + tail, 4096);
        if (candidate.size() <= kFsiUdfMaxNameBytes) {
            return candidate;
        }
        const size_t over = (candidate.size() - kFsiUdfMaxNameBytes + unitBytes - 1) / unitBytes;
        s.resize(s.size() > over ? s.size() - over : 0);
    }
}

std::vector<std::u16string> BuilderUdfNames(const std::vector<std::string>& raw)
{
    std::vector<std::u16string> out;
    std::set<std::string> taken;
    for (const std::string& bytes : raw) {
        const std::u32string name = FsiDecodeName(bytes);
        std::string osta = FsiOstaCompress(name, 4096);
        const bool cut = osta.size() > kFsiUdfMaxNameBytes;
        std::u32string stem = name;
        std::u32string ext;
        const size_t dot = name.rfind(U'.');
        if (dot != std::u32string::npos && dot > 0 && name.size() - dot <= 16) {
            stem = name.substr(0, dot);
            ext = name.substr(dot);
        }
        const size_t unitBytes = static_cast<uint8_t>(osta[0]) == 8 ? 1 : 2;
        if (cut) {
            osta = FitUdf(stem, ext, unitBytes);
        }
        for (uint64_t n = 1; !taken.insert(osta).second; ++n) {
            const std::string number = FsiNumberSuffix(n);
            osta = FitUdf(stem, std::u32string(number.begin(), number.end()) + ext, unitBytes);
        }
        out.push_back(FsiOstaToUtf16(osta));
    }
    return out;
}

// The builder's Joliet name: forbidden characters as '_', cut to 103 units keeping a short
// extension of a file, numbered "_N" after a clash.
std::vector<std::u16string> BuilderJolietNames(const std::vector<std::string>& raw,
                                               const std::vector<bool>& folder)
{
    std::vector<std::u16string> out;
    std::set<std::u16string> taken;
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::u16string full = FsiJolietChars(FsiDecodeName(raw[i]));
        std::u16string stem = full;
        std::u16string ext;
        const size_t dot = full.rfind(u'.');
        if (!folder[i] && dot != std::u16string::npos && dot > 0 && full.size() - dot <= 16) {
            stem = full.substr(0, dot);
            ext = full.substr(dot);
        }
        std::u16string name =
            full.size() <= kJolietUnits ? full : FsiCutUtf16(stem, kJolietUnits - ext.size()) + ext;
        if (name.empty()) {
            name.assign(1, u'_');
        }
        for (uint64_t n = 1; !taken.insert(name).second; ++n) {
            const std::u16string suffix = Units(FsiNumberSuffix(n));
            name = FsiCutUtf16(stem, kJolietUnits - ext.size() - suffix.size()) + suffix + ext;
        }
        out.push_back(std::move(name));
    }
    return out;
}

// The mastering tool's Joliet characters: UCS-2 only, so a character outside the Basic
// Multilingual Plane, each byte that is not UTF-8, control characters and * / : ; ? \ all
// become '_'.
std::u16string ToolJolietChars(std::string_view bytes)
{
    std::u16string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        bool utf8 = false;
        std::u32string decoded;
        if (i + length <= bytes.size()) {
            decoded = FsiDecodeName(bytes.substr(i, length), &utf8);
            utf8 = utf8 && decoded.size() == 1;
        }
        if (!utf8) {
            out.push_back(u'_');
            ++i;
            continue;
        }
        i += length;
        const char32_t c = decoded.front();
        const bool held = c >= 0x20 && c < 0x10000 && c != U'*' && c != U'/' && c != U':' &&
                          c != U';' && c != U'?' && c != U'\\';
        out.push_back(held ? static_cast<char16_t>(c) : u'_');
    }
    return out;
}

// Its cut: a folder to 103 units; a file keeps up to 104 (103 and the dot), its extension cut
// to three characters first when both do not fit.
std::u16string ToolJolietCut(const std::u16string& src, bool folder)
{
    if (folder) {
        return src.substr(0, std::min(src.size(), kJolietUnits));
    }
    const size_t dot = src.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 == src.size()) {
        return src.substr(0, std::min(src.size(), kJolietUnits));
    }
    const size_t lext = src.size() - dot - 1;
    const size_t lname = dot;
    const bool over = src.size() > kJolietUnits + 1;
    const size_t lnext =
        over && lext > 3 ? (lname < kJolietUnits - 3 ? kJolietUnits - lname : 3) : lext;
    const size_t lnname = over ? kJolietUnits - lnext : lname;
    return src.substr(0, lnname) + u'.' + src.substr(dot + 1, lnext);
}

// Its numbering: every name of a clash (not only the later ones) gets a number of as few
// digits as hold them, from 0, in place of the name's last characters when there is no room.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the tool's rules, in its order
std::vector<std::u16string> ToolJolietNames(const std::vector<std::string>& raw,
                                            const std::vector<bool>& folder)
{
    std::vector<std::u16string> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        out[i] = ToolJolietCut(ToolJolietChars(raw[i]), folder[i]);
    }
    std::vector<size_t> order(raw.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&out](size_t a, size_t b) { return out[a] < out[b]; });
    std::set<std::u16string> table(out.begin(), out.end());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && out[order[j + 1]] == out[order[i]]) {
            ++j;
        }
        if (j == i) {
            ++i;
            continue;
        }
        const std::u16string shared = out[order[i]];
        const bool isFolder = folder[order[i]];
        for (size_t digits = 1; digits <= kToolMaxDigits; ++digits) {
            std::u16string name = shared;
            std::u16string ext;
            const size_t dot = shared.rfind(u'.');
            bool withDot = false;
            if (dot != std::u16string::npos && !isFolder) {
                withDot = true;
                name = shared.substr(0, dot);
                ext = shared.substr(dot + 1);
                long max = static_cast<long>(kJolietUnits) + 1 - static_cast<long>(ext.size()) - 1 -
                           static_cast<long>(digits);
                if (max <= 0) {
                    const long extLength = static_cast<long>(ext.size()) + max - 1;
                    ext.resize(static_cast<size_t>(std::max(extLength, 0L)));
                    max = static_cast<long>(kJolietUnits) + 2 - static_cast<long>(ext.size()) - 1 -
                          static_cast<long>(digits);
                }
                if (static_cast<size_t>(max) < name.size()) {
                    name.resize(static_cast<size_t>(max));
                }
            } else if (kJolietUnits - digits < name.size()) {
                name.resize(kJolietUnits - digits);
            }
            uint64_t limit = 1;
            for (size_t d = 0; d < digits; ++d) {
                limit *= 10;
            }
            std::vector<std::u16string> made;
            uint64_t change = 0;
            bool ok = true;
            for (size_t k = i; k <= j && ok; ++k) {
                for (;;) {
                    std::string number = std::to_string(change);
                    number.insert(0, number.size() < digits ? digits - number.size() : 0, '0');
                    std::u16string candidate = name + Units(number);
                    if (withDot) {
                        candidate += u'.' + ext;
                    }
                    ++change;
                    if (change > limit) {
                        ok = false;
                        break;
                    }
                    if (table.count(candidate) == 0) {
                        table.insert(candidate);
                        made.push_back(std::move(candidate));
                        break;
                    }
                }
            }
            if (ok) {
                for (size_t k = i; k <= j; ++k) {
                    out[order[k]] = made[k - i];
                }
                break;
            }
        }
        i = j + 1;
    }
    return out;
}

// Printable ASCII that no tree replaces, short enough for all: every tree keeps such a name,
// and a folder holding only such names (all different) has nothing to number either.
bool KeptEverywhere(std::string_view name)
{
    return name.size() <= kJolietUnits && std::all_of(name.begin(), name.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte >= 0x20 && byte < 0x7f &&
                      std::string_view("*/:;?\\").find(c) == std::string_view::npos;
           });
}

// The name as a reader of a Unicode tree expects it unchanged: the bytes, when they are UTF-8.
bool SameName(const std::string& raw, const std::u16string& held)
{
    bool utf8 = true;
    FsiDecodeName(raw, &utf8);
    return utf8 && Utf8Of(held) == raw;
}

std::vector<ETree> TreesOf(DiskFormat format)
{
    switch (format) {
    case DiskFormat::kBuilderUdf:
        return {ETree::kBuilderUdf};
    case DiskFormat::kBuilderJoliet:
        return {ETree::kBuilderJoliet};
    case DiskFormat::kScriptJoliet:
        return {ETree::kToolJoliet};
    case DiskFormat::kScriptIso1999: // Rock Ridge keeps every name; no Joliet tree
    case DiskFormat::kAllowance:     // a project: the burning program decides
        break;
    }
    return {};
}

// The tree mavrel --verify reads the disc through; none when that is Rock Ridge (or no
// image), whose names are the bytes as planned.
std::optional<ETree> ReadBackTree(DiskFormat format)
{
    if (format == DiskFormat::kBuilderUdf) {
        return ETree::kBuilderUdf;
    }
    if (format == DiskFormat::kBuilderJoliet && !FormatSpec(format).rockRidge) {
        return ETree::kBuilderJoliet;
    }
    return std::nullopt;
}

// A name for the list: control characters escaped as on a terminal, and each byte that is
// not UTF-8 as \xNN, since that byte is what the file systems change.
std::string ShownName(std::string_view bytes)
{
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        bool utf8 = lead < 0x80;
        if (!utf8 && i + length <= bytes.size()) {
            utf8 = FsiDecodeName(bytes.substr(i, length), &utf8).size() == 1 && utf8;
        }
        if (!utf8) {
            out += StrFormat("\\x%02x", lead);
            ++i;
            continue;
        }
        out += bytes.substr(i, length);
        i += length;
    }
    return TerminalText(out);
}

} // namespace

CDiscNames::CDiscNames(const std::vector<DiskEntry>& entries, DiskFormat format)
{
    nodes.push_back(SNode{std::string(), true, {}, {}});
    // A disk's entries come a folder at a time: the last one's folders are looked up once.
    std::string_view lastFolder;
    size_t lastNode = 0;
    bool haveLast = false;
    for (const DiskEntry& entry : entries) {
        const std::string_view discPath = entry.discPath;
        const size_t cut = discPath.rfind('/');
        const std::string_view folder =
            cut == std::string_view::npos ? std::string_view() : discPath.substr(0, cut);
        const std::string_view leaf =
            cut == std::string_view::npos ? discPath : discPath.substr(cut + 1);
        if (leaf.empty()) {
            AddPath(0, discPath, entry.folder);
            continue;
        }
        if (!haveLast || folder != lastFolder) {
            lastNode = AddPath(0, folder, true);
            lastFolder = folder;
            haveLast = true;
        }
        Add(lastNode, leaf, entry.folder);
    }
    std::string path;
    NameFolder(0, path, format);
}

size_t CDiscNames::AddPath(size_t at, std::string_view path, bool folder)
{
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!name.empty()) {
            at = Add(at, name, !path.empty() || folder);
        }
    }
    return at;
}

size_t CDiscNames::Add(size_t parent, std::string_view name, bool folder)
{
    std::vector<size_t>& children = nodes[parent].children;
    const auto at = std::lower_bound(children.begin(), children.end(), name,
                                     [this](size_t child, std::string_view key) {
                                         return std::string_view(nodes[child].name) < key;
                                     });
    if (at != children.end() && nodes[*at].name == name) {
        nodes[*at].folder = nodes[*at].folder || folder;
        return *at;
    }
    const size_t index = nodes.size();
    children.insert(at, index);
    nodes.push_back(SNode{std::string(name), folder, {}, {}});
    return index;
}

void CDiscNames::NameFolder(size_t folder, std::string& path, DiskFormat format)
{
    const std::vector<size_t>& children = nodes[folder].children;
    const bool allKept = std::all_of(children.begin(), children.end(), [this](size_t child) {
        return KeptEverywhere(nodes[child].name);
    });
    if (!allKept) {
        std::vector<std::string> raw;
        std::vector<bool> isFolder;
        for (const size_t child : children) {
            raw.push_back(nodes[child].name);
            isFolder.push_back(nodes[child].folder);
        }
        const std::optional<ETree> readBack = ReadBackTree(format);
        for (const ETree tree : TreesOf(format)) {
            const std::vector<std::u16string> held =
                tree == ETree::kBuilderUdf      ? BuilderUdfNames(raw)
                : tree == ETree::kBuilderJoliet ? BuilderJolietNames(raw, isFolder)
                                                : ToolJolietNames(raw, isFolder);
            for (size_t i = 0; i < children.size(); ++i) {
                if (SameName(raw[i], held[i])) {
                    continue;
                }
                changes.push_back({path + raw[i], Utf8Of(held[i]), TreeName(tree)});
                if (readBack == tree) {
                    nodes[children[i]].readBack = Utf8Of(held[i]);
                }
            }
        }
    }
    const size_t length = path.size();
    for (const size_t child : children) {
        if (nodes[child].folder) {
            path.append(nodes[child].name).push_back('/');
            NameFolder(child, path, format);
            path.resize(length);
        }
    }
}

std::string CDiscNames::ReadBackPath(const std::string& discPath) const
{
    std::string out = discPath.starts_with('/') ? "/" : "";
    size_t at = 0;
    std::string_view path = discPath;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string name(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty()) {
            continue;
        }
        const std::vector<size_t>& children = nodes[at].children;
        const auto found = std::lower_bound(
            children.begin(), children.end(), name,
            [this](size_t child, const std::string& key) { return nodes[child].name < key; });
        if (found == children.end() || nodes[*found].name != name) {
            return discPath;
        }
        at = *found;
        if (!out.empty() && out.back() != '/') {
            out += '/';
        }
        out += nodes[at].readBack.empty() ? name : nodes[at].readBack;
    }
    return out;
}

PlanNameChanges PlanNameChangesFor(const DiskPlan& plan, DiskFormat format)
{
    PlanNameChanges out;
    for (const DiskLayout& layout : plan) {
        out.push_back(CDiscNames(layout.entries, format).Changes());
    }
    return out;
}

std::string NameChangesText(const std::string& diskName, const std::vector<SNameChange>& changes)
{
    std::string text = StrFormat("%s: the disc's file systems will change %zu name%s; the disc "
                                 "will hold the name after the arrow:",
                                 diskName.c_str(), changes.size(), changes.size() == 1 ? "" : "s");
    for (const SNameChange& change : changes) {
        text += "\n  " + change.fileSystem + ": " + ShownName(change.discPath) + " -> " +
                ShownName(change.discName);
    }
    return text;
}
