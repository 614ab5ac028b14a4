#pragma once

#include "platform/recording/ExclusiveLock.h"
#include "platform/recording/Recorder.h"

#include <memory>
#include <mutex>

// One emulated medium of an image-file recorder.
struct ImageMedium
{
    const char* typeName;            // as in the recorder id: "DVD+R"
    int32_t mediaType;               // kMediaDvdPlusR
    int64_t capacitySectors;         // of a blank disc
    const char* description;         // product id: "DVD+R 4.7 GB image file"
    std::vector<int> speedMultiples; // ascending; the last one means "as fast as possible"
};

// The media the image-file recorders emulate; nullptr for an unknown type name.
const ImageMedium* FindImageMedium(const std::string& typeName);
const std::vector<ImageMedium>& ImageMedia();

// Where `image:TYPE` recorders put their file: shared by every recorder of one service.
class CImageDestination
{
public:
    void SetFolder(const std::string& folder);
    void SetLabel(const std::string& label);
    std::string GetFolder() const; // "~/Korvex Images" when none was set
    std::string GetLabel() const;  // "Korvex" when none was set
    // The file the last successful write of any of its recorders produced.
    void SetLastImagePath(const std::string& path);
    std::string GetLastImagePath() const;

private:
    mutable std::mutex lock;
    std::string folder;
    std::string label;
    std::string lastImagePath;
};

// A recorder whose disc is a blank medium of one type, written to an image file: directly at
// the top speed, through libburn's stdio: pseudo-drive at a paced one. The file appears under its
// name only when the write has succeeded; a failed or cancelled write leaves nothing behind.
class CImageFileRecorder : public IRecorder
{
public:
    // `path` empty: `<label>.iso` in the destination's folder, never overwriting a file.
    CImageFileRecorder(const ImageMedium& medium, std::string path,
                       std::shared_ptr<CImageDestination> destination);
    ~CImageFileRecorder() override;

    // "No disc in the drive", for tests and for a user who wants to see that path.
    void SetNoDisc(bool noDisc) { discMissing = noDisc; }
    // The file the last successful write produced.
    std::string GetLastImagePath() const { return lastImagePath; }

    std::string GetUniqueId() const override;
    int32_t GetVolumePathNames(std::vector<std::string>* paths) override;
    std::string GetProductId() const override { return medium.description; }
    int32_t AcquireExclusiveAccess(bool force, const std::string& clientName) override;
    int32_t ReleaseExclusiveAccess() override;
    int32_t GetExclusiveAccessOwner(std::string* owner) override;
    int32_t EjectMedia() override { return kRecOk; }
    int32_t GetSupportedMediaTypes(std::vector<int32_t>* types) override;
    int32_t GetCurrentMediaType(int32_t* mediaType) override;
    int32_t GetFreeSectors(int64_t* sectors) override;
    int32_t GetWriteSpeeds(std::vector<int32_t>* speeds) override;
    int32_t SetWriteSpeed(int32_t sectorsPerSecond) override;
    int32_t WriteStream(const WriteOptions& options, IRecordingStream& stream,
                        IWriteProgressSink& sink, const std::atomic<bool>& cancel) override;

private:
    int KBpsOf(int multiple) const;
    // The final file name for a write; kRecFileExists when an explicit path exists.
    int32_t ChooseTarget(std::string* folder, std::string* name) const;
    // Locks the target file for the write; an automatic name moves on to the next copy name
    // when another burn writes it, an explicit path is kRecImageBusy.
    int32_t LockTarget(const std::string& folder, std::string& name);
    // Below the top speed: libburn's stdio: pseudo-drive paces the write like a drive.
    int32_t WritePaced(const std::string& file, const WriteOptions& options,
                       IRecordingStream& stream, IWriteProgressSink& sink,
                       const std::atomic<bool>& cancel);

    ImageMedium medium;
    std::string path;
    std::shared_ptr<CImageDestination> destination;
    CExclusiveLock lock; // the target file's, held while it is written
    std::string client = "Korvex";
    bool discMissing = false;
    int32_t speed = 0;
    std::string lastImagePath;
};
