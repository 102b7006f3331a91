// The resource-name parser and the TOVL-backed session base on resources
// made here directly, without the manager: what the configured resources
// cannot show (network names, outputs not wanted, a resource without a
// TOVL name, the interface session).
#include <cstring>
#include <string>

#include "fixture.h"
#include "instr.h"
#include "kdvisa/oslayer.h"
#include "vclass_fixture.h"

using namespace vclasstest;

namespace {

// A resource with the TOVL names given, whose sessions are message-based.
class TestRsrc : public Instr {
  public:
    // A null name is left unset rather than set to an empty string, which lets a test build a
    // resource that lacks one of the two.
    TestRsrc(const char *name, const char *tovl, const char *tovlIntf) : Instr(name, nullptr) {
        if (tovl) setTovlName(tovl);
        if (tovlIntf) setTovlIntfName(tovlIntf);
    }
    // The caller owns the session that comes back and has to delete it.
    ViStatus newSession(Session **out) override {
        *out = new InstrSession(this);
        return VI_SUCCESS;
    }
};

class Parse : public ::testing::Test {
  protected:
    void SetUp() override {
        layOut();
        // The critical section must exist before it can be entered. The test bodies then run
        // inside it, and TearDown leaves it again.
        osCritCreate();
        osCritEnter();
    }
    void TearDown() override { osCritLeave(); }
    // Parses name with every output wanted that `want` names.
    ViStatus parse(const char *name, const std::string &want) {
        // The copy lives in the fixture, so it outlasts this call. Names longer than 199
        // characters are cut to fit.
        std::snprintf(work, sizeof work, "%s", name);
        tovlIntf[0] = '\0';
        // The value -7 is neither an address used here nor the -1 that stands for an absent one,
        // so an output that was not written can be told apart.
        primary = secondary = -7;
        network = visaIntf = nullptr;
        TestRsrc r("X", nullptr, nullptr);
        auto has = [&](char c) { return want.find(c) != std::string::npos; };
        // An output that is not wanted is passed as null. This changes the result and not just
        // what is returned: a name with a part that nobody asked for is refused.
        return r.parseAddr(work, has('n') ? &network : nullptr, has('t') ? tovlIntf : nullptr,
                           has('p') ? &primary : nullptr, has('s') ? &secondary : nullptr, "INSTR",
                           has('v') ? &visaIntf : nullptr);
    }
    char work[200];
    char tovlIntf[TovlRsrc::MAX_TOVL_INTF + 1];
    char *network = nullptr, *visaIntf = nullptr;
    int primary = 0, secondary = 0;
};

TEST_F(Parse, OutputsOfGoodNames) {
    ASSERT_EQ(parse("GPIB3::22::INSTR", "tpsv"), VI_SUCCESS);
    EXPECT_STREQ(tovlIntf, "tgpib");
    EXPECT_STREQ(visaIntf, "GPIB3");
    EXPECT_EQ(primary, 22);
    // A missing secondary address is reported as -1 and is no error, even though the output was
    // wanted.
    EXPECT_EQ(secondary, -1);
    ASSERT_EQ(parse("GPIB3::22::3::INSTR", "ps"), VI_SUCCESS);
    EXPECT_EQ(primary, 22);
    EXPECT_EQ(secondary, 3);
    ASSERT_EQ(parse("::lab7::GPIB3::5::INSTR", "npv"), VI_SUCCESS);
    EXPECT_STREQ(network, "lab7");
    EXPECT_STREQ(visaIntf, "GPIB3");
    EXPECT_EQ(primary, 5);
    ASSERT_EQ(parse("ASRL5::INSTR", "nt"), VI_SUCCESS);
    // A network name that was wanted but is not there gives an empty string, not a null pointer.
    EXPECT_STREQ(network, "");
    EXPECT_STREQ(tovlIntf, "tser");
}

TEST_F(Parse, BadNamesGiveTheirReason) {
    // The reason depends on the outputs wanted as well as on the name: GPIB3::5::INSTR fails in
    // one way when only the secondary is wanted and in another when nothing is.
    const struct {
        const char *name, *want, *reason;
    } cases[] = {
        {"::lab7::GPIB3::5::INSTR", "p", "Network name specified but not allowed"},
        {":GPIB3::5::INSTR", "np", "String begins with a single colon"},
        {"::lab7", "np", "No colon after network name"},
        {"::lab7:GPIB3::5::INSTR", "np", "No second colon after network name"},
        {"GPIB3", "p", "No colon after interface name"},
        {"GPIB3::", "p", "No primary address specified"},
        {"GPIB9::5::INSTR", "tp", "VISA Interface name is not valid"},
        {"GPIB3::5::INSTR", "s", "internal error, no prim yet wanted a secondary"},
        {"GPIB3::5::INSTR", "", "No secondary number is allowed"},
        {"GPIB3::5::INSTR::", "p", "Bad resource type name"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse(c.name, c.want), VI_ERROR_INV_RSRC_NAME) << c.name;
        EXPECT_TRUE(loggedLine(std::string("INSTR::parseAddr, parsing '") + c.name + "', " + c.reason))
            << c.name << ": " << c.reason;
    }
    // The prefix has 10 characters, so the name has 210, and the copy in parse cuts it to 199. The
    // parser still sees 189 letters where the type should be and must refuse them.
    const std::string longName = "GPIB3::5::" + std::string(200, 'I');
    EXPECT_EQ(parse(longName.c_str(), "p"), VI_ERROR_INV_RSRC_NAME);
}

// Without a TOVL name a session opens with no TOVL session and makes no
// TOVL call, also at its close; its generated events still come.
TEST_F(Parse, ResourceWithoutTovlName) {
    TestRsrc r("X0::INSTR", nullptr, "tgpib");
    ASSERT_EQ(r.initObject(), VI_SUCCESS);
    Session *made = nullptr;
    ASSERT_EQ(r.newSession(&made), VI_SUCCESS);
    auto *s = static_cast<InstrSession *>(made);
    // The count is read before the session is initialised, so that an open made there would show
    // in the later comparison.
    const int opens = tovltest::count(TDRV_OPEN);
    ASSERT_EQ(s->initObject(), VI_SUCCESS);
    EXPECT_EQ(s->getTovlId(), 0);
    EXPECT_EQ(s->getViIndexHint(), 0u);
    EXPECT_EQ(s->enableEvent(VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // Setting this attribute generates the service request without a device. The event was enabled
    // for the queue first, so it has somewhere to go.
    EXPECT_EQ(s->setAttribute(VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ViEventType type = 0;
    Context *c = nullptr;
    EXPECT_EQ(s->noWaitOnSingleEvent(VI_EVENT_SERVICE_REQ, &type, &c), VI_SUCCESS);
    EXPECT_NE(c, nullptr);
    // The context taken from the queue belongs to the caller.
    delete c;
    // This check has to stand before getTovlIntfSess, which does open a TOVL session.
    EXPECT_EQ(tovltest::count(TDRV_OPEN), opens);
    // The interface session comes on demand and is the session's own.
    const INST intf = s->getTovlIntfSess();
    EXPECT_NE(intf, 0);
    // A second call returns the id of the first, so the interface is opened just once for the
    // session.
    EXPECT_EQ(s->getTovlIntfSess(), intf);
    EXPECT_EQ(tovltest::last().primary, -1);
    ViUInt16 id = 0, lu = 0;
    EXPECT_EQ(s->getAttribute(VI_KDATTR_TOVL_ID, &id), VI_SUCCESS);
    // The session has no TOVL id of its own, so the attribute reports that of the interface
    // session.
    EXPECT_EQ(id, intf);
    EXPECT_EQ(s->getAttribute(VI_KDATTR_INTF_LU, &lu), VI_SUCCESS);
    EXPECT_EQ(lu, 7);
    const int closes = tovltest::count(TDRV_CLOSE);
    delete s;
    // Deleting the session closes the one interface session it opened, and nothing else.
    EXPECT_EQ(tovltest::count(TDRV_CLOSE), closes + 1);
}

TEST_F(Parse, InterfaceSessionThatCannotOpen) {
    TestRsrc r("X0::INSTR", nullptr, "nosuch");
    ASSERT_EQ(r.initObject(), VI_SUCCESS);
    InstrSession s(&r);
    // The bad interface name does no harm yet, because the interface is opened only when it is
    // asked for. The failure then comes back as 0 with a line in the log.
    ASSERT_EQ(s.initObject(), VI_SUCCESS);
    EXPECT_EQ(s.getTovlIntfSess(), 0);
    EXPECT_TRUE(loggedLine("TovlSession::getTovlIntfSess: iopen(tovlIname): TOVL Error = 3"));
}

// A device session's interface session is TOVL's, not the session's own.
TEST_F(Parse, DeviceSessionsInterfaceSession) {
    TestRsrc r("X1::INSTR", "tgpib,4", "tgpib");
    ASSERT_EQ(r.initObject(), VI_SUCCESS);
    auto *s = new InstrSession(&r);
    ASSERT_EQ(s->initObject(), VI_SUCCESS);
    ASSERT_NE(s->getTovlId(), 0);
    const INST intf = s->getTovlIntfSess();
    EXPECT_NE(intf, 0);
    EXPECT_NE(intf, s->getTovlId());
    // The session was made on r, so it is deleted before r goes out of scope.
    delete s;
}

}  // namespace
