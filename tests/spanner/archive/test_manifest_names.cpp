// Names in a checksum list that no file system can hold are malformed lines, never matches.
#include "spanner/archive/ManifestReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ManifestNames, NulMakesTheLineMalformed)
{
    const std::string hex(64, 'a');
    using namespace std::string_literals;
    const std::string cases[] = {
        hex + "  a\0b"s,           // would open "a"
        hex + " *a\0"s,            // a NUL at the end
        hex + "  \0"s,             // nothing but a NUL
        hex + "  dir/\0/x"s,       // inside a folder part
        "\\" + hex + "  a\\n\0b"s, // an escaped line
    };
    for (const std::string& line : cases) {
        const SManifest manifest = ParseManifest(line + "\n" + hex + "  good\n");
        ASSERT_EQ(manifest.entries.size(), 1u) << line.size();
        EXPECT_EQ(manifest.entries[0].path, "good");
        EXPECT_EQ(manifest.badLines, std::vector<size_t>{1});
    }
}

} // namespace
