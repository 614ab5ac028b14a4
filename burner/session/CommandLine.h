#pragma once

#include "burner/job/BurnItems.h"
#include "burner/session/BurnerFields.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The words of the headless mode, matched whole before the option letters.
struct SBatchWords
{
    bool batch = false;
    bool help = false;                   // --help or -h
    bool version = false;                // --version
    std::optional<std::string> recorder; // a device path or image:TYPE[:PATH]
    std::optional<std::string> speed;    // "8X"
    bool noVerify = false;
    std::optional<bool> rockRidge; // --rockridge, --no-rockridge: the last one counts
    // --recovery PERCENT (1 to 50), --no-recovery (0): the last one counts.
    std::optional<int> recoveryPercent;
    bool eject = false;
    // The time written into the image (seconds since 1970, UTC), so that a disc made again
    // from the same files is the same image.
    std::optional<int64_t> volumeTime;
    // Where each burn's end is appended (BurnResult.h), for the program that started us.
    std::optional<std::string> result;
};

// One option token by its letter, in the order given.
struct SCommandOption
{
    char letter = 0;   // the first letter after "/", "-" or "--"
    std::string token; // as given
    std::string value; // for d, f and l
    bool illegal = false;
};

struct SCommandLine
{
    SBatchWords words;
    std::vector<SCommandOption> options;
    // A batch word or d, f, l without its value; the command line is then unusable.
    std::string error;
    // "--" tokens that are neither a word nor an option letter: a mistyped word, never one of
    // the options the letters rule reads (those keep their "illegal option" box).
    std::vector<std::string> unknownWords;
};

// Splits argv tokens (without the program's name). A token that starts with "/", "-" or "--"
// is an option; d, f and l take the next argument or the text after "=".
SCommandLine ParseCommandLine(const std::vector<std::string>& args);

// What the command line drives: the window, or the headless mode.
class ICommandLineTarget
{
public:
    virtual ~ICommandLineTarget() = default;
    // Selects entry `index` of the sorted device list (none when out of range), then shows
    // its supported media.
    virtual void SelectDevice(int index) = 0;
    virtual void ReadInsertedDisc() = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void MessageBox(const std::string& text) = 0;
    // Adds one line to the file list, which owns the item from then on.
    virtual void AddListItem(std::shared_ptr<CBaseObject> item) = 0;
    virtual void UpdateCapacity() = 0;
    virtual void UpdateBurnButton() = 0;
};

// Applies the options in order to `fields` and `target`, then loads the list the f option
// named. With any option given, the three file systems start off.
void ApplyCommandLine(const SCommandLine& commandLine, SBurnerFields& fields,
                      ICommandLineTarget& target);

// One file item per line of the BurnList at `path`, then the capacity and the Burn button.
void LoadBurnList(const std::string& path, ICommandLineTarget& target);
