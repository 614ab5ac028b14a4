/*
 * Reads and writes the window's remembered recorder and verify choice in one INI section. Loading
 * tolerates a missing file, and saving loads the file first so that other keys survive.
 */
#include "burner/session/KorvexProfile.h"

#include "platform/common/CIniProfile.h"
#include "platform/common/ProfilePath.h"

namespace {

constexpr const char* kSection = "Korvex";
constexpr const char* kRecorderKey = "Recorder";
constexpr const char* kVerifyKey = "Verify burnt data";

} // namespace

std::string KorvexProfilePath()
{
    return ProfilePath("KORVEX_INI", "korvex.ini");
}

SKorvexChoices LoadKorvexChoices(const std::string& path)
{
    CIniProfile profile;
    profile.Load(path);
    SKorvexChoices choices;
    choices.recorderId = profile.GetString(kSection, kRecorderKey).value_or("");
    // Left unset when the key is absent; when the key is present it is read with 1 as the
    // fallback.
    if (profile.GetString(kSection, kVerifyKey)) {
        choices.verifyData = profile.GetInt(kSection, kVerifyKey, 1) != 0;
    }
    return choices;
}

bool SaveKorvexChoices(const std::string& path, const SKorvexChoices& choices, std::string* refused)
{
    CIniProfile profile;
    std::string unreadable;
    // A failed load with no reason, such as a missing file, still goes on to write a fresh
    // profile.
    if (!profile.Load(path, &unreadable) && !unreadable.empty()) {
        if (refused) {
            *refused = unreadable; // never written over: it is no profile of ours
        }
        return false;
    }
    profile.SetString(kSection, kRecorderKey, choices.recorderId);
    if (choices.verifyData) {
        profile.SetInt(kSection, kVerifyKey, *choices.verifyData ? 1 : 0);
    }
    return profile.Save(path, refused);
}
