/*
 * Checks a relay that passes filled blocks from a producer to a consuming callback and reuses
 * them. The producer repeats acquire, fill and commit, then calls finish() for the overall result
 * and release() to get the blocks back. Once the callback returns false, the producer is refused
 * and finish() reports the failure.
 */
#include "util/block_relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using _Util::BlockRelay;

std::vector<BlockRelay::Block> blocks(std::size_t count, std::size_t size) {
    std::vector<BlockRelay::Block> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(new char[size]);
    return out;
}

// Fills and commits one block per text; false as soon as the relay refuses.
bool relay(BlockRelay& r, const std::vector<std::string>& texts) {
    // Each text must fit into one block, as the copy does not check the size.
    for (const std::string& text : texts) {
        char* block = r.acquire();
        if (!block)
            return false;
        std::memcpy(block, text.data(), text.size());
        if (!r.commit(block, text.size()))
            return false;
    }
    return true;
}

TEST(BlockRelayTest, ConsumesEveryBlockInOrderThroughFewerBlocksThanItems) {
    std::string consumed;
    BlockRelay r(blocks(2, 8), 8, [&](const char* data, std::size_t size) {
        consumed.append(data, size);
        return true;
    });
    ASSERT_TRUE(r.running());
    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        // The longest text is 99 * 7919 = 783981, six characters in a block of eight.
        texts.push_back(std::to_string(i * 7919));
        expected += texts.back();
    }
    EXPECT_TRUE(relay(r, texts));
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(consumed, expected);
    const char other[1] = {};
    EXPECT_FALSE(r.commit(other, 1)) << "nothing acquired";
    EXPECT_EQ(r.release().size(), 2u) << "every block comes back";
}

TEST(BlockRelayTest, AFailedConsumptionStopsTheProducerAndSkipsWhatWasQueued) {
    int calls = 0;
    // Calls one and two succeed and the third fails, so a count above 3 would mean that queued
    // blocks were still consumed.
    BlockRelay r(blocks(4, 4), 4, [&](const char*, std::size_t) { return ++calls < 3; });
    std::vector<std::string> texts(50, "abcd");
    EXPECT_FALSE(relay(r, texts)) << "the producer learns of the failure";
    EXPECT_FALSE(r.finish());
    EXPECT_EQ(calls, 3) << "blocks queued after the failure are not consumed";
    EXPECT_EQ(r.acquire(), nullptr);
    EXPECT_EQ(r.release().size(), 4u);
}

}  // namespace
