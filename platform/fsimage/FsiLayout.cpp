/*
 * Builds the image layout by setting up one CFsiLayoutPass and running it. It picks which tree's
 * names the generated file list reads back with, adds the ISO 9660 writer (carrying Joliet and
 * Rock Ridge as asked) before the UDF writer, and hands the build to the pass. Running out of
 * memory anywhere in the pass becomes kFsImageOutOfMemory.
 */
#include "platform/fsimage/FsiLayout.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/fsimage/FsiFileSystems.h"
#include "platform/fsimage/FsiIsoWriter.h"
#include "platform/fsimage/FsiLayoutPass.h"
#include "platform/fsimage/FsiUdfWriter.h"

#include <new>

int32_t FsiBuildLayout(const std::shared_ptr<SFsiTree>& tree, int32_t fileSystems, bool rockRidge,
                       const std::string& volumeName, int64_t creationTime,
                       std::shared_ptr<SFsiLayout>* layout, std::string* errorText,
                       std::vector<std::string>* renamed)
{
    try {
        CFsiLayoutPass pass(tree, volumeName, creationTime, renamed);
        // Linux takes Rock Ridge over Joliet, and UDF over both.
        pass.SetReadBack((fileSystems & kFsiFileSystemUdf) != 0 ? CFsiLayoutPass::EReadBack::kUdf
                         : (fileSystems & kFsiFileSystemJoliet) != 0 && !rockRidge
                             ? CFsiLayoutPass::EReadBack::kJoliet
                             : CFsiLayoutPass::EReadBack::kBytes);
        // Joliet is a supplementary tree of the ISO 9660 writer, so either bit brings that one.
        if ((fileSystems & (kFsiFileSystemIso9660 | kFsiFileSystemJoliet)) != 0) {
            // Added before the UDF writer, so in PlaceOnce its volume descriptors claim sectors
            // from 16 first and UDF's follow.
            pass.AddWriter(std::make_unique<CFsiIsoWriter>(
                pass, (fileSystems & kFsiFileSystemJoliet) != 0, rockRidge));
        }
        if ((fileSystems & kFsiFileSystemUdf) != 0) {
            pass.AddWriter(std::make_unique<CFsiUdfWriter>(pass));
        }
        return pass.Build(layout, errorText);
    } catch (const std::bad_alloc&) {
        // Only std::bad_alloc is caught here; any other exception leaves this function.
        return kFsImageOutOfMemory;
    }
}
