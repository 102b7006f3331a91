// QbxGetErrorString: the name of each status.
#include <cstring>

#include "vxibus.h"

namespace {

// Indexed directly by the status value, so the order must follow the numbering of the statuses.
const char *const kNames[] = {
    "QBX_SUCCESS", "QBX_BERR", "QBX_DIR_ERR", "QBX_DOR_ERR", "QBX_INV_ADDMOD", "QBX_INV_ALIGN",
    "QBX_INV_ARB_MODE", "QBX_INV_ARB_PRIORITY", "QBX_INV_ASSERT", "QBX_INV_ATTR", "QBX_INV_BASE",
    "QBX_INV_BORDER", "QBX_INV_CFG", "QBX_INV_ENABLE", "QBX_INV_ERROR", "QBX_INV_EVENT", "QBX_INV_GPA",
    "QBX_INV_HW", "QBX_INV_MAP", "QBX_INV_MASK", "QBX_INV_METHOD", "QBX_INV_NAME", "QBX_INV_PTR",
    "QBX_INV_RANGE", "QBX_INV_RELEASE", "QBX_INV_SESSION", "QBX_INV_SIZE", "QBX_INV_SPACE", "QBX_INV_SW",
    "QBX_INV_SWAP", "QBX_INV_TERMCHR", "QBX_INV_ULA", "QBX_INV_USAGE", "QBX_INV_WIDTH", "QBX_LOCKED",
    "QBX_MULTIPLE_ERR", "QBX_NOT_LOCKED", "QBX_NO_DATA", "QBX_NO_DEVICE", "QBX_OS_ERROR", "QBX_OUT_OF_RSRCS",
    "QBX_RECV_BERR", "QBX_RECV_CLEAR", "QBX_RECV_TIMEOUT", "QBX_SEND_BERR", "QBX_SEND_TIMEOUT", "QBX_TIMEOUT",
    "QBX_WS_PROTOCOL", "QBX_ABORT", "QBX_RECV_ANO", "QBX_RECV_ENO"};
// Checks the number of names only; two swapped names would still compile.
static_assert(sizeof kNames / sizeof kNames[0] == QBX_RECV_ENO + 1, "a name for every status");

}  // namespace

extern "C" QBX_STATUS QbxGetErrorString(QBX_STATUS status, char *text) {
    if (!text) return QBX_INV_PTR;
    // A status outside the table, negative ones included, gets the fallback text, and the call
    // still succeeds.
    const char *name = status >= 0 && status <= QBX_RECV_ENO ? kNames[status] : "Unknown Dravmonte Return Value";
    // The buffer must hold 31 bytes, as strncpy pads short names with zeros up to 30. The fallback
    // text is exactly 30 characters long, so strncpy adds no terminator and the next line has to.
    std::strncpy(text, name, 30);
    text[30] = '\0';
    return QBX_SUCCESS;
}
