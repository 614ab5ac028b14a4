#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A disc's checksum list, Disk_NN.sha256, as sha256sum writes it: "HEX64  path" or
// "HEX64 *path", and a leading '\' when the path is escaped ("\\", "\n", "\r").

using Sha256Digest = std::array<uint8_t, 32>;

// 64 lowercase hex digits, as the hash gives them.
std::string DigestHex(const Sha256Digest& digest);

struct SManifestEntry
{
    Sha256Digest digest{};
    std::string path; // relative to the disc's root, '/' between names
    size_t line = 0;  // from 1
};

struct SManifest
{
    std::vector<SManifestEntry> entries;
    // Lines that are not checksum lines, or name a path that leaves the disc ("/a", "a/../b").
    std::vector<size_t> badLines;
};

SManifest ParseManifest(std::string_view text);

// No empty part, no "." or "..", not absolute: the path stays on the disc (and beneath any folder
// it is joined to). A NUL ends a name in every file system call, so a path holding one would
// match the shorter name.
bool StaysOnDisc(std::string_view path);

// True for a root file name of the form Disk_*.sha256.
bool IsManifestName(std::string_view name);
