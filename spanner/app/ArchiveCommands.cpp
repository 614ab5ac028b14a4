/*
 * Runs the batch commands --verify, --find and --repair. RunArchiveCommand skips leading --batch
 * words, matches the next argument against kCommands and hands the rest to that command's Run
 * function, or returns nothing when none matches. RunVerify checks a disc through a listener that
 * prints each problem, then prints a summary and a recovery line. RunFind loads each set's index
 * from index files or discs and prints every match as disk, path and size. A usage error or
 * unreadable input exits with 2; a damaged disc or a search with no match exits with 1.
 */
#include "spanner/app/ArchiveCommands.h"

#include "platform/common/FileRead.h"
#include "platform/common/TextFormat.h"
#include "platform/discread/DiscReader.h"
#include "spanner/app/CBatchHost.h"
#include "spanner/app/RecoveryCommands.h"
#include "spanner/archive/DiscVerify.h"
#include "spanner/archive/IndexSearch.h"
#include "spanner/archive/SetIndexReader.h"
#include "spanner/model/DiskName.h"

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

const char* const kArchiveUsage = "usage: mavrel --verify PATH\n"
                                  "       mavrel --find TEXT PATH...\n"
                                  "       mavrel --repair SOURCE --out IMAGE\n";

namespace {

// An index of a million files is about 70 MB.
constexpr uint64_t kIndexLimit = uint64_t{1} << 30;

// Exit code 2 marks a usage error, and the usage text follows the message on standard error.
int BadArguments(const std::string& text)
{
    std::fprintf(stderr, "mavrel: %s\n%s", text.c_str(), kArchiveUsage);
    return 2;
}

// Unreadable input also exits with 2, after the path and reason are passed to the host's
// MessageBox.
int CannotRead(CBatchHost& host, const std::string& path, const std::string& why)
{
    host.MessageBox(path + ": " + why);
    return 2;
}

// Binary megabytes with one decimal: 1572864 bytes gives 1.5.
std::string Megabytes(uint64_t bytes)
{
    return StrFormat("%.1f", static_cast<double>(bytes) / 1048576.0);
}

// Results go to standard output, one line each; names with control characters are escaped
// there too, so every result stays one line.
class CVerifyPrinter : public IVerifyListener
{
public:
    CVerifyPrinter(CBatchHost& statusHost, std::string discPath)
        : host(statusHost), path(std::move(discPath))
    {
    }

    void OnProgress(uint64_t bytesDone, uint64_t bytesTotal, size_t filesDone,
                    size_t filesTotal) override
    {
        // An empty disc counts as done, which also keeps the division from dividing by zero.
        host.SetProgress(bytesTotal > 0
                             ? static_cast<double>(bytesDone) / static_cast<double>(bytesTotal)
                             : 1.0);
        host.SetStatus("Verifying " + path + ": " + std::to_string(filesDone) + " of " +
                       std::to_string(filesTotal) + " files, " + Megabytes(bytesDone) + " of " +
                       Megabytes(bytesTotal) + " MB");
    }

    void OnProblem(EFileCheck problem, const std::string& file, const std::string& detail) override
    {
        // The problem's enum value indexes this table, so the words must stay in the order of
        // EFileCheck's values.
        static constexpr const char* kWords[] = {"missing", "changed", "unreadable"};
        std::string line =
            std::string(kWords[static_cast<int>(problem)]) + ": " + TerminalText(file);
        if (!detail.empty()) {
            line += " (" + TerminalText(detail) + ")";
        }
        Print(line);
    }

    void OnBadLine(size_t line) override
    {
        Print("not a checksum line: line " + std::to_string(line) + " of the list");
    }

    // The host's line is cleared first and stdout is flushed after, so results and status keep
    // their order on one terminal.
    void Print(const std::string& line)
    {
        host.ClearLine();
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    CBatchHost& host;
    std::string path;
};

// Only nonzero counts are named: 10 files with 7 good, 2 changed and 1 bad line give "name: 7 of
// 10 files match; 2 changed, 1 line not understood".
std::string SummaryLine(const SVerifySummary& summary)
{
    if (summary.AllGood()) {
        return summary.manifestName + ": all " + std::to_string(summary.files) + " files match";
    }
    std::string line = summary.manifestName + ": " + std::to_string(summary.good) + " of " +
                       std::to_string(summary.files) + " files match";
    const std::pair<size_t, const char*> counts[] = {
        {summary.changed, " changed"},
        {summary.missing, " missing"},
        {summary.unreadable, " unreadable"},
        {summary.badLines,
         summary.badLines == 1 ? " line not understood" : " lines not understood"},
    };
    // The first count named follows a semicolon, and every later one a comma.
    const char* separator = "; ";
    for (const auto& [count, word] : counts) {
        if (count > 0) {
            line += separator + std::to_string(count) + word;
            separator = ", ";
        }
    }
    return line;
}

int RunVerify(std::span<const std::string> operands)
{
    if (operands.size() != 1 || operands.front().empty()) {
        return BadArguments("--verify takes one PATH: a folder, an image file or a drive");
    }
    const std::string& path = operands.front();
    // The host writes to standard error and is told whether that is a terminal.
    CBatchHost host(stderr, isatty(fileno(stderr)) != 0);
    std::string error;
    std::unique_ptr<IDiscReader> disc = OpenDisc(path, error);
    CVerifyPrinter printer(host, path);
    SVerifySummary summary;
    if (!disc || !VerifyDisc(*disc, printer, summary, error)) {
        // A disc whose file system is damaged may still be rebuilt from its recovery data.
        const int status = CannotRead(host, path, error);
        PrintRecoveryLine(host, path, true);
        return status;
    }
    host.EndCommand();
    printer.Print(TerminalText(SummaryLine(summary)));
    // Exit 0 needs every file to match and PrintRecoveryLine to return false; either one alone
    // makes it 1.
    const bool damaged = PrintRecoveryLine(host, path, !summary.AllGood());
    return summary.AllGood() && !damaged ? 0 : 1;
}

// A file that starts as an index is one; any other file is taken for an image.
bool LooksLikeIndexFile(const std::string& path)
{
    struct stat info
    {
    };
    // Only regular files can be index files; drives, folders and anything else go on to OpenDisc.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // The name after the last slash decides first, and the file's start is read only when the name
    // differs.
    const size_t slash = path.rfind('/');
    if (std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1) ==
        kSetIndexName) {
        return true;
    }
    char start[16] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const ssize_t got = read(fd, start, sizeof start);
    close(fd);
    // A file shorter than 16 bytes, or whose first 16 bytes differ from this text, is taken for an
    // image.
    return got == static_cast<ssize_t>(sizeof start) &&
           std::string_view(start, sizeof start) == "Mavrel set index";
}

// An index file is read directly; anything else is opened as a disc and its root is searched for
// the index by name.
bool LoadIndexText(const std::string& path, std::string& text, std::string& error)
{
    if (LooksLikeIndexFile(path)) {
        return ReadWholeFile(path, kIndexLimit, text, error);
    }
    std::unique_ptr<IDiscReader> disc = OpenDisc(path, error);
    if (!disc) {
        return false;
    }
    // The index lies in the root: the rest of a folder disc is never walked for it.
    std::vector<SDiscFile> files;
    if (!disc->ListRootFiles(files, error)) {
        return false;
    }
    for (const SDiscFile& file : files) {
        if (file.path == kSetIndexName) {
            return ReadDiscFile(*disc, file, kIndexLimit, text, error);
        }
    }
    error = "the disc holds no " + std::string(kSetIndexName);
    return false;
}

int RunFind(std::span<const std::string> operands)
{
    if (operands.size() < 2) {
        return BadArguments("--find takes TEXT and at least one PATH");
    }
    if (operands.front().empty()) {
        return BadArguments("--find needs a TEXT to look for; * finds every file");
    }
    CBatchHost host(stderr, isatty(fileno(stderr)) != 0);
    // Every index is read before anything is printed: a bad PATH prints no half answer. The
    // discs of one set carry the same index, so each set is searched once.
    std::vector<std::pair<std::string, std::unique_ptr<CSetIndex>>> indexes;
    std::set<std::string> setIds;
    // Paths are read in order, and the first that fails returns 2 before any result is printed.
    for (const std::string& path : operands.subspan(1)) {
        if (path.empty()) {
            return BadArguments("an empty PATH names nothing");
        }
        std::string text;
        std::string error;
        auto index = std::make_unique<CSetIndex>();
        if (!LoadIndexText(path, text, error) || !index->Parse(std::move(text), error)) {
            return CannotRead(host, path, error);
        }
        const std::string& setId = index->Header().setId;
        // An index without a set id is always kept, and one whose id was already seen is dropped,
        // so two discs of one set are searched once.
        if (setId.empty() || setIds.insert(setId).second) {
            indexes.emplace_back(path, std::move(index));
        }
    }
    const CPathPattern pattern(operands.front());
    size_t found = 0;
    std::string out;
    for (const auto& [path, index] : indexes) {
        // SearchSetIndex calls back once per match and returns how many index lines it skipped.
        const size_t badLines = SearchSetIndex(*index, pattern, [&](const SFoundFile& file) {
            ++found;
            out += DiskName(file.disk) + "\t";
            out += TerminalText(file.path);
            out += StrFormat("\t%" PRIu64 "\n", file.size);
            // Matches are buffered and written out each time the buffer reaches 1 MiB, so a long
            // answer does not sit whole in memory.
            if (out.size() >= 1 << 20) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        });
        // Skipped lines are reported for each PATH but do not change the exit code.
        if (badLines > 0) {
            host.MessageBox(path + ": " + std::to_string(badLines) +
                            " lines of the index are not file lines and were skipped");
        }
    }
    // Writes what is left in the buffer; the exit is 0 only if anything matched.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return found > 0 ? 0 : 1;
}

struct SCommand
{
    std::string_view word;
    int (*run)(std::span<const std::string> operands);
};

// A new command needs one entry here and a Run function taking its operands as a span.
constexpr SCommand kCommands[] = {
    {"--verify", RunVerify},
    {"--find", RunFind},
    {"--repair", RunRepair},
};

} // namespace

// Returns nullopt when the arguments hold no archive command, so the caller can handle them
// another way.
std::optional<int> RunArchiveCommand(const std::vector<std::string>& args)
{
    // "--batch" may stand before the command: these are batch commands anyway.
    size_t at = 0;
    // Any number of --batch words are skipped: "--batch --batch --find x p" runs --find.
    while (at < args.size() && args[at] == "--batch") {
        ++at;
    }
    // Arguments made only of --batch words, or no arguments at all, hold no command.
    if (at == args.size()) {
        return std::nullopt;
    }
    for (const SCommand& command : kCommands) {
        if (args[at] == command.word) {
            std::span<const std::string> operands(args.data() + at + 1, args.size() - at - 1);
            // Everything after the command is an operand; "--" may still mark that.
            if (!operands.empty() && operands.front() == "--") {
                operands = operands.subspan(1);
            }
            return command.run(operands);
        }
    }
    return std::nullopt;
}
