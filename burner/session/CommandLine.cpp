/*
 * Turns the program's argument list into batch words and ordered option letters, then applies
 * them. ParseCommandLine only records what it finds: whole words fill SCommandLine.words, every
 * other token becomes an SCommandOption with its letter, value and illegal flag, and a missing
 * value sets the error text. ApplyCommandLine then walks those options in the given order against
 * SBurnerFields and an ICommandLineTarget. It ends by handing the last f path to LoadBurnList,
 * which turns BurnList lines into list items. DefaultBurnerFields gives the starting fields, with
 * today's local date as the volume label.
 */
#include "burner/session/CommandLine.h"

#include "burner/session/BurnList.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>

// Gives today's local date as zero-padded year, month and day joined by underscores; the 32-byte
// buffer holds those ten characters with room to spare.
std::string DateLabel()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y_%m_%d", &local);
    return text;
}

SBurnerFields DefaultBurnerFields()
{
    SBurnerFields fields;
    // Only the label differs from the SBurnerFields defaults; the l option of ApplyCommandLine
    // writes over this field.
    fields.volumeLabel = DateLabel();
    return fields;
}

namespace {

// Length of the option prefix ("--", "-" or "/"); 0 when the token is no option.
size_t PrefixLength(const std::string& token)
{
    // Checked before the one-character prefixes, so "--d" reads its letter after both dashes and
    // not the second dash.
    if (token.rfind("--", 0) == 0) {
        return 2;
    }
    // A lone "-" or "/" still counts as prefixed; ParseCommandLine then finds no letter after it
    // and marks the token illegal.
    if (!token.empty() && (token[0] == '-' || token[0] == '/')) {
        return 1;
    }
    return 0;
}

// Leading blanks and a sign allowed; no digits give 0.
int ParseDeviceIndex(const std::string& text)
{
    // Works like atoi but saturates, and stops at the first non-digit: "2a5" gives 2, and
    // "-99999999999" gives -INT_MAX.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i++] == '-';
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping inside the loop keeps value * 10 from overflowing long long on very long digit
        // strings.
        if (value > INT_MAX) {
            value = INT_MAX; // far out of range either way
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// Whole seconds since 1970, above 0.
bool ParseSeconds(const std::string& text, std::optional<int64_t>* seconds)
{
    // A leading digit is required because strtoll alone would also accept leading blanks and a
    // sign.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Any trailing character, as in "12s", rejects the text, and so does "0".
    if (*end != '\0' || value <= 0) {
        return false;
    }
    *seconds = value;
    return true;
}

// A recovery share: a whole percent from 1 to 50 of the image.
bool ParsePercent(const std::string& text, int* percent)
{
    // At most two digits, so atoi never sees a sign or a large number: "05" gives 5, while "050"
    // and "+5" are rejected.
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > 50) {
        return false;
    }
    *percent = value;
    return true;
}

} // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one branch per option word
SCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    // Each token is tried against the whole words first, so "--recorder" is never read as the
    // letter r. A later failure overwrites error, so only the last bad value is reported, and
    // parsing still runs to the end.
    SCommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& token = args[i];
        // Takes the following argument as the value by advancing the loop index, so a value such
        // as "-x" is never parsed as an option; at the end of the list it leaves i and out
        // unchanged.
        auto nextValue = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            *out = args[++i];
            return true;
        };
        if (token == "--batch") {
            result.words.batch = true;
            continue;
        }
        if (token == "--help" || token == "-h") {
            result.words.help = true;
            continue;
        }
        if (token == "--version") {
            result.words.version = true;
            continue;
        }
        if (token == "--no-verify") {
            result.words.noVerify = true;
            continue;
        }
        if (token == "--rockridge" || token == "--no-rockridge") {
            result.words.rockRidge = token == "--rockridge";
            continue;
        }
        if (token == "--no-recovery") {
            // Zero stands for no recovery share; a later --recovery still wins because the last
            // word counts.
            result.words.recoveryPercent = 0;
            continue;
        }
        if (token == "--recovery") {
            std::string value;
            int percent = 0;
            if (!nextValue(&value) || !ParsePercent(value, &percent)) {
                result.error = token + " takes a whole percent from 1 to 50";
            } else {
                result.words.recoveryPercent = percent;
            }
            continue;
        }
        if (token == "--eject") {
            result.words.eject = true;
            continue;
        }
        if (token == "--volume-time") {
            std::string value;
            // ParseSeconds writes volumeTime only on success, so a bad value keeps any earlier
            // one.
            if (!nextValue(&value) || !ParseSeconds(value, &result.words.volumeTime)) {
                result.error = token + " takes seconds since 1970";
            }
            continue;
        }
        if (token == "--result") {
            std::string value;
            if (!nextValue(&value) || value.empty()) {
                result.error = token + " takes a file";
            } else {
                result.words.result = value;
            }
            continue;
        }
        if (token == "--recorder" || token == "--speed") {
            std::string value;
            if (!nextValue(&value) || value.empty()) {
                result.error = token + " takes a value";
                continue;
            }
            (token == "--recorder" ? result.words.recorder : result.words.speed) = value;
            continue;
        }
        SCommandOption option;
        option.token = token;
        const size_t prefix = PrefixLength(token);
        // A token is sorted by the first letter after its prefix alone: "--file x", "-f x" and
        // "/f=x" all become the f option. A bare word without a prefix gets letter 0 and falls to
        // illegal.
        option.letter = prefix > 0 && prefix < token.size() ? token[prefix] : 0;
        switch (option.letter) {
        case 'd':
        case 'f':
        case 'l':
            // The text after the first "=" is the value, so "-l=A=B" gives "A=B"; without "=" the
            // next argument is taken.
            if (const size_t equals = token.find('='); equals != std::string::npos) {
                option.value = token.substr(equals + 1);
            } else if (!nextValue(&option.value)) {
                result.error = token + " takes a value";
                // Marked illegal so ApplyCommandLine shows it in a box instead of acting on an
                // empty value.
                option.illegal = true;
            }
            break;
        case 'i':
        case 'j':
        case 'm':
        case 'q':
        case 't':
        case 'u':
            break;
        default:
            option.illegal = true;
            // Only double-dash tokens are listed as unknown words; an illegal "-x", "/x" or bare
            // word gets only its box.
            if (prefix == 2) {
                result.unknownWords.push_back(token);
            }
        }
        // Illegal options are kept too, so their boxes appear in command-line order.
        result.options.push_back(std::move(option));
    }
    return result;
}

void ApplyCommandLine(const SCommandLine& commandLine, SBurnerFields& fields,
                      ICommandLineTarget& target)
{
    // Any option at all, illegal ones included, clears the three file systems, so only those named
    // by i, j and u end up on; with no options the fields keep their values.
    if (!commandLine.options.empty()) {
        fields.useIso = fields.useJoliet = fields.useUdf = false;
    }
    // Cleared on every call; only a q option turns it back on.
    fields.askForAnotherCopy = false;
    // Only the last f counts, and the list is loaded after the loop, once every other option is in
    // effect.
    std::string listPath;
    for (const SCommandOption& option : commandLine.options) {
        if (option.illegal) {
            target.MessageBox("illegal option: " + option.token);
            continue;
        }
        switch (option.letter) {
        case 'd':
            // Parsed leniently: "-d=abc" selects index 0.
            target.SelectDevice(ParseDeviceIndex(option.value));
            break;
        case 'f':
            listPath = option.value;
            break;
        case 'i':
            fields.useIso = true;
            break;
        case 'j':
            fields.useJoliet = true;
            break;
        case 'l':
            fields.volumeLabel = option.value;
            break;
        case 'm':
            target.ReadInsertedDisc();
            break;
        case 'q':
            fields.askForAnotherCopy = true;
            break;
        case 't':
            // Uses the label as it stands at this point, so "-l NAME -t" shows NAME while "-t -l
            // NAME" shows the earlier label.
            target.SetTitle(fields.volumeLabel);
            break;
        case 'u':
            fields.useUdf = true;
            break;
        default:
            break;
        }
    }
    if (!listPath.empty()) {
        LoadBurnList(listPath, target);
    }
}

// A file that cannot be read gives one box and adds nothing; otherwise each line becomes an item,
// and capacity and the Burn button are refreshed once at the end.
void LoadBurnList(const std::string& path, ICommandLineTarget& target)
{
    std::vector<SBurnListLine> lines;
    if (std::string why; !ReadBurnList(path, &lines, &why)) {
        target.MessageBox("Could not open file: " + why);
        return;
    }
    for (SBurnListLine& line : lines) {
        // A malformed line gets its box but still goes through the checks below and becomes an
        // item.
        if (line.malformed) {
            target.MessageBox("Malformed source list");
        }
        if (line.emptyFolder) {
            target.AddListItem(std::make_shared<CEmptyFolderObject>(std::move(line.discPath)));
            continue;
        }
        // A checksum line's item is built from the bytes of the whole list, not from its own line
        // alone.
        if (IsChecksumListLine(line)) {
            target.AddListItem(std::make_shared<CChecksumObject>(std::move(line.discPath),
                                                                 ChecksumListBytes(lines)));
            continue;
        }
        target.AddListItem(
            std::make_shared<CFileObject>(std::move(line.discPath), std::move(line.sourcePath)));
    }
    target.UpdateCapacity();
    target.UpdateBurnButton();
}
