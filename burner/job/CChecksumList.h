#pragma once

#include "platform/common/CSha256.h"
#include "platform/fsimage/CFsiStream.h"

#include <string>
#include <vector>

// The disc's checksum list in the form `sha256sum -c` reads, made while the image is written:
// every file is hashed as its bytes pass on their way to the disc, so each is read once. Its
// size is known at layout (the lines have a fixed width), its bytes when the stream reaches it.
class CChecksumList : public IFsiGeneratedFile
{
public:
    uint64_t Plan(const std::vector<SFsiFileInfo>& files) override;
    void Pass(size_t index, uint64_t offset, const uint8_t* data, uint32_t bytes) override;
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t bytes,
                   std::string* errorText) override;

private:
    // Builds the text once every file has passed; false with a reason when one has not.
    bool Build(std::string* errorText);

    std::vector<SFsiFileInfo> planned;
    std::vector<std::string> digests; // hex, per planned file; empty until it passed whole
    uint64_t size = 0;

    CSha256 sha;
    size_t current = SIZE_MAX; // the file being hashed
    uint64_t passed = 0;       // its bytes so far

    std::string text;
    bool built = false;
};
