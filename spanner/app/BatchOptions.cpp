/*
 * Turns the batch mode's argument list into a BatchOptions, or into a one-line reason for refusing
 * it. ParseBatchArguments walks the arguments, looks each --name up in the kOptionRules table and
 * hands its value to that rule's action, which parses, range-checks and stores it or returns why
 * it cannot. The word tables feed both the lookup of a word option's value and, through
 * WordChoices, the wording of its refusal. Only after every argument is read are the options
 * checked against each other: back end against format, a --plan run against paths and packing, and
 * a scanning run for at least one PATH.
 */
#include "spanner/app/BatchOptions.h"

#include "platform/common/ProgramPath.h"
#include "spanner/model/DiskSize.h"

#include <charconv>
#include <cmath>
#include <span>
#include <string_view>

// The first form scans and packs PATHs; the second only writes disks of a saved plan, which
// ParseBatchArguments enforces at its end.
const char* const kBatchUsage =
    "usage: mavrel --batch [--disk-size MB]\n"
    "                      [--pack in-order|keep-folders|flat|fewest|fewest-keep-folders]\n"
    "                      [--tries N] [--seed N] [--time-limit SECONDS]\n"
    "                      [--write none|all|INDEX] [--backend internal|iso|irp]\n"
    "                      [--format udf|joliet|iso1999|none] [--out DIR] [--launch|--no-launch]\n"
    "                      [--checksums|--no-checksums] [--recovery PERCENT|--no-recovery]\n"
    "                      [--skip-archived INDEX]... [--split-large|--no-split-large]\n"
    "                      [--json FILE|-] PATH...\n"
    "       mavrel --batch --plan PLAN.json --write all|INDEX [--out DIR]\n"
    "                      [--backend internal|iso|irp]\n"
    "The manual page mavrel(1) tells the options, the JSON plan and the exit statuses.\n";

namespace {

// The whole text must be the number: "12a", "", " 5" and a value out of the type's range all give
// nothing, and for an unsigned type so does "-1", since from_chars takes no minus sign there.
template <typename Number> std::optional<Number> ParseNumber(const std::string& text)
{
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// One word an option takes, and what it stands for.
template <typename Value> struct Word
{
    std::string_view word;
    Value value;
};

// The order here is the order the refusal lists the words in, as "in-order, keep-folders, flat,
// fewest or fewest-keep-folders".
constexpr Word<PackMode> kPackWords[] = {
    {"in-order", PackMode::kInOrder},
    {"keep-folders", PackMode::kKeepFolders},
    {"flat", PackMode::kFlat},
    {"fewest", PackMode::kFewest},
    {"fewest-keep-folders", PackMode::kFewestKeepFolders},
};
// Only the words; a disk number for --write is parsed by SetWrite.
constexpr Word<WriteMode> kWriteWords[] = {
    {"none", WriteMode::kNone},
    {"all", WriteMode::kAll},
};
// The back-end and format words are clicks on the window's buttons of those names.
constexpr Word<ChoiceButton> kBackendWords[] = {
    {"internal", ChoiceButton::kInternal},
    {"iso", ChoiceButton::kIso},
    {"irp", ChoiceButton::kIrp},
};
// "none" gives an empty click, so --format none sets `format` to a value that holds nothing, which
// differs from --format not given at all.
constexpr Word<FormatClick> kFormatWords[] = {
    {"udf", ChoiceButton::kUdf},
    {"joliet", ChoiceButton::kJoliet},
    {"iso1999", ChoiceButton::kIso1999},
    {"none", std::nullopt},
};

// "a, b or c": the words, then `more` as the last choice when given.
template <typename Value>
std::string WordChoices(std::span<const Word<Value>> words, std::string_view more = {})
{
    // With kWriteWords and `more` "a disk number from 0" this yields "none, all or a disk number
    // from 0".
    std::vector<std::string_view> choices;
    for (const Word<Value>& word : words) {
        choices.push_back(word.word);
    }
    if (!more.empty()) {
        choices.push_back(more);
    }
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) {
            // Every gap is ", " except the last, which is " or "; a single choice gets neither.
            text += i + 1 == choices.size() ? " or " : ", ";
        }
        text += choices[i];
    }
    return text;
}

// Exact, case-sensitive comparison, so "UDF" is not "udf"; an unmatched word gives nothing.
template <typename Value>
std::optional<Value> FindWord(std::span<const Word<Value>> words, std::string_view text)
{
    for (const Word<Value>& word : words) {
        if (word.word == text) {
            return word.value;
        }
    }
    return std::nullopt;
}

// For example ("--tries", "a whole number from 1 to 4294967295", "x") gives: --tries takes a whole
// number from 1 to 4294967295, not "x".
std::string Refusal(std::string_view name, std::string_view takes, const std::string& text)
{
    return std::string(name) + " takes " + std::string(takes) + ", not \"" + text + "\"";
}

// Stores the word's value into `field`; otherwise returns the refusal naming every word.
template <typename Value, typename Field>
std::string TakeWord(std::span<const Word<Value>> words, std::string_view name,
                     const std::string& text, Field& field)
{
    // On a refusal `field` is left as it was; the caller stops parsing at the first refusal
    // anyway.
    const std::optional<Value> value = FindWord(words, text);
    if (!value) {
        return Refusal(name, WordChoices(words), text);
    }
    field = *value;
    return {};
}

// An option's action: applies its value (empty for a flag) and returns why it cannot, or
// nothing.
using OptionAction = std::string (*)(BatchOptions& options, std::string_view name,
                                     const std::string& value);

// `takesValue` decides whether the parser looks for a value after "=" or in the next argument, and
// whether it refuses one given to a flag.
struct OptionRule
{
    std::string_view name;
    bool takesValue;
    OptionAction apply;
};

// A refused size leaves diskSizeMB unset; 0, negatives and anything above kMaxDiskSizeMB are
// refused.
std::string SetDiskSize(BatchOptions& options, std::string_view name, const std::string& text)
{
    const auto megabytes = ParseNumber<int32_t>(text);
    // A disk of 0 MB holds no file.
    if (!megabytes || *megabytes <= 0 || *megabytes > kMaxDiskSizeMB) {
        return Refusal(name, "a whole number of MB from 1 to 4194303", text);
    }
    options.diskSizeMB = *megabytes;
    return {};
}

// 0 tries is refused, so a given count always runs at least one try.
std::string SetTries(BatchOptions& options, std::string_view name, const std::string& text)
{
    const auto number = ParseNumber<uint32_t>(text);
    if (!number || *number == 0) {
        return Refusal(name, "a whole number from 1 to 4294967295", text);
    }
    options.tries = *number;
    return {};
}

// Unlike tries, 0 is a valid seed, so every uint32_t parses.
std::string SetSeed(BatchOptions& options, std::string_view name, const std::string& text)
{
    const auto number = ParseNumber<uint32_t>(text);
    if (!number) {
        return Refusal(name, "a whole number from 0 to 4294967295", text);
    }
    options.seed = *number;
    return {};
}

// Writing the test as !(x > 0) also refuses a "nan" that from_chars may parse, and the 3600 bound
// refuses "inf".
std::string SetTimeLimit(BatchOptions& options, std::string_view name, const std::string& text)
{
    // Seconds, with a fraction if wanted; an hour is more than any packing needs.
    const auto seconds = ParseNumber<double>(text);
    if (!seconds || !(*seconds > 0) || *seconds > 3600) {
        return Refusal(name, "a number of seconds above 0 and up to 3600", text);
    }
    // Rounded to whole milliseconds: "1.5" becomes 1500 and "0.25" becomes 250.
    options.timeLimitMs = static_cast<uint32_t>(std::lround(*seconds * 1000));
    return {};
}

std::string SetWrite(BatchOptions& options, std::string_view name, const std::string& text)
{
    // Words are tried before numbers, so "none" and "all" keep their meaning; "3" selects disk 3,
    // while "-1" or "3x" fail the size_t parse and are refused.
    if (const std::optional<WriteMode> mode = FindWord<WriteMode>(kWriteWords, text)) {
        options.write = *mode;
    } else if (const auto index = ParseNumber<size_t>(text)) {
        options.write = WriteMode::kIndex;
        options.writeIndex = *index;
    } else {
        return Refusal(name, WordChoices<WriteMode>(kWriteWords, "a disk number from 0"), text);
    }
    return {};
}

// An empty value, as from "--json=", is refused; "-" is stored as it is.
std::string SetJson(BatchOptions& options, std::string_view name, const std::string& path)
{
    if (path.empty()) {
        return std::string(name) + " needs a file name, or - for standard output";
    }
    options.jsonPath = path;
    return {};
}

// The refusal is only for an empty value; whether the file exists is not checked here.
std::string SetPlan(BatchOptions& options, std::string_view name, const std::string& path)
{
    if (path.empty()) {
        return std::string(name) + " needs a file name";
    }
    // Made absolute now: the program moves to its own folder before it reads it.
    options.planPath = AbsolutePath(path);
    return {};
}

std::string SetOut(BatchOptions& options, std::string_view name, const std::string& directory)
{
    if (directory.empty()) {
        return std::string(name) + " needs a folder";
    }
    // Made absolute now: the program moves to its own folder before it writes.
    options.outputDirectory = AbsolutePath(directory);
    return {};
}

// The range rule belongs to RecoveryPercentRefusal; any reason it gives is replaced by one message
// naming the whole range. --no-recovery stores 0 without passing this check.
std::string SetRecovery(BatchOptions& options, std::string_view name, const std::string& text)
{
    const auto percent = ParseNumber<int>(text);
    if (!percent || !RecoveryPercentRefusal(*percent).empty()) {
        return Refusal(name,
                       "a whole percent from " + std::to_string(kRecoveryPercentLeast) + " to " +
                           std::to_string(kRecoveryPercentMost),
                       text);
    }
    options.recoveryPercent = *percent;
    return {};
}

// Each use adds one more index, so the option can repeat; the other options keep only their last
// value.
std::string AddSkipArchived(BatchOptions& options, std::string_view name, const std::string& path)
{
    if (path.empty()) {
        return std::string(name) + " needs a set index (Set_Index.txt)";
    }
    // Made absolute now: the program moves to its own folder before it reads it.
    options.skipArchived.push_back(AbsolutePath(path));
    return {};
}

// Looked up by exact name, one entry per option; a repeated option runs its action again, so with
// paired flags the last wins: "--launch --no-launch" leaves launch false.
constexpr OptionRule kOptionRules[] = {
    {"--disk-size", true, SetDiskSize},
    {"--pack", true,
     [](BatchOptions& options, std::string_view name, const std::string& text) {
         return TakeWord<PackMode>(kPackWords, name, text, options.pack);
     }},
    {"--tries", true, SetTries},
    {"--seed", true, SetSeed},
    {"--time-limit", true, SetTimeLimit},
    {"--json", true, SetJson},
    {"--plan", true, SetPlan},
    {"--write", true, SetWrite},
    {"--backend", true,
     [](BatchOptions& options, std::string_view name, const std::string& text) {
         return TakeWord<ChoiceButton>(kBackendWords, name, text, options.backend);
     }},
    {"--format", true,
     [](BatchOptions& options, std::string_view name, const std::string& text) {
         return TakeWord<FormatClick>(kFormatWords, name, text, options.format);
     }},
    {"--out", true, SetOut},
    {"--skip-archived", true, AddSkipArchived},
    {"--split-large", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.splitLarge = true;
         return std::string();
     }},
    {"--no-split-large", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.splitLarge = false;
         return std::string();
     }},
    {"--launch", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.launch = true;
         return std::string();
     }},
    {"--no-launch", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.launch = false;
         return std::string();
     }},
    {"--checksums", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.checksums = true;
         return std::string();
     }},
    {"--no-checksums", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.checksums = false;
         return std::string();
     }},
    {"--recovery", true, SetRecovery},
    {"--no-recovery", false,
     [](BatchOptions& options, std::string_view, const std::string&) {
         options.recoveryPercent = 0;
         return std::string();
     }},
};

// Why the back end and the format given together cannot be written, or nothing. The window's
// click rules would switch one of them; a script should not get another output than it asked
// for.
std::string ContradictingChoices(const BatchOptions& options)
{
    // Nothing to contradict when either is not given, or when --format none cleared the format
    // group.
    if (!options.backend || !options.format || !*options.format) {
        return {};
    }
    const ChoiceButton backend = *options.backend;
    const ChoiceButton format = **options.format;
    // Only iso1999 is tied to a back end here; udf and joliet pass with any back end.
    if (format == ChoiceButton::kIso1999 && backend != ChoiceButton::kIso) {
        return std::string("--format iso1999 is made only by --backend iso; --backend ") +
               (backend == ChoiceButton::kInternal ? "internal" : "irp") +
               " writes --format udf or joliet";
    }
    return {};
}

// A linear search of kOptionRules; nullptr means the name is not an option at all.
const OptionRule* FindRule(std::string_view name)
{
    for (const OptionRule& rule : kOptionRules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

} // namespace

// Options and PATHs may mix in any order; PATHs keep the order they were given.
std::optional<BatchOptions> ParseBatchArguments(const std::vector<std::string>& args,
                                                std::string& error)
{
    BatchOptions options;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything not starting with "--", such as "-" or "-v", is a PATH, as is every argument
        // after a lone "--".
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            // An empty argument is refused even after "--".
            if (arg.empty()) {
                error = "an empty PATH names nothing";
                return std::nullopt;
            }
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Skipped so that the mode switch may stand anywhere in the list.
        if (arg == "--batch") {
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Split at the first "=", so "--out=a=b" gives the folder "a=b", and "--tries=" hands an
        // empty value to the action, which refuses it.
        if (const size_t equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionRule* rule = FindRule(name);
        if (!rule) {
            error = "unknown option " + name;
            return std::nullopt;
        }
        if (!rule->takesValue && value) {
            error = name + " takes no value";
            return std::nullopt;
        }
        // The next argument is taken as it stands even when it starts with "--": "--out --launch"
        // makes "--launch" the folder.
        if (rule->takesValue && !value) {
            if (i + 1 == args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        // A flag's action gets an empty value and ignores it.
        if (std::string why = rule->apply(options, name, value.value_or(std::string()));
            !why.empty()) {
            error = std::move(why);
            return std::nullopt;
        }
    }
    // Checked once all arguments are read, since --backend and --format may come in either order.
    if (std::string why = ContradictingChoices(options); !why.empty()) {
        error = std::move(why);
        return std::nullopt;
    }
    // A --plan run needs no PATH, must write something, and refuses every option that would change
    // the plan's own packing.
    if (options.planPath) {
        if (!options.paths.empty()) {
            error = "--plan writes the disks of the plan: it takes no PATH";
            return std::nullopt;
        }
        if (options.write == WriteMode::kNone) {
            error = "--plan needs --write all or --write INDEX";
            return std::nullopt;
        }
        // Any Disk Size, format, tries, seed or time limit given, or a pack other than in-order,
        // is refused.
        if (options.diskSizeMB || options.format || options.tries || options.seed ||
            options.timeLimitMs || options.pack != PackMode::kInOrder) {
            error = "--plan keeps the plan's own Disk Size, format and packing";
            return std::nullopt;
        }
        return options;
    }
    // A scanning run with no PATH has nothing to pack.
    if (options.paths.empty()) {
        error = "name at least one file or folder to span";
        return std::nullopt;
    }
    return options;
}
