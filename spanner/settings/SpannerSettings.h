#pragma once

#include "spanner/model/OutputChoices.h"

#include <optional>
#include <string>

class CIniProfile;

// The Disk Size of a first run, in MB: a single-layer DVD.
constexpr int kDefaultDiskSizeMB = 4481;

// What the profile's "Setup" section keeps between runs.
struct SpannerSettings
{
    std::string diskSize = std::to_string(kDefaultDiskSizeMB); // the Disk Size field's text
    OutputChoices choices;
    bool fewestKeepFolders = false; // the "Fewest disks" command keeps top-level items whole
    bool splitLarge = false;        // files larger than a disk are cut into pieces
    std::string outputDirectory;
    // The manual page, opened by Help and when the window opens; empty opens nothing. Unset,
    // it is the manual that ships beside the program, and the profile does not pin it.
    std::optional<std::string> helpUrl;
};

// The manual beside the program, else in its installed doc folder, as a file: address.
std::string DefaultHelpUrl();
// A file: address for a local path; every byte that could read as part of the address ('#',
// '?', '%', blanks, non-ASCII) is escaped, so the address names exactly that file.
std::string FileUrl(const std::string& path);
// The address Help opens for these settings.
std::string HelpUrlOf(const SpannerSettings& settings);

// The profile file: $MAVREL_INI when set (tests), else SpannerProfilePathIn the program's folder.
std::string SpannerProfilePath();
// mavrel.ini in `programDir` when that folder is writable and not an installed program's (whose
// data lies in ../share/mavrel), else $XDG_CONFIG_HOME/mavrel/mavrel.ini (folder made on demand).
std::string SpannerProfilePathIn(const std::string& programDir);

// The user's desktop folder from the XDG user dirs, else the home folder, with a closing '/'.
std::string DefaultOutputDirectory();

// Missing keys give the defaults; check states are taken as they stand, so a profile may set
// two buttons of one group.
SpannerSettings LoadSpannerSettings(const CIniProfile& profile);
void StoreSpannerSettings(const SpannerSettings& settings, CIniProfile& profile);

// The output directory's text with a closing '/' (an empty text gives "/").
std::string WithClosingSlash(std::string directory);
