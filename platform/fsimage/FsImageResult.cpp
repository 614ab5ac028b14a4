/*
 * Maps the builder's result codes to English texts by a linear search of a fixed table, and turns
 * an errno from looking up a source file or folder into one of those codes. An unknown code gives
 * nullptr rather than a generic text.
 */
#include "platform/fsimage/FsImageResult.h"

#include <cerrno>

namespace {

struct SResultText
{
    int32_t code;
    const char* text;
};

// Each code has one row. A code added to the header also needs a row here, or FsImageResultText
// returns nullptr for it.
const SResultText kResultTexts[] = {
    {kFsImageOk, "The operation completed successfully."},
    {kFsImageCancelled, "The operation was cancelled."},
    {kFsImageInvalidArgument, "A value passed to the file system image is not valid."},
    {kFsImageInvalidName, "The name is not valid in the file system image."},
    {kFsImagePathNotFound, "A folder on the way to this item does not exist in the image."},
    {kFsImageNotADirectory, "A part of the path is a file in the image, not a folder."},
    {kFsImageSourceNotFound, "The file or folder to add does not exist."},
    {kFsImageSourceUnreadable, "The file or folder to add cannot be read."},
    {kFsImageSourceNotRegular,
     "The item to add is neither a regular file nor a folder (a device, pipe, socket or "
     "broken link)."},
    {kFsImageSourceChanged, "A file changed after it was added to the image."},
    {kFsImageReadFailed, "Reading a file for the image failed."},
    {kFsImageTooManyDirectories,
     "The image holds more folders than an ISO 9660 or Joliet path table can number (65535)."},
    {kFsImageFileTooLarge, "A file is larger than the chosen file systems can record."},
    {kFsImageTooLarge, "The image is larger than the chosen file systems can address."},
    {kFsImageSeekOutOfRange, "The position lies beyond the end of the image."},
    {kFsImageOutOfMemory, "There is not enough memory to lay out the image."},
    {kFsImageFrozen, "The image was already laid out; make a new image to change it."},
    {kFsImageNameExists, "An item with this name already exists in the image."},
};

} // namespace

const char* FsImageResultText(int32_t code)
{
    // A linear scan; the table is small and the order of its rows does not matter.
    for (const SResultText& entry : kResultTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

// ENOTDIR means some part of the path was a file, which the caller treats the same as a missing
// source. Every errno other than these three, EACCES for example, gives kFsImageSourceUnreadable.
int32_t FsImageCodeForErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kFsImageSourceNotFound;
    case ENOMEM:
        return kFsImageOutOfMemory;
    default:
        return kFsImageSourceUnreadable;
    }
}
