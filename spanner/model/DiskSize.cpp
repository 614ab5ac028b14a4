/*
 * Parses the Disk Size field by hand, so that any stray character or a value beyond int32 gives 0
 * rather than part of a number.
 */
#include "spanner/model/DiskSize.h"

#include <cctype>
#include <limits>

int32_t ParseDiskSizeField(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Empty text, blanks alone or a sign alone give 0.
    if (i == text.size()) {
        return 0;
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
        value = value * 10 + (text[i] - '0');
        // Checking after each digit stops long before int64 could overflow; "2147483648" gives 0.
        if (value > std::numeric_limits<int32_t>::max()) {
            return 0;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}
