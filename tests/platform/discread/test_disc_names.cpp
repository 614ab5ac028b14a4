// Every name the image builder writes is listed by the readers as the UTF-8 it was given (or,
// for bytes that are not UTF-8, the Latin-1 form Joliet and UDF hold; Rock Ridge holds the
// bytes) and opens by its own bytes.
#include "platform/discread/DiscReader.h"
#include "platform/fsimage/CFileSystemImage.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& Names()
{
    static const std::vector<std::string> kNames = {
        "emoji \xf0\x9f\x8e\xb5.mp3",               // outside the BMP
        "\xf0\x9f\x98\x80\xf0\x9d\x84\x9e",         // two of them in a row
        "\xf0\x9f\x93\x81 dir/x \xf4\x8f\xbf\xbd",  // a folder; plane 16
        "Ame\xcc\x81lie a\xcc\x88\xcc\x81",         // combining marks
        "caf\xe9 \xff",                             // not UTF-8
        "sur \xed\xa0\xbd\xed\xb2\xa9",             // a surrogate pair as bytes
        std::string(101, 'q') + "\xf0\x9f\x8e\xb5", // 103 UTF-16 units
    };
    return kNames;
}

TEST(DiscNames, ReadBackAsWritten)
{
    CTempFolder temp;
    for (size_t i = 0; i < Names().size(); ++i) {
        WriteFile(temp / ("disc/" + Names()[i]), "file " + std::to_string(i));
    }
    // Rock Ridge holds the bytes as given; Joliet and UDF their Unicode form.
    const struct
    {
        int32_t fileSystems;
        bool rockRidge;
    } kCases[] = {{kFsiFileSystemUdf, true},
                  {kFsiFileSystemIso9660 | kFsiFileSystemJoliet, false},
                  {kFsiFileSystemIso9660 | kFsiFileSystemJoliet, true},
                  {kFsiFileSystemAll, true}};
    for (const auto& [fileSystems, rockRidge] : kCases) {
        const bool bytesAsGiven = rockRidge && (fileSystems & kFsiFileSystemUdf) == 0;
        CFileSystemImage image;
        ASSERT_EQ(image.SetFileSystemsToCreate(fileSystems), kFsImageOk);
        ASSERT_EQ(image.SetRockRidge(rockRidge), kFsImageOk);
        ASSERT_EQ(image.GetRoot()->AddTree(temp / "disc", false), kFsImageOk);
        std::unique_ptr<CFsiImageStream> stream;
        ASSERT_EQ(image.CreateResultImage(&stream), kFsImageOk) << image.GetErrorText();
        std::string bytes(stream->GetSize(), '\0');
        uint32_t got = 0;
        ASSERT_EQ(stream->Read(reinterpret_cast<uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()), &got),
                  kFsImageOk);
        WriteFile(temp / "disc.iso", bytes);

        std::string error;
        std::unique_ptr<IDiscReader> disc = OpenDisc(temp / "disc.iso", error);
        ASSERT_TRUE(disc) << error;
        std::vector<SDiscFile> files;
        ASSERT_TRUE(disc->ListFiles(files, error)) << error;
        std::set<std::string> listed;
        for (const SDiscFile& file : files) {
            listed.insert(file.path);
        }
        for (size_t i = 0; i < Names().size(); ++i) {
            const std::string& name = Names()[i];
            EXPECT_EQ(listed.count(bytesAsGiven ? name : DiscUnicodeForm(name)), 1u)
                << fileSystems << (rockRidge ? " rr: " : ": ") << name;
            bool missing = false;
            std::unique_ptr<IDiscFileReader> file = disc->Open(name, error, missing);
            if (!file) {
                ADD_FAILURE() << fileSystems << ": " << name << ": " << error;
                continue;
            }
            std::string content(64, '\0');
            size_t count = 0;
            ASSERT_TRUE(file->Read(reinterpret_cast<uint8_t*>(content.data()), content.size(),
                                   count, error));
            EXPECT_EQ(content.substr(0, count), "file " + std::to_string(i)) << name;
        }
    }
}

} // namespace
