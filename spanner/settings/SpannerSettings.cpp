/*
 * Reads the profile's "Setup" section into SpannerSettings and writes it back, and works out
 * default places: the profile file, the user's desktop folder, and a file: address for the manual.
 * Load and Store use the same key names, so what is stored is read back under the same key; check
 * states are kept as 0 or 1 and the Disk Size text as a whole number of MB. A missing key gives
 * the default, while a key that is present is taken as it stands.
 */
#include "spanner/settings/SpannerSettings.h"

#include "platform/common/CIniProfile.h"
#include "platform/common/DataFolder.h"
#include "platform/common/ProfilePath.h"
#include "platform/common/ProgramPath.h"
#include "spanner/model/DiskSize.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSection = "Setup";

// An unset variable gives "", the same as an empty one.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_CONFIG_HOME when set, else $HOME/.config; an empty HOME gives "/.config".
std::string ConfigHome()
{
    std::string config = Env("XDG_CONFIG_HOME");
    return config.empty() ? Env("HOME") + "/.config" : config;
}

// XDG_DESKTOP_DIR from user-dirs.dirs, with $HOME expanded; "" when it is not set there.
std::string XdgDesktop()
{
    // A missing file leaves the stream failed, the loop reads nothing and the result is "".
    std::ifstream file(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_DESKTOP_DIR=\"";
    while (std::getline(file, line)) {
        // A line counts only if it starts with the prefix and ends with a quote, as
        // XDG_DESKTOP_DIR="$HOME/Desktop"; an empty line fails the compare before back() is
        // reached.
        if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"') {
            continue;
        }
        // Only the first matching line is used, and its value is the text between the quotes.
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With HOME=/home/u, "$HOME/Desktop" becomes "/home/u/Desktop"; a value that is still not
        // absolute gives "".
        if (value.compare(0, 5, "$HOME") == 0) {
            value = Env("HOME") + value.substr(5);
        }
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

} // namespace

std::string SpannerProfilePath()
{
    return ProfilePath("MAVREL_INI", "mavrel.ini");
}

std::string SpannerProfilePathIn(const std::string& programDir)
{
    return ProfilePathIn(programDir, "mavrel.ini");
}

std::string DefaultOutputDirectory()
{
    // The home folder stands in when the desktop is unset or is not an existing folder.
    if (const std::string desktop = XdgDesktop(); !desktop.empty() && IsFolder(desktop)) {
        return WithClosingSlash(desktop);
    }
    return WithClosingSlash(Env("HOME"));
}

SpannerSettings LoadSpannerSettings(const CIniProfile& profile)
{
    SpannerSettings settings;
    // Nonzero reads as checked; a missing key gives 1 or 0 from the default.
    const auto flag = [&](const char* key, bool defaultValue) {
        return profile.GetInt(kSection, key, defaultValue ? 1 : 0) != 0;
    };
    // Kept as a number in the profile but as the field's text in the settings.
    settings.diskSize =
        std::to_string(profile.GetInt(kSection, "Max Disk Size", kDefaultDiskSizeMB));
    OutputChoices& c = settings.choices;
    c.useInternal = flag("Output to Internal", true);
    c.useIrp = flag("Output IRP", false);
    c.useIso = flag("Output ISO", false);
    c.useUdf = flag("Use UDF DVD format", true);
    c.useJoliet = flag("Use Joliet + ISO DVD format", false);
    c.useIso1999 = flag("Use ISO 9660-1999 DVD format", false);
    c.launchBurner = flag("Launch Burner Software automatically", true);
    c.addChecksums = flag("Checksums", true);
    c.addRecovery = flag("Recovery", false);
    // A share out of bounds is not taken: the default stands, and the window shows it.
    if (const int percent = profile.GetInt(kSection, "Recovery Percent", c.recoveryPercent);
        RecoveryPercentRefusal(percent).empty()) {
        c.recoveryPercent = percent;
    }
    settings.fewestKeepFolders = flag("Fewest Keep Folders", false);
    settings.splitLarge = flag("Split Large Files", false);
    // A key that is present is used even when empty; only a missing key brings the desktop
    // default.
    const std::optional<std::string> directory = profile.GetString(kSection, "Output Directory");
    settings.outputDirectory = directory ? *directory : DefaultOutputDirectory();
    // Without the key helpUrl stays unset, so HelpUrlOf falls back to the manual beside the
    // program.
    if (const std::optional<std::string> url = profile.GetString(kSection, "Help URL")) {
        settings.helpUrl = *url;
    }
    return settings;
}

void StoreSpannerSettings(const SpannerSettings& settings, CIniProfile& profile)
{
    const OutputChoices& c = settings.choices;
    profile.SetString(kSection, "Output Directory", settings.outputDirectory);
    profile.SetInt(kSection, "Output to Internal", c.useInternal);
    profile.SetInt(kSection, "Output IRP", c.useIrp);
    profile.SetInt(kSection, "Output ISO", c.useIso);
    profile.SetInt(kSection, "Use UDF DVD format", c.useUdf);
    profile.SetInt(kSection, "Use Joliet + ISO DVD format", c.useJoliet);
    profile.SetInt(kSection, "Use ISO 9660-1999 DVD format", c.useIso1999);
    profile.SetInt(kSection, "Launch Burner Software automatically", c.launchBurner);
    profile.SetInt(kSection, "Checksums", c.addChecksums);
    profile.SetInt(kSection, "Recovery", c.addRecovery);
    profile.SetInt(kSection, "Recovery Percent", c.recoveryPercent);
    // The field's text is turned back into a number of MB before it is stored.
    profile.SetInt(kSection, "Max Disk Size", ParseDiskSizeField(settings.diskSize));
    profile.SetInt(kSection, "Fewest Keep Folders", settings.fewestKeepFolders);
    profile.SetInt(kSection, "Split Large Files", settings.splitLarge);
    // An unset helpUrl is not written, so the default address is not pinned in the profile.
    if (settings.helpUrl) {
        profile.SetString(kSection, "Help URL", *settings.helpUrl);
    }
}

std::string DefaultHelpUrl()
{
    return FileUrl(FindDocFile(ProgramDirectory(), "manual.html"));
}

std::string FileUrl(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (std::isalnum(byte) != 0 && byte < 0x80) || c == '/' || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved) {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        }
    }
    return url;
}

std::string HelpUrlOf(const SpannerSettings& settings)
{
    return settings.helpUrl ? *settings.helpUrl : DefaultHelpUrl();
}

// "/home/u" gives "/home/u/"; a text already ending in '/' is returned unchanged.
std::string WithClosingSlash(std::string directory)
{
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}
