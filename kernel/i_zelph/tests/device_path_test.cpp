// The whole kernel road of a device session: the device driver addresses
// its instrument through the interface, which moves the bytes through the
// chip.
#include "ierrno.h"
#include "zelph_fixture.h"

using namespace ztest;

namespace {

class ZelphDevicePath : public Zelph {
  protected:
    void SetUp() override {
        start();
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(card->add_instrument(5, -1, "KDIO,SIM-GPIB0,5,1.0"), KDSIM_PC_OK);
    }
    // A session of the device at primary (selected as an open would).
    selectable_driver *open(session &s, int primary) {
        selectable_driver *d = nullptr;
        request([&] {
            d = kselect("kdib7", primary, -1, 0);
            s.driver = d;
            s.owner = pil_current_thread();
            return 0;
        });
        return d;
    }
    int query(session &s, selectable_driver *d, const std::string &text, std::string &reply) {
        return request([&] {
            std::string out = text;
            uint32_t n = static_cast<uint32_t>(out.size());
            if (int r = d->bfwrite(s, out.data(), n)) return r;
            char in[128] = {};
            uint32_t got = sizeof in;
            int reason = 0;
            int r = d->bfread(s, in, got, reason);
            reply.assign(in, got);
            return r;
        });
    }
};

TEST_F(ZelphDevicePath, AQueryAnswersAndATimedOutWriteToNobodyLeavesTheCardUsable) {
    session s5, s9;
    s5.timeout = s9.timeout = 500;
    selectable_driver *d5 = open(s5, 5), *d9 = open(s9, 9);
    ASSERT_NE(d5, nullptr);
    ASSERT_NE(d9, nullptr);
    std::string reply;
    ASSERT_EQ(query(s5, d5, "*IDN?\n", reply), 0);
    EXPECT_EQ(reply, "KDIO,SIM-GPIB0,5,1.0\n");
    // Nobody listens at 9: the first data byte never goes out.
    std::string text = "*IDN?\n";
    uint32_t n = static_cast<uint32_t>(text.size());
    EXPECT_EQ(request([&] { return d9->bfwrite(s9, text.data(), n); }), I_ERR_TIMEOUT);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(query(s5, d5, "*IDN?\n", reply), 0);
    EXPECT_EQ(reply, "KDIO,SIM-GPIB0,5,1.0\n");
    request([&] {
        kunselect(d9);
        kunselect(d5);
        return 0;
    });
}

}  // namespace
