// The key ring: its capacity with the one slot kept empty, order and origin of keys across the
// wrap, local extended keys as two entries, and a paste far larger than the ring.
#include <gtest/gtest.h>

#include <string>

#include "door/support.h"

namespace {

struct KeyRing : ::testing::Test {
    void SetUp() override
    {
        kit_test_begin(KIT_ANSI);
        dk_ring_clear();
    }
    void TearDown() override
    {
        dk_ring_clear();
        kit_test_end();
    }
};

TEST_F(KeyRing, HoldsAtMost255KeysInOrderAndDropsTheRest)
{
    // Walk the ring round several times so that the wrap is crossed with keys waiting.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 255; ++i)
            ASSERT_EQ(dk_ring_put(static_cast<unsigned char>(i + round), i % 2), 0) << i;
        EXPECT_EQ(dk_ring_put('x', 0), -1);   // full: dropped
        EXPECT_EQ(dk_ring_count(), 255);
        for (int i = 0; i < 100; ++i) {
            unsigned char k;
            int local;
            ASSERT_EQ(dk_ring_get(&k, &local), 1);
            EXPECT_EQ(k, static_cast<unsigned char>(i + round));
            EXPECT_EQ(local, i % 2);
        }
        dk_ring_clear();
        EXPECT_EQ(dk_ring_get(nullptr, nullptr), 0);
    }
}

TEST_F(KeyRing, ConfiguredSizeKeepsOneSlotEmpty)
{
    dk_kit.keys.ring_size = 16;
    dk_ring_clear();
    int stored = 0;
    while (dk_ring_put('k', 0) == 0 && stored < 1000)
        ++stored;
    EXPECT_EQ(stored, 15);
    dk_kit.keys.ring_size = 0;   // back to 256 once the ring is empty
    dk_ring_clear();
    stored = 0;
    while (dk_ring_put('k', 0) == 0 && stored < 1000)
        ++stored;
    EXPECT_EQ(stored, 255);
}

TEST_F(KeyRing, PasteOf64KKeepsTheFirst255AndTheDoorReadsOn)
{
    std::string paste;
    for (int i = 0; i < 65536; ++i)
        paste += static_cast<char>('a' + i % 26);
    kit_test_input(paste);
    // The housekeeping takes a bounded amount per run, so every run returns promptly.
    for (int i = 0; i < 20; ++i)
        dk_kernel();
    EXPECT_EQ(dk_ring_count(), 255);
    std::string got;
    for (int i = 0; i < 255; ++i)
        got += static_cast<char>(dk_get_key(0));
    EXPECT_EQ(got, paste.substr(0, 255));

    // The rest of the paste is type-ahead too; once it is gone a new key is read at once.
    dk_clear_keybuffer();
    EXPECT_TRUE(kit_test.input.empty());
    EXPECT_EQ(dk_ring_count(), 0);
    kit_test_input("q");
    EXPECT_EQ(dk_get_key(1), 'q');
}

}  // namespace
