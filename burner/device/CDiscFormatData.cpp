/*
 * Drives one CDataWriter bound to an opened recorder. Initialize creates the writer and checks
 * that the recorder takes data discs; until then GetFreeBytes returns 0, LoadWriteSpeeds and
 * SetBurnVerification return kRecNoRecorder, and Burn returns false. Burn attaches a
 * CDiscFormatDataEvent sink for the length of the write so the writer's progress reaches the
 * window, then leaves the write's code in lastResult and its text in errorMessage. LoadWriteSpeeds
 * fills the speed table and picks the base speed that speed labels divide by.
 */
#include "burner/device/CDiscFormatData.h"

#include "burner/device/CDiscFormatDataEvent.h"
#include "burner/device/CRecorderDevice.h"
#include "burner/device/FormatImapiError.h"
#include "platform/common/TextFormat.h"

#include <algorithm>

namespace {

// The code is shown as unsigned hex, so -1 appears as "0xffffffff".
std::string WithCode(const char* text, int32_t code)
{
    return StrFormat("%s - Error:0x%08x", text, static_cast<uint32_t>(code));
}

} // namespace

CDiscFormatData::CDiscFormatData() = default;

CDiscFormatData::~CDiscFormatData() = default;

bool CDiscFormatData::Initialize(CRecorderDevice* pDiscRecorder, const std::string& clientName)
{
    if (!pDiscRecorder) {
        errorMessage = "Error - CDiscFormatData::Initialize - pDiscRecorder is NULL";
        return false;
    }
    discFormat = std::make_unique<CDataWriter>();
    // The id is kept only so Burn can name an image file in its error; empty when the recorder has
    // no interface.
    recorderId = pDiscRecorder->GetInterface() ? pDiscRecorder->GetInterface()->GetUniqueId() : "";
    bool supported = false;
    // When the query fails `supported` stays false, so the message is "Recorder not supported" and
    // the code is only in lastResult.
    lastResult = discFormat->IsRecorderSupported(pDiscRecorder->GetInterface(), &supported);
    if (!supported) {
        errorMessage = "Recorder not supported";
        return false;
    }
    lastResult = discFormat->SetRecorder(pDiscRecorder->GetInterface());
    if (lastResult < 0) {
        errorMessage = WithCode("IDiscFormat2Data->put_Recorder Failed", lastResult);
        return false;
    }
    lastResult = discFormat->SetClientName(clientName);
    if (lastResult < 0) {
        errorMessage = WithCode("IDiscFormat2Data->put_ClientName Failed", lastResult);
        return false;
    }
    lastResult = discFormat->GetSupportedMediaTypes(&supportedMediaTypes);
    if (lastResult < 0) {
        errorMessage = WithCode("IDiscFormat2Data->get_SupportedMediaTypes Failed", lastResult);
        return false;
    }
    return true;
}

uint64_t CDiscFormatData::GetFreeBytes()
{
    if (!discFormat) {
        return 0;
    }
    int32_t mediaType = kMediaUnknown;
    discFormat->GetCurrentPhysicalMediaType(&mediaType); // asked first, as the service expects
    int32_t freeSectors = 0;
    // A failed query or a count of zero or less gives 0 bytes.
    if (discFormat->GetFreeSectorsOnMedia(&freeSectors) < 0 || freeSectors <= 0) {
        return 0;
    }
    // The product is taken in double before truncating: 1000 free sectors give 2042187.6, so
    // 2042187 bytes.
    return static_cast<uint64_t>(freeSectors * kBytesPerFreeSector);
}

int32_t CDiscFormatData::LoadWriteSpeeds()
{
    if (!discFormat) {
        return kRecNoRecorder;
    }
    std::vector<int32_t> speeds;
    int32_t result = discFormat->GetSupportedWriteSpeeds(&speeds);
    if (result < 0) {
        return result;
    }
    // At most 20 speeds are copied; a 0 follows a shorter list, and a full list of 20 has no
    // terminator, which is why readers also stop at kMaxWriteSpeeds.
    size_t count = std::min<size_t>(speeds.size(), kMaxWriteSpeeds);
    std::copy_n(speeds.begin(), count, writeSpeeds);
    if (count < kMaxWriteSpeeds) {
        writeSpeeds[count] = 0;
    }
    int32_t mediaType = kMediaUnknown;
    // The base speed changes only when the media type query succeeds; otherwise the earlier value
    // stays (DVD at first), and the failing code is returned although the speeds were loaded.
    result = discFormat->GetCurrentPhysicalMediaType(&mediaType);
    if (result >= 0) {
        // An unknown type counts as CD; anything above the DVD range as HD DVD or BD.
        if (mediaType >= kMediaUnknown && mediaType <= kMediaLastCd) {
            baseSpeed = kCdBaseSpeed;
        } else if (mediaType >= kMediaFirstDvd && mediaType <= kMediaLastDvd) {
            baseSpeed = kDvdBaseSpeed;
        } else {
            baseSpeed = kHdDvdAndBdBaseSpeed;
        }
    }
    return result;
}

int32_t CDiscFormatData::SetBurnVerification(int32_t level)
{
    if (!discFormat) {
        return kRecNoRecorder;
    }
    return discFormat->SetVerificationLevel(level);
}

bool CDiscFormatData::Burn(IBurnProgressWindow* window, IRecordingStream* stream)
{
    // A missing writer, window or stream returns false without setting errorMessage.
    if (!discFormat || !window || !stream) {
        return false;
    }
    dataStream = stream;
    notifyWindow = window;
    std::unique_ptr<CDiscFormatDataEvent> sink = CDiscFormatDataEvent::CreateEventSink();
    if (!sink) {
        errorMessage = "Unable to create event sink";
        return false;
    }
    // A sink that cannot register is destroyed here, and Burn returns false with no write started.
    if (!sink->ConnectDiscFormatData(this)) {
        errorMessage = "Unable to connect event sink with interface";
        return false;
    }
    sink->SetNotifyWindow(notifyWindow);
    // closeMedia is true unless SetCloseMedia changed it.
    discFormat->SetForceMediaToBeClosed(closeMedia);
    lastResult = discFormat->Write(dataStream);
    // Destroying the sink unregisters it, so no progress event reaches the window after the write
    // returns.
    sink.reset();
    if (lastResult < 0) {
        std::string prefix = "IDiscFormat2Data->Write Failed";
        // Only a recorder told which file to write finds it taken: name that file.
        const size_t typeEnd =
            recorderId.rfind("image:", 0) == 0 ? recorderId.find(':', 6) : std::string::npos;
        // For "image:BD-R:/tmp/x.iso" typeEnd is the colon after BD-R, so ": /tmp/x.iso" is
        // appended; "image:BD-R" has no second colon, gives npos and adds nothing.
        if (lastResult == kRecFileExists && typeEnd != std::string::npos) {
            prefix += ": " + recorderId.substr(typeEnd + 1);
        }
        errorMessage = FormatImapiError(prefix, lastResult);
    }
    // True even when the write failed: callers judge the write by lastResult and errorMessage.
    return true;
}

uint32_t CDiscFormatData::GetSupportedMediaTypeCount() const
{
    return static_cast<uint32_t>(supportedMediaTypes.size());
}

int32_t CDiscFormatData::GetSupportedMediaType(uint32_t index) const
{
    // An index past the end gives 0.
    return index < supportedMediaTypes.size() ? supportedMediaTypes[index] : 0;
}
