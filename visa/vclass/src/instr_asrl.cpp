// The serial port resource: its names and its line attributes, which
// reach the port through the serial-control session.
#include "instr_asrl.h"

#include <new>

#include "kdvisa/errlog.h"
#include "serial_requests.h"
#include "tovl_call.h"
#include "tovl_error.h"

using namespace vclass;

namespace {

// A line setting: the VISA states and the TOVL values of one iserialctrl
// request, each way.  A state or value outside the table fails with
// VI_ERROR_NSUP_ATTR_STATE and the text given (with the number).
struct LineSetting {
    ViAttr attribute;
    int32_t request;
    bool wide;  // a 32-bit attribute, else 16 bit
    // Returns false and leaves *value alone when the state has no counterpart. The lambdas put the
    // test before an assignment joined by a comma to true, so nothing is written unless the test
    // passed.
    bool (*toTovl)(ViAttrState state, int32_t *value);
    bool (*toVisa)(int32_t value, ViAttrState *state);
    // Format whose %ld takes the refused VISA state; setAttribute logs it before the port is
    // involved.
    const char *invalidState;
    // Format for the way back: getAttribute logs it with a TOVL value that the port reported and
    // no VISA state matches.
    const char *invalidValue;
    const char *setText;
    const char *getText;
};

// Both ends are included. The state is unsigned, so a negative port value cast to it becomes very
// large and fails the upper bound, which the data bits entry relies on.
bool within(ViAttrState v, ViAttrState lo, ViAttrState hi) { return v >= lo && v <= hi; }

// VISA 1 odd and 2 even are TOVL 2 and 1; the others are the same.  The
// exchange is its own inverse.
constexpr int32_t kParity[] = {0, 2, 1, 3, 4};

// In the parity entry the range test must come before the lookup, as kParity has only the indexes
// 0 to 4. Setting state 1 sends kParity[1] = 2, and reading 2 back gives kParity[2] = 1. The baud
// rate is capped at 0x7FFFFFFF because the request carries a signed 32-bit value.
const LineSetting kSettings[] = {
    {VI_ATTR_ASRL_BAUD, I_SERIAL_BAUD, true,
     [](ViAttrState s, int32_t *v) { return within(s, 1, 0x7FFFFFFF) && (*v = static_cast<int32_t>(s), true); },
     [](int32_t v, ViAttrState *s) { return v > 0 && (*s = static_cast<ViAttrState>(v), true); },
     "InstrAsrl::setAttribute: Invalid BAUD = %ld", "InstrAsrl::setAttribute: Invalid baud = %ld",
     "InstrAsrl::iserialctrl I_SERIAL_BAUD", "InstrAsrl::getAttribute: iserialstat I_SERIAL_BAUD"},
    {VI_ATTR_ASRL_DATA_BITS, I_SERIAL_WIDTH, false,
     [](ViAttrState s, int32_t *v) { return within(s, 5, 8) && (*v = static_cast<int32_t>(s), true); },
     [](int32_t v, ViAttrState *s) { return within(static_cast<ViAttrState>(v), 5, 8) && (*s = v, true); },
     "InstrAsrl::setAttribute: Invalid DATA_BITS = %ld", "InstrAsrl::setAttribute: Invalid data bits = %ld",
     "InstrAsrl::iserialctrl I_SERIAL_WIDTH", "InstrAsrl::getAttribute: iserialstat I_SERIAL_WIDTH"},
    {VI_ATTR_ASRL_PARITY, I_SERIAL_PARITY, false,
     [](ViAttrState s, int32_t *v) { return within(s, 0, 4) && (*v = kParity[s], true); },
     [](int32_t v, ViAttrState *s) { return v >= 0 && v <= 4 && (*s = static_cast<ViAttrState>(kParity[v]), true); },
     "InstrAsrl::setAttribute: Invalid PARITY = %ld", "InstrAsrl::setAttribute: Invalid parity = %ld",
     "InstrAsrl::iserialctrl I_SERIAL_PARITY", "InstrAsrl::getAttribute: iserialstat I_SERIAL_PARITY"},
    {VI_ATTR_ASRL_STOP_BITS, I_SERIAL_STOP, false,
     [](ViAttrState s, int32_t *v) {
         // VISA counts stop bits in tenths, so the state 10 becomes 1 and 20 becomes 2. One and a
         // half stop bits (15) is refused.
         return (s == VI_ASRL_STOP_ONE || s == VI_ASRL_STOP_TWO) && (*v = s == VI_ASRL_STOP_ONE ? 1 : 2, true);
     },
     [](int32_t v, ViAttrState *s) {
         // A port value other than 1 or 2 has no state, and getAttribute then fails instead of
         // rounding it.
         return (v == 1 || v == 2) && (*s = v == 1 ? VI_ASRL_STOP_ONE : VI_ASRL_STOP_TWO, true);
     },
     "InstrAsrl::setAttribute: Invalid STOP Bits = %ld", "InstrAsrl::setAttribute: Invalid stop = %ld",
     "InstrAsrl::iserialctrl I_SERIAL_STOP", "InstrAsrl::getAttribute: iserialstat I_SERIAL_STOP"},
    // The driver's modes 0 to 3 pass unchanged: none, XON/XOFF, RTS/CTS and
    // (3) DTR/DSR.  VISA's DTR/DSR state (4) is not among them.
    {VI_ATTR_ASRL_FLOW_CNTRL, I_SERIAL_FLOW_CTRL, false,
     [](ViAttrState s, int32_t *v) { return within(s, 0, 3) && (*v = static_cast<int32_t>(s), true); },
     [](int32_t v, ViAttrState *s) { return v >= 0 && v <= 3 && (*s = static_cast<ViAttrState>(v), true); },
     "InstrAsrl::setAttribute: Invalid Flow Control = %ld", "InstrAsrl::setAttribute: Invalid flow control = %ld",
     "InstrAsrl::iserialctrl I_SERIAL_FLOW_CTRL", "InstrAsrl::getAttribute: iserialstat I_SERIAL_FLOW_CTRL"},
};

// A control line the session sets and reads.
struct ControlLine {
    ViAttr attribute;
    int32_t line;
    const char *setText;
    const char *getText;
};

const ControlLine kControlLines[] = {
    {VI_ATTR_ASRL_DTR_STATE, I_SERIAL_DTR, "InstrAsrl::iserialmclctrl I_SERIAL_DTR",
     "InstrAsrl::getAttribute: iserialmclstat I_SERIAL_DTR"},
    {VI_ATTR_ASRL_RTS_STATE, I_SERIAL_RTS, "InstrAsrl::iserialmclctrl I_SERIAL_RTS",
     "InstrAsrl::getAttribute: iserialmclstat I_SERIAL_RTS"},
};

// The modem status lines, read-only.
struct StatusLine {
    ViAttr attribute;
    // Mask within the one word that I_SERIAL_MSL returns for all the status lines.
    int32_t bit;
};

const StatusLine kStatusLines[] = {
    {VI_ATTR_ASRL_CTS_STATE, SERIAL_MSL_CTS},
    {VI_ATTR_ASRL_DCD_STATE, SERIAL_MSL_DCD},
    {VI_ATTR_ASRL_DSR_STATE, SERIAL_MSL_DSR},
    {VI_ATTR_ASRL_RI_STATE, SERIAL_MSL_RI},
};

// Takes the table by reference so that its length comes from the type. The null for an attribute
// that is not in the table lets callers use the result as the test for which kind of attribute
// they have.
template <class T, size_t N>
const T *find(const T (&table)[N], ViAttr attribute) {
    for (const T &e : table)
        if (e.attribute == attribute) return &e;
    return nullptr;
}

}  // namespace

// The period goes with the id because an id opened in an earlier period went with TOVL's clean-up
// and no longer stands for this session.
InstrAsrl::~InstrAsrl() { TovlSession::closeResourceTovlId(ctrlId, ctrlPeriod); }

// The TOVL name is stored only when the resource name parsed. It must be set before the first line
// attribute is used, since controlSession opens the port by that name.
ViStatus InstrAsrl::initObject() {
    char tovlIntf[MAX_TOVL_INTF + 1];
    ViStatus s = initNames(tovlIntf, nullptr, nullptr);
    return s != VI_SUCCESS ? s : setTovlName(tovlIntf);
}

// Keeps at most one session for the resource. The lock is left while the port is opened, so the
// members are tested once before the open and again after it.
INST InstrAsrl::controlSession(ViStatus *status) {
    *status = VI_SUCCESS;
    // The id alone is not enough: after a clean-up it is still nonzero, and only the changed
    // period shows that it is stale.
    if (ctrlId && ctrlPeriod == TovlSession::tovlPeriod()) return ctrlId;
    ctrlId = 0;  // gone with TOVL's clean-up
    const char *name = getTovlName();
    INST id = unlocked([&] { return iopen(name ? name : ""); });
    if (id == 0) {
        *status = mapTovlError(igeterrno(), "InstrAsrl::getAttribute: iopen");
        return 0;
    }
    // Another thread of a session of this port may have opened one while
    // the lock was left: that one stays.
    if (ctrlId && ctrlPeriod == TovlSession::tovlPeriod()) {
        // The session just opened is surplus and is closed here, otherwise nothing would hold its
        // id any more. The lock is left for this too, so ctrlId is read afresh for the return.
        unlocked([&] { return iclose(id); });
        return ctrlId;
    }
    ctrlId = id;
    // Id and period are stored together; a later change of tovlPeriod() makes the next call open a
    // new session.
    ctrlPeriod = TovlSession::tovlPeriod();
    return ctrlId;
}

// Tries the tables first, then the read-only attributes, and hands the rest to Instr. The order
// matters for the attributes handled here, which would otherwise go to the base class.
ViStatus InstrAsrl::setAttribute(ViAttr attribute, ViAttrState value) {
    if (const LineSetting *e = find(kSettings, attribute)) {
        int32_t v = 0;
        // Checked before controlSession, so that a refused state does not even open the port.
        if (!e->toTovl(value, &v)) return errLog(VI_ERROR_NSUP_ATTR_STATE, e->invalidState, (long)value);
        ViStatus s = VI_SUCCESS;
        // A local copy, because the request below runs with the lock left, when another thread may
        // replace ctrlId.
        const INST id = controlSession(&s);
        if (!id) return s;
        return mapTovlError(unlocked([&] { return iserialctrl(id, e->request, v); }), e->setText);
    }
    if (const ControlLine *e = find(kControlLines, attribute)) {
        if (value != VI_STATE_UNASSERTED && value != VI_STATE_ASSERTED)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "InstrAsrl::setAttribute: Invalid state = %ld", (long)value);
        ViStatus s = VI_SUCCESS;
        const INST id = controlSession(&s);
        if (!id) return s;
        const int32_t on = static_cast<int32_t>(value);
        return mapTovlError(unlocked([&] { return iserialmclctrl(id, e->line, on); }), e->setText);
    }
    if (attribute == VI_ATTR_INTF_TYPE || attribute == VI_ATTR_ASRL_AVAIL_NUM || find(kStatusLines, attribute))
        return errLog(VI_ERROR_ATTR_READONLY, "InstrAsrl::setAttribute (0x%lx)", (unsigned long)attribute);
    return Instr::setAttribute(attribute, value);
}

// Sorts the attribute into one of the tables, fetches the port's value through the serial-control
// session and converts it to the attribute's own width. On failure *value is not written.
ViStatus InstrAsrl::getAttribute(ViAttr attribute, void *value) {
    // Answered first because it needs no port: the interface type can be read even when the port
    // cannot be opened.
    if (attribute == VI_ATTR_INTF_TYPE) {
        *static_cast<ViUInt16 *>(value) = VI_INTF_ASRL;
        return VI_SUCCESS;
    }
    const LineSetting *setting = find(kSettings, attribute);
    const ControlLine *control = find(kControlLines, attribute);
    const StatusLine *status = find(kStatusLines, attribute);
    // Must come before controlSession, so that reading an attribute of the base class does not
    // open the port.
    if (!setting && !control && !status && attribute != VI_ATTR_ASRL_AVAIL_NUM)
        return Instr::getAttribute(attribute, value);
    ViStatus s = VI_SUCCESS;
    const INST id = controlSession(&s);
    if (!id) return s;
    int32_t v = 0;
    if (setting) {
        s = mapTovlError(unlocked([&] { return iserialstat(id, setting->request, &v); }), setting->getText);
        if (s != VI_SUCCESS) return s;
        ViAttrState state = 0;
        // The port may hold a setting that VISA cannot express, such as a flow control value above
        // 3; that is an error, not a guess.
        if (!setting->toVisa(v, &state)) return errLog(VI_ERROR_NSUP_ATTR_STATE, setting->invalidValue, (long)v);
        // The caller's variable is only as wide as the attribute. Writing 32 bits for data bits,
        // parity, stop bits or flow control would overwrite the memory behind a 16-bit variable.
        if (setting->wide) *static_cast<ViUInt32 *>(value) = static_cast<ViUInt32>(state);
        else *static_cast<ViUInt16 *>(value) = static_cast<ViUInt16>(state);
        return VI_SUCCESS;
    }
    if (control) {
        s = mapTovlError(unlocked([&] { return iserialmclstat(id, control->line, &v); }), control->getText);
        if (s == VI_SUCCESS) *static_cast<ViInt16 *>(value) = v ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED;
        return s;
    }
    if (status) {
        s = mapTovlError(unlocked([&] { return iserialstat(id, I_SERIAL_MSL, &v); }),
                         "InstrAsrl::getAttribute: iserialstat I_SERIAL_MSL");
        // The masked bit is turned into a state, as its numeric value depends on its position in
        // the word.
        if (s == VI_SUCCESS) *static_cast<ViInt16 *>(value) = (v & status->bit) ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED;
        return s;
    }
    // Only VI_ATTR_ASRL_AVAIL_NUM is left here, the other attributes having returned above. Its
    // result is a 32-bit count.
    s = mapTovlError(unlocked([&] { return iserialstat(id, I_SERIAL_READ_DAV, &v); }),
                     "InstrAsrl::getAttribute: iserialstat I_SERIAL_READ_DAV");
    if (s == VI_SUCCESS) *static_cast<ViUInt32 *>(value) = static_cast<ViUInt32>(v);
    return s;
}

// The nothrow form makes a failed allocation a null pointer, so *out is null whenever
// VI_ERROR_ALLOC is returned.
ViStatus InstrAsrl::newSession(Session **out) {
    *out = new (std::nothrow) InstrAsrlSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "InstrAsrl::newSession, out of memory");
}
