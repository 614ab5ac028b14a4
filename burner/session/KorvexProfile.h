#pragma once

#include <optional>
#include <string>

// What Korvex's window remembers from one run to the next.
struct SKorvexChoices
{
    std::string recorderId;         // "" when none was remembered
    std::optional<bool> verifyData; // the "Verify burnt data" box
};

// korvex.ini: $KORVEX_INI when set (tests), else beside Mavrel's profile.
std::string KorvexProfilePath();

// Nothing remembered when the file is missing or not to be read.
SKorvexChoices LoadKorvexChoices(const std::string& path);
// Keeps whatever else the file holds; false, with `refused` saying why, when it was not written.
bool SaveKorvexChoices(const std::string& path, const SKorvexChoices& choices,
                       std::string* refused = nullptr);
