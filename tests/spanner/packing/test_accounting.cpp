/*
 * Checks that CDiskAccounting's size estimates match the images the filesystem image builder
 * actually produces for the same items. CSizedSource gives the builder a file length with no
 * content. BuiltSize adds each folder once, top down, then each file, and returns the stream size.
 * Measure reads its items through CCountedItems, which counts how many were handed out, so a test
 * can see where measuring stopped.
 */
#include "platform/fsimage/CFileSystemImage.h"
#include "spanner/packing/CDiskAccounting.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class CSizedSource : public IFsiFileSource
{
public:
    explicit CSizedSource(uint64_t bytes) : size(bytes) {}
    uint64_t GetSize() const override { return size; }
    // Only the length is supplied; any read reports failure.
    int32_t ReadAt(uint64_t, uint8_t*, uint32_t) override { return kFsImageReadFailed; }
    std::string GetDescription() const override { return "sized"; }

private:
    uint64_t size;
};

// The image the built-in burner makes of the items: each folder of a path made once, top down.
uint64_t BuiltSize(const std::vector<SDiskItem>& items, int32_t fileSystems)
{
    CFileSystemImage image;
    image.SetFileSystemsToCreate(fileSystems);
    image.SetVolumeName("Disk_01");
    std::set<std::string> folders;
    for (const SDiskItem& item : items) {
        const std::string path(item.discPath);
        const size_t last = path.rfind('/');
        // A folder item is its own folder. A file's folder is everything before its last slash, or
        // empty for a file at the root.
        const std::string folder = item.isFolder               ? path
                                   : last == std::string::npos ? std::string()
                                                               : path.substr(0, last);
        // Adds every prefix that ends at a slash, then the whole folder. For "Set/a" that is
        // "Set", then "Set/a". The set skips folders already added, and the empty root prefix is
        // never added.
        for (size_t slash = folder.find('/');; slash = folder.find('/', slash + 1)) {
            const std::string upper = folder.substr(0, slash);
            if (!upper.empty() && folders.insert(upper).second) {
                image.GetRoot()->AddDirectory(upper);
            }
            if (slash == std::string::npos) {
                break;
            }
        }
        if (!item.isFolder) {
            image.GetRoot()->AddFile(path, std::make_shared<CSizedSource>(item.length));
        }
    }
    std::unique_ptr<CFsiImageStream> stream;
    EXPECT_EQ(image.CreateResultImage(&stream), kFsImageOk) << image.GetErrorText();
    // Gives 0 when no stream was made; the check above has already recorded the builder's error
    // text.
    return stream ? stream->GetSize() : 0;
}

// Hands out its list and counts what was taken.
class CCountedItems : public IDiskItems
{
public:
    explicit CCountedItems(std::vector<SDiskItem> list) : items(std::move(list)) {}
    // Stops as soon as visit returns false. The item that stopped it is counted too.
    void ForEach(const std::function<bool(const SDiskItem&)>& visit) const override
    {
        for (const SDiskItem& item : items) {
            ++taken;
            if (!visit(item)) {
                return;
            }
        }
    }
    // Mutable so the const ForEach can count.
    mutable size_t taken = 0;

private:
    std::vector<SDiskItem> items;
};

} // namespace

TEST(DiskAccounting, MeasuresWhatTheBuiltInBurnerMakes)
{
    // The items hold views: the long path must outlive them.
    const std::string longPath = "Set/b/" + std::string(120, 'l');
    // The items cover a zero-length file, a path over 120 characters, non-ASCII names, an empty
    // folder and a note with no source path.
    const std::vector<SDiskItem> items{
        {"Set/a/one.dat", "/src/Set/a/one.dat", 5000},
        {"Set/a/two.dat", "/src/Set/a/two.dat", 0},
        {longPath, "/src/Set/b/x", uint64_t{3} * 2048},
        {"Set/b/grüße ж", "/src/Set/b/y", 1},
        {"Set/empty", "", 0, true},
        {"Disk_01.txt", "", 300},
    };
    // Each format is compared with an image built for the file systems that format stands for.
    for (const auto& [format, fileSystems] :
         {std::pair{DiskFormat::kBuilderUdf, kFsiFileSystemUdf},
          std::pair{DiskFormat::kBuilderJoliet, kFsiFileSystemIso9660 | kFsiFileSystemJoliet}}) {
        CDiskAccounting accounting(format, std::string());
        std::string error;
        ASSERT_TRUE(accounting.Prepare(error)) << error;
        // The empty estimate must equal an image built with no items at all.
        EXPECT_EQ(accounting.EmptyImageSize(), static_cast<int64_t>(BuiltSize({}, fileSystems)));
        const std::optional<int64_t> size =
            accounting.Measure(CCountedItems(items), "Disk_01", error);
        ASSERT_TRUE(size.has_value()) << error;
        EXPECT_EQ(*size, static_cast<int64_t>(BuiltSize(items, fileSystems)))
            << static_cast<int>(format);
    }
}

TEST(DiskAccounting, AnItemTheImageCannotHoldStopsTheMeasuringAndIsNamed)
{
    // The middle item is 300 GiB.
    const CCountedItems items({{"ok", "/src/ok", 1},
                               {"huge.img", "/src/huge.img", uint64_t{300} << 30},
                               {"after", "/src/after", 1}});
    CDiskAccounting accounting(DiskFormat::kBuilderUdf, std::string());
    std::string error;
    EXPECT_FALSE(accounting.Measure(items, "Disk_01", error).has_value());
    EXPECT_NE(error.find("huge.img"), std::string::npos) << error;
    // Measuring stops at huge.img, so only two items were taken and "after" was never visited.
    EXPECT_EQ(items.taken, 2u);
}
