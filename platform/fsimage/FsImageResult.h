#pragma once

#include <cstdint>

// Result codes of the file-system image builder. Zero is success, every failure is negative,
// and all of them lie in one block of their own so they never collide with the recording
// service's codes.
constexpr int32_t kFsImageOk = 0;
constexpr int32_t kFsImageCancelled = static_cast<int32_t>(0xC0AAB100);
constexpr int32_t kFsImageInvalidArgument = static_cast<int32_t>(0xC0AAB101);
constexpr int32_t kFsImageInvalidName = static_cast<int32_t>(0xC0AAB102);
constexpr int32_t kFsImagePathNotFound = static_cast<int32_t>(0xC0AAB103);
constexpr int32_t kFsImageNotADirectory = static_cast<int32_t>(0xC0AAB104);
constexpr int32_t kFsImageSourceNotFound = static_cast<int32_t>(0xC0AAB105);
constexpr int32_t kFsImageSourceUnreadable = static_cast<int32_t>(0xC0AAB106);
constexpr int32_t kFsImageSourceNotRegular = static_cast<int32_t>(0xC0AAB107);
constexpr int32_t kFsImageSourceChanged = static_cast<int32_t>(0xC0AAB108);
constexpr int32_t kFsImageReadFailed = static_cast<int32_t>(0xC0AAB109);
constexpr int32_t kFsImageTooManyDirectories = static_cast<int32_t>(0xC0AAB10A);
constexpr int32_t kFsImageFileTooLarge = static_cast<int32_t>(0xC0AAB10B);
constexpr int32_t kFsImageTooLarge = static_cast<int32_t>(0xC0AAB10C);
constexpr int32_t kFsImageSeekOutOfRange = static_cast<int32_t>(0xC0AAB10D);
constexpr int32_t kFsImageOutOfMemory = static_cast<int32_t>(0xC0AAB10E);
constexpr int32_t kFsImageFrozen = static_cast<int32_t>(0xC0AAB10F);
constexpr int32_t kFsImageNameExists = static_cast<int32_t>(0xC0AAB112);

// The builder's own text for one of its codes, or nullptr when the code is not one of its
// codes (so a caller can go on to another table).
const char* FsImageResultText(int32_t code);

// The code for a failed look at a source file or folder (errno).
int32_t FsImageCodeForErrno(int error);
