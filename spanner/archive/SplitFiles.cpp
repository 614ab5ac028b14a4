/*
 * Names the pieces of files that are cut across discs and writes How_to_restore.txt.
 * FormatHowToRestore walks the disc layout's pieces, keeps one entry per source file, and emits
 * three sections: a shell section of cat commands, a sha256sum check list built from the given
 * hashes, and a command-prompt section of copy /b and certutil commands. HowToRestoreFixedBytes
 * and HowToRestoreFileBytes bound that text's size in advance by counting the same strings.
 */
#include "spanner/archive/SplitFiles.h"

#include "platform/common/ChecksumLine.h"
#include "platform/common/TextFormat.h"

#include <charconv>
#include <set>

namespace {

constexpr const char* kHead =
    "Some files of this disc set were larger than one disc and were cut into pieces.\n"
    "Set_Index.txt names the disc of every piece. To get such a file back, copy the\n"
    "folders of all its discs into one folder, go there, join the pieces in order and\n"
    "check the result against its SHA-256 below.\n"
    "\n";
constexpr const char* kUnixHead = "With a shell (Linux, macOS):\n";
constexpr const char* kCheckHead =
    "Then save these lines as check.sha256 and run: sha256sum -c check.sha256\n";
constexpr const char* kPromptHead = "\nIn a command prompt (other systems):\n";

// A path as one shell word.
std::string ShellWord(std::string_view path)
{
    std::string word = "'";
    for (const char c : path) {
        // A quote cannot appear inside single quotes, so it closes the quote, adds an escaped
        // quote and reopens: it's becomes 'it'\''s'.
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// A path as a command prompt word.
std::string PromptWord(std::string_view path)
{
    std::string word = "\"";
    for (const char c : path) {
        word += c == '/' ? '\\' : c;
    }
    return word + "\"";
}

struct SSplitOnDisc
{
    std::string whole;
    uint32_t pieces = 0;
    std::string sourcePath;
};

// Reads the digits after the last "-of-". from_chars stops at the first non-digit, and pieces
// stays 0 when no digits are there.
uint32_t PiecesOf(std::string_view path)
{
    const size_t of = path.rfind("-of-");
    uint32_t pieces = 0;
    std::from_chars(path.data() + of + 4, path.data() + path.size(), pieces);
    return pieces;
}

} // namespace

std::string PieceName(std::string_view path, uint32_t piece, uint32_t pieces)
{
    return std::string(path) + StrFormat(".part%u-of-%u", piece, pieces);
}

std::string WholeOfPiece(std::string_view path)
{
    // The last ".part" is used, so the whole of a.part1-of-2.part2-of-3 is a.part1-of-2.
    const size_t part = path.rfind(".part");
    if (part == std::string_view::npos) {
        return {};
    }
    const std::string_view tail = path.substr(part + 5);
    const size_t of = tail.find("-of-");
    uint32_t piece = 0;
    uint32_t pieces = 0;
    if (of == std::string_view::npos) {
        return {};
    }
    const auto [end1, ec1] = std::from_chars(tail.data(), tail.data() + of, piece);
    const auto [end2, ec2] =
        std::from_chars(tail.data() + of + 4, tail.data() + tail.size(), pieces);
    // Rebuilding the name and comparing it rejects forms the parse alone accepts, such as
    // a.part02-of-3. The piece must also lie in 1..pieces, so a.part4-of-3 gives "".
    if (ec1 != std::errc() || end1 != tail.data() + of || ec2 != std::errc() ||
        end2 != tail.data() + tail.size() || piece == 0 || piece > pieces ||
        PieceName(path.substr(0, part), piece, pieces) != path) {
        return {};
    }
    return std::string(path.substr(0, part));
}

// A layout with no pieces still gets the fixed heads.
std::string FormatHowToRestore(const DiskLayout& layout, const WholeHashes& hashes)
{
    std::set<std::string> seen;
    std::vector<SSplitOnDisc> files;
    for (const SEntryPiece& piece : layout.pieces) {
        const DiskEntry& entry = layout.entries[piece.entry];
        // A file with several pieces on this disc is listed once, in the order of its first piece
        // in layout.pieces.
        if (!seen.insert(entry.sourcePath.Str()).second) {
            continue;
        }
        // The whole path comes from that piece's disc path; the hash is later looked up by source
        // path.
        files.push_back(SSplitOnDisc{WholeOfPiece(entry.discPath), PiecesOf(entry.discPath),
                                     entry.sourcePath.Str()});
    }
    std::string text = std::string(kHead) + kUnixHead;
    for (const SSplitOnDisc& file : files) {
        text += "  cat";
        for (uint32_t k = 1; k <= file.pieces; ++k) {
            text += ' ';
            text += ShellWord(PieceName(file.whole, k, file.pieces));
        }
        text += " > " + ShellWord(file.whole) + "\n";
    }
    text += kCheckHead;
    for (const SSplitOnDisc& file : files) {
        const auto hash = hashes.find(file.sourcePath);
        text +=
            ChecksumLine(hash != hashes.end() ? hash->second : std::string(64, '0'), file.whole);
    }
    text += kPromptHead;
    for (const SSplitOnDisc& file : files) {
        text += "  copy /b";
        for (uint32_t k = 1; k <= file.pieces; ++k) {
            // copy /b joins its sources with +, so three pieces give "a.part1-of-3" +
            // "a.part2-of-3" + "a.part3-of-3".
            text += k == 1 ? " " : " + ";
            text += PromptWord(PieceName(file.whole, k, file.pieces));
        }
        text += ' ';
        text += PromptWord(file.whole);
        text += "\n  certutil -hashfile ";
        text += PromptWord(file.whole);
        text += " SHA256\n";
    }
    return text;
}

int64_t HowToRestoreFixedBytes()
{
    return static_cast<int64_t>(
        std::string_view(kHead).size() + std::string_view(kUnixHead).size() +
        std::string_view(kCheckHead).size() + std::string_view(kPromptHead).size());
}

int64_t HowToRestoreFileBytes(std::string_view discPath, uint32_t pieces)
{
    // Each name at most doubles when quoted ('\'' for a quote); each piece name adds its
    // suffix; the hash line is the checksum list's.
    const size_t quoted = 2 * discPath.size() + 2;
    // Formatting pieces as both numbers gives the longest suffix any piece can have: for 12
    // pieces, .part12-of-12, which is 13 characters.
    const size_t pieceName = quoted + StrFormat(".part%u-of-%u", pieces, pieces).size();
    // Follows the cat line: "  cat" is 5 characters, each piece adds a space, then " > " is 3,
    // then the quoted whole name and the newline.
    const size_t catLine = 5 + pieces * (pieceName + 1) + 3 + quoted + 1;
    // Every piece is counted with a 3-character " + " separator, the first piece included,
    // followed by the space, the quoted whole name and the newline.
    const size_t copyLine = 10 + pieces * (pieceName + 3) + 1 + quoted + 1;
    const size_t certLine = 22 + quoted + 8;
    return static_cast<int64_t>(catLine + ChecksumLineBytes(discPath) + copyLine + certLine);
}
