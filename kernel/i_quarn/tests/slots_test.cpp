// The PCI card's own slots: the buffer size, the settling time, the
// windows' map and the interrupt service on a shared line.
#include "ierrno.h"
#include "quarn_fixture.h"

using namespace qtest;

namespace {

// Each test starts with an installed card and a session whose driver is that card.
class QuarnSlots : public Quarn {
  protected:
    void SetUp() override {
        start_pci();
        ASSERT_NE(q, nullptr);
        // Makes a request that names q as requester count as a client's in bmap, while a null
        // requester stands for a kernel caller.
        s.driver = q;
    }
    session s;
};

// The refused sizes are zero, an odd one and two above the limit; each must leave the previous
// buffer size in place.
TEST_F(QuarnSlots, TakesAnEvenBufferSizeUpTo32766) {
    struct Case {
        uint16_t size;
        int answer;
    } cases[] = {{32767, I_ERR_PARAM}, {32768, I_ERR_PARAM}, {101, I_ERR_PARAM}, {0, I_ERR_PARAM} /* Mend */,
                 {32766, 0},           {2, 0},               {4096, 0}};
    for (const Case &c : cases) {
        const int32_t before = q->buffer_size;
        EXPECT_EQ(request([&] { return q->hw_buffersize(c.size); }), c.answer) << c.size;
        EXPECT_EQ(q->buffer_size, c.answer == 0 ? c.size : before) << c.size;
    }
}

TEST_F(QuarnSlots, ASettlingTimeBelow351NsTurnsTheFastHandshakeOn) {
    // The order makes every step flip the flag, so a value left over from the step before cannot
    // pass. The last two pairs sit on either side of the limit.
    for (const auto &c : {std::pair{300, 1}, {800, 0}, {350, 1}, {351, 0}}) {
        ASSERT_EQ(request([&] { return q->hw_sett1delay(s, c.first); }), 0) << c.first;
        EXPECT_EQ(q->fast_handshake, c.second) << c.first;
    }
}

TEST_F(QuarnSlots, TheWindowsMapForKernelCallersAndOnlyTheBufferForAClient) {
    struct Case {
        int32_t space;
        uint32_t index;
        driver *requester;
        int answer;
    } cases[] = {
        {ZELPH_MAP_SPACE_WINDOWS, 0, nullptr, 0},       {ZELPH_MAP_SPACE_WINDOWS, 1, nullptr, 0},
        {ZELPH_MAP_SPACE_WINDOWS, 2, nullptr, 0},       {ZELPH_MAP_SPACE_WINDOWS, 3, nullptr, 0},
        {ZELPH_MAP_SPACE_WINDOWS, 4, nullptr, I_ERR_BADMAP},
        {0xA00, 0, nullptr, I_ERR_BADMAP},
        // Mend: a client (its request names its own driver) gets only the
        // buffer memory; the other windows act on every access.
        {ZELPH_MAP_SPACE_WINDOWS, 1, q, 0},             {ZELPH_MAP_SPACE_WINDOWS, 0, q, I_ERR_BADMAP},
        {ZELPH_MAP_SPACE_WINDOWS, 2, q, I_ERR_BADMAP},  {ZELPH_MAP_SPACE_WINDOWS, 3, q, I_ERR_BADMAP},
    };
    for (const Case &c : cases) {
        void *p = nullptr;
        EXPECT_EQ(q->bmap(s, p, c.space, c.index, 8, c.requester, 0), c.answer) << c.space << " " << c.index;
        // A refused request must leave the pointer null. The index is used on window_port only
        // when the answer is 0, which keeps index 4 from being looked up.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p), c.answer ? 0 : q->window_port[c.index]) << c.index;
    }
}

TEST_F(QuarnSlots, TheServiceAnswersZeroForAnotherDevicesInterruptAndTouchesNothing) {
    kdsim_pc_line *other = nullptr;
    ASSERT_EQ(kdsim_pc_claim_line(pc, "OTHER", 11, KDSIM_PC_PCI, &other), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_set_level(other, 1), KDSIM_PC_OK);
    ASSERT_FALSE(cards[0]->requesting());
    const uint64_t writes = cards[0]->register_writes();
    EXPECT_EQ(q->notify(0, 0), 0);
    // notify may read the status register to decide, but an interrupt that is not the card's must
    // cause no register write.
    EXPECT_EQ(cards[0]->register_writes(), writes);
    // The line is lowered and released here because TearDown destroys the PC it belongs to.
    kdsim_pc_set_level(other, 0);
    kdsim_pc_release_line(other);
}

}  // namespace
