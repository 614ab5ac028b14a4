// Hashing a stream's files on threads of their own: the digests are those of the bytes given,
// in whatever pieces and with however few blocks; a file begun again or left unfinished gets
// the right digest or none; a stop ends the feeder's wait.

#include "platform/common/CSha256.h"
#include "platform/common/CStreamHasher.h"
#include "tests/support/HashingThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlock = CStreamHasher::kBlockBytes;

std::string Bytes(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) >> 3);
    }
    return bytes;
}

std::string Sha(const std::string& bytes)
{
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.FinishHex();
}

void Feed(CStreamHasher& hasher, size_t index, const std::string& bytes, size_t piece)
{
    hasher.Begin(index);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t take = std::min(piece, bytes.size() - at);
        ASSERT_TRUE(hasher.Add(reinterpret_cast<const uint8_t*>(bytes.data()) + at, take));
    }
}

TEST(StreamHasher, DigestsAreThoseOfTheBytesGivenWhateverThePiecesAndThreads)
{
    const std::vector<size_t> sizes{0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5, 70000};
    const struct
    {
        unsigned threads;
        size_t blocks; // 0: the default
        size_t piece;
    } cases[] = {{1, 1, 4096}, {3, 2, 65537}, {2, 0, 3 * kBlock}, {4, 0, 1000}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.threads) + " threads, " + std::to_string(each.blocks) +
                     " blocks, pieces of " + std::to_string(each.piece));
        CStreamHasher hasher(sizes.size() * 2, each.threads, each.blocks);
        for (size_t i = 0; i < sizes.size() * 2; ++i) {
            Feed(hasher, i, Bytes(sizes[i % sizes.size()], static_cast<int>(i)), each.piece);
            hasher.End();
        }
        ASSERT_TRUE(hasher.Wait());
        for (size_t i = 0; i < sizes.size() * 2; ++i) {
            EXPECT_EQ(hasher.Digest(i), Sha(Bytes(sizes[i % sizes.size()], static_cast<int>(i))))
                << "file " << i;
        }
    }
}

TEST(StreamHasher, OnlyAFileEndedHasADigestAndTheLastPassCounts)
{
    CStreamHasher hasher(4, 2, 3);
    Feed(hasher, 0, Bytes(2 * kBlock + 9, 1), 5000);
    hasher.End();
    Feed(hasher, 0, Bytes(kBlock + 3, 2), 5000); // read again, other bytes this time
    hasher.End();
    Feed(hasher, 1, Bytes(3 * kBlock, 3), kBlock);
    hasher.Drop(); // its bytes stopped following on
    Feed(hasher, 2, Bytes(100, 4), 10);
    hasher.End();
    Feed(hasher, 2, Bytes(kBlock * 2, 4), kBlock / 2); // begun again, never ended
    Feed(hasher, 3, Bytes(kBlock * 2, 5), 7777);       // begun, not ended when waited for
    ASSERT_TRUE(hasher.Wait());
    EXPECT_EQ(hasher.Digest(0), Sha(Bytes(kBlock + 3, 2)));
    EXPECT_EQ(hasher.Digest(1), "");
    EXPECT_EQ(hasher.Digest(2), "");
    EXPECT_EQ(hasher.Digest(3), "");
}

TEST(StreamHasher, SmallFilesSharingABlockKeepTheirOwnBytes)
{
    // One block for all: a dropped file's bytes are taken back without losing its neighbours',
    // and files ended but never woken for are hashed by the wait.
    CStreamHasher hasher(40, 2, 1);
    for (size_t i = 0; i < 40; ++i) {
        Feed(hasher, i, Bytes(i * 997, static_cast<int>(i)), 300);
        if (i % 3 == 1) {
            hasher.Drop();
        } else {
            hasher.End();
        }
    }
    ASSERT_TRUE(hasher.Wait());
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(hasher.Digest(i), i % 3 == 1 ? "" : Sha(Bytes(i * 997, static_cast<int>(i))))
            << "file " << i;
    }
}

TEST(StreamHasher, AStopEndsTheFeedersWaitAndEveryThread)
{
    const std::string block = Bytes(kBlock, 9);
    for (const int stopAfterMs : {0, 5, 30}) {
        CStreamHasher hasher(1, 2, 2); // its threads end with it
        EXPECT_EQ(HashingThreads(), 2u);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            hasher.Stop();
        });
        hasher.Begin(0);
        // Fed faster than two threads hash, it waits for blocks until the stop.
        while (hasher.Add(reinterpret_cast<const uint8_t*>(block.data()), block.size())) {
        }
        stopper.join();
        EXPECT_FALSE(hasher.Wait());
    }
    EXPECT_EQ(HashingThreads(), 0u);
}

} // namespace
