#pragma once

#include "platform/common/CStreamHasher.h"
#include "platform/fsimage/CFsiStream.h"

#include <memory>
#include <string>
#include <vector>

// The disc's checksum list in the form `sha256sum -c` reads, made while the image is written:
// every file is hashed as its bytes pass on their way to the disc, so each is read once. The
// bytes are handed to hashing threads and the stream goes on; its size is known at layout (the
// lines have a fixed width), its bytes when the stream reaches it, once every file is hashed.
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
    uint64_t size = 0;

    std::unique_ptr<CStreamHasher> hasher; // its threads end with it
    size_t current = SIZE_MAX;             // the file being passed
    uint64_t passed = 0;                   // its bytes so far

    std::string text;
    bool built = false;
};
