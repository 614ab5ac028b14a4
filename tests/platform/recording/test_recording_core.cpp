// The pieces of the recording service that need no drive: media types, speeds, result codes,
// the chunk hash and the data writer's own checks.

#include "RecordingTestSupport.h"

#include "platform/recording/ChunkHash.h"
#include "platform/recording/DataWriter.h"
#include "platform/recording/RecordingResult.h"
#include "platform/recording/ScriptedRecorder.h"

#include <cmath>

namespace {

// Each pair is a profile number and the media type the burner reports for it. Two profiles can
// share a type, as 0x13 and 0x14 both give 10. Profiles outside the table, such as 0x00, 0x06 and
// 0xffff, give 0.
TEST(MediaTypes, ProfilesMapToTheBurnersNumbers)
{
    const std::pair<int, int32_t> cases[] = {
        {0x08, 1},  {0x09, 2},  {0x0a, 3},  {0x10, 4},   {0x12, 5},  {0x1b, 6},  {0x1a, 7},
        {0x2b, 8},  {0x11, 9},  {0x13, 10}, {0x14, 10},  {0x15, 11}, {0x16, 11}, {0x01, 12},
        {0x05, 12}, {0x2a, 13}, {0x50, 14}, {0x51, 15},  {0x52, 16}, {0x40, 17}, {0x41, 18},
        {0x42, 18}, {0x43, 19}, {0x00, 0},  {0xffff, 0}, {0x06, 0},
    };
    for (const auto& [profile, type] : cases) {
        EXPECT_EQ(MediaTypeFromProfile(profile), type) << std::hex << profile;
    }
}

// Each kB/s figure is turned into sectors per second and then divided by the type's base to give
// the listed multiple. 3599 / 75 = 47.99 rounds to 48, 10820 / 680 = 15.91 rounds to 16, and 17562
// / 2195 = 8.001 rounds to 8.
TEST(MediaTypes, SpeedsCountFramesOnCdAndSectorsElsewhere)
{
    // 48x CD is 8467 kB/s: 3600 frames, listed as 48X with a base of 75 (not 55X).
    EXPECT_EQ(SectorsPerSecondFromKBps(8467, kMediaCdR), 3599);
    EXPECT_EQ(std::lround(3599 / 75.0), 48);
    EXPECT_EQ(SectorsPerSecondFromKBps(22160, kMediaDvdPlusR), 10820); // 16x DVD
    EXPECT_EQ(std::lround(10820 / 680.0), 16);
    EXPECT_EQ(SectorsPerSecondFromKBps(35968, kMediaBdR), 17562); // 8x BD
    EXPECT_EQ(std::lround(17562 / 2195.0), 8);
    // Chaining the two conversions, sectors to kB/s and back, must not drift for any of the three
    // types.
    for (int32_t type : {kMediaCdR, kMediaDvdPlusR, kMediaBdR}) {
        int32_t sectors = SectorsPerSecondFromKBps(22160, type);
        EXPECT_EQ(SectorsPerSecondFromKBps(KBpsFromSectorsPerSecond(sectors, type), type), sectors);
    }
}

// KBpsForListedSpeed maps a sectors-per-second request to the drive's own listed kB/s figure whose
// sector figure it matches. It does not use the plain conversion, which can fall just short of the
// listed figure.
TEST(MediaTypes, ASetSpeedAsksForTheListedFigure)
{
    // 48x CD is listed as 8467 kB/s, shown as 3599 sectors/s; 3599 converted back is 8465,
    // which a drive may take as the next lower speed.
    const std::vector<int> cd = {1764, 7056, 8467};
    EXPECT_LT(KBpsFromSectorsPerSecond(3599, kMediaCdR), 8467);
    EXPECT_EQ(KBpsForListedSpeed(3599, cd, kMediaCdR), 8467);
    EXPECT_EQ(KBpsForListedSpeed(SectorsPerSecondFromKBps(7056, kMediaCdR), cd, kMediaCdR), 7056);
    // The list need not be sorted: 3000 sectors/s still finds 7056 kB/s wherever it sits.
    EXPECT_EQ(KBpsForListedSpeed(3000, {8467, 1764, 7056}, kMediaCdR), 7056); // any order
    EXPECT_EQ(KBpsForListedSpeed(5000, cd, kMediaCdR), 0); // above them all: fastest
    EXPECT_EQ(KBpsForListedSpeed(0, cd, kMediaCdR), 0);    // as fast as it goes
    // With no list there is nothing to match, so the plain conversion is what gets asked for.
    EXPECT_EQ(KBpsForListedSpeed(10820, {}, kMediaDvdPlusR),
              KBpsFromSectorsPerSecond(10820, kMediaDvdPlusR));
    EXPECT_EQ(KBpsForListedSpeed(10820, {11080, 22160}, kMediaDvdPlusR), 22160);
}

// The failure codes form one unbroken range from kRecFailed up to kRecStreamEmpty. Each one is
// below zero and has a text under 256 bytes.
TEST(RecordingResults, EveryFailureIsNegativeAndWorded)
{
    for (int32_t code = kRecFailed; code <= kRecStreamEmpty; ++code) {
        EXPECT_LT(code, 0);
        ASSERT_NE(RecordingResultText(code), nullptr) << std::hex << code;
        EXPECT_LT(std::strlen(RecordingResultText(code)), 256u);
    }
    // A libburn code maps to a negative recording code that IsLibburnCode recognises, and this
    // known code comes with built-in text.
    int32_t writeError = RecCodeFromLibburn(0x20148);
    EXPECT_LT(writeError, 0);
    EXPECT_TRUE(IsLibburnCode(writeError));
    EXPECT_NE(RecordingResultText(writeError), nullptr);

    // A libburn code without built-in text has no text until RememberLibburnText stores one. A
    // 300-byte text is cut to 255 bytes.
    int32_t other = RecCodeFromLibburn(0x2ffff);
    EXPECT_LT(other, 0);
    EXPECT_EQ(RecordingResultText(other), nullptr);
    RememberLibburnText(other, std::string(300, 'x'));
    ASSERT_NE(RecordingResultText(other), nullptr);
    EXPECT_EQ(std::strlen(RecordingResultText(other)), 255u);
    // Storing a later text must not free the string an earlier call returned, so first still reads
    // the 255 x's afterwards.
    const char* first = RecordingResultText(other);
    RememberLibburnText(other, "a later failure");
    EXPECT_STREQ(RecordingResultText(other), "a later failure"); // the latest text, not the first
    EXPECT_EQ(std::string(first), std::string(255, 'x'));        // still valid
    // 254 x's plus a two-byte UTF-8 character would make 256 bytes. Cutting at 255 would split the
    // character, so only the 254 x's are kept.
    RememberLibburnText(other, std::string(254, 'x') + "\xc3\xa9 and more");
    EXPECT_EQ(std::string(RecordingResultText(other)), std::string(254, 'x')); // whole characters

    // A write or read failure carries libburn's own text when there is one: it has the reason.
    EXPECT_STREQ(RecordingResultText(writeError), "Writing to the recorder failed.");
    RememberLibburnText(writeError, "write(2) returned -1. (No space left on device)");
    EXPECT_STREQ(RecordingResultText(writeError),
                 "write(2) returned -1. (No space left on device)");
    EXPECT_EQ(RecordingResultText(RecCode(0xC0AAB112)), nullptr); // the builder's, not ours
    EXPECT_EQ(RecordingResultText(0), nullptr);
}

// 100000 bytes in 32768-byte chunks give four hashes, the last one over 100000 − 98304 = 1696
// bytes. Feeding 777-byte pieces, which straddle chunk ends, must give the same list.
TEST(ChunkHash, PiecesOfAnySizeHashAlike)
{
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = PatternByte(i);
    }
    CChunkHasher whole;
    whole.Add(data.data(), data.size());
    whole.Finish();
    CChunkHasher pieces;
    for (size_t at = 0; at < data.size(); at += 777) {
        pieces.Add(data.data() + at, std::min<size_t>(777, data.size() - at));
    }
    pieces.Finish();
    EXPECT_EQ(whole.GetHashes(), pieces.GetHashes());
    ASSERT_EQ(whole.GetHashes().size(), 4u);
    // Byte 70000 lies in chunk 2 (bytes 65536 to 98303), so flipping it must change that chunk's
    // recomputed hash.
    data[70000] ^= 1;
    EXPECT_NE(CChunkHasher::HashChunk(data.data() + 65536, 32768), whole.GetHashes()[2]);
}

// Names are 1 to 63 bytes of letters, digits, space and , - . : ; _. Slashes, backslashes, control
// characters, quotes and non-ASCII bytes are refused.
TEST(ClientNames, OnlyShortNamesOfPlainCharacters)
{
    EXPECT_TRUE(IsValidClientName("Korvex"));
    EXPECT_TRUE(IsValidClientName("a ,-.:;_Z9"));
    EXPECT_TRUE(IsValidClientName(std::string(63, 'k')));
    EXPECT_FALSE(IsValidClientName(std::string(64, 'k')));
    EXPECT_FALSE(IsValidClientName(""));
    for (const char* bad : {"a/b", "a\\b", "tab\there", "quote\"", "K\xc3\xb6rvex", "new\nline"}) {
        EXPECT_FALSE(IsValidClientName(bad)) << bad;
    }
}

// Event sink that records each progress action and the thread it arrived on. Once cancelAt updates
// have been seen, it cancels the write from inside the callback; the default of -1 never matches,
// so it never cancels.
class CCollect : public IDataWriterEvents
{
public:
    std::vector<int32_t> actions;
    std::thread::id thread;
    int cancelAt = -1;
    void Update(CDataWriter& writer, const WriteProgress& progress) override
    {
        thread = std::this_thread::get_id();
        actions.push_back(progress.action);
        if (static_cast<int>(actions.size()) == cancelAt) {
            writer.CancelWrite();
        }
    }
};

// The scripted recorder plays six progress events. The writer must pass them on in order, on a
// thread other than the caller's, and must read the whole stream.
TEST(DataWriter, RaisesEventsOnItsOwnThreadAndHonoursCancel)
{
    auto state = std::make_shared<ScriptedRecorderState>();
    for (int32_t action : {0, 2, 4, 4, 5, 6}) {
        state->events.push_back(WriteProgress{action});
    }
    CScriptedRecorder recorder(state);
    CDataWriter writer;
    ASSERT_EQ(writer.SetRecorder(&recorder), kRecOk);
    CCollect events;
    uint32_t cookie = writer.Advise(&events);
    EXPECT_NE(cookie, 0u);
    CPatternStream stream(10000);
    EXPECT_EQ(writer.Write(&stream), kRecOk);
    EXPECT_EQ(events.actions, (std::vector<int32_t>{0, 2, 4, 4, 5, 6}));
    EXPECT_NE(events.thread, std::this_thread::get_id());
    EXPECT_EQ(state->bytesRead, 10000u);

    events.actions.clear();
    // Cancelling from the third update stops the write with no further events. The recorder's
    // cancelledAtEvent then reads 2.
    events.cancelAt = 3;
    CPatternStream again(10000);
    EXPECT_EQ(writer.Write(&again), kRecCancelled);
    EXPECT_EQ(events.actions.size(), 3u);
    EXPECT_EQ(state->cancelledAtEvent, 2);

    // After Unadvise the sink hears nothing, and the previous write's cancel does not carry over
    // into this one.
    writer.Unadvise(cookie);
    events.actions.clear();
    CPatternStream quiet(100);
    EXPECT_EQ(writer.Write(&quiet), kRecOk); // a new write starts uncancelled
    EXPECT_TRUE(events.actions.empty());
}

// Each bad setting gets its own result code, and Write without a recorder gives kRecNoRecorder.
TEST(DataWriter, RefusesBadSettings)
{
    CDataWriter writer;
    CPatternStream stream(2048);
    EXPECT_EQ(writer.Write(&stream), kRecNoRecorder);
    EXPECT_EQ(writer.SetRecorder(nullptr), kRecBadArgument);
    EXPECT_EQ(writer.SetClientName("no/slash"), kRecBadClientName);
    EXPECT_EQ(writer.SetVerificationLevel(3), kRecBadArgument);
    auto state = std::make_shared<ScriptedRecorderState>();
    CScriptedRecorder recorder(state);
    writer.SetRecorder(&recorder);
    EXPECT_EQ(writer.SetWriteSpeed(-5, false), kRecBadSpeed);
    EXPECT_EQ(writer.SetWriteSpeed(0, false), kRecOk); // 0: as fast as the recorder goes
    // Large positive speeds are not clamped: the figure reaches the recorder unchanged.
    EXPECT_EQ(writer.SetWriteSpeed(2000000000, false), kRecOk);
    EXPECT_EQ(state->lastSpeed, 2000000000);
    EXPECT_EQ(writer.Write(nullptr), kRecBadArgument);
    int32_t sectors = -1;
    // 2^40 free sectors does not fit an int32_t, so the writer reports INT32_MAX rather than a
    // truncated or negative count.
    state->freeSectors = int64_t{1} << 40; // an absurd medium is capped, not wrapped
    EXPECT_EQ(writer.GetFreeSectorsOnMedia(&sectors), kRecOk);
    EXPECT_EQ(sectors, INT32_MAX);
}

} // namespace
