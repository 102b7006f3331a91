// The texts of the VISA statuses, searched in order; the end row has the
// empty text that an unknown status gets.
#include "kdvisa/errlog.h"

namespace {
// One row pairs a status with the text that names it. The rows are constant and hold only pointers
// to string literals, so the table needs no set-up, no lock and no freeing.
struct StatusText {
    // Compared for exact equality, sign included, so no row stands for a range or a family of
    // codes. If two rows held the same status, the later one would never be found.
    ViStatus status;
    // Each text begins with the symbolic name of its status, so a log line shows the name beside
    // the hexadecimal number. Never null: the search reads the first character of the text, and an
    // empty text means the end of the table. errLog inserts the text through %s, not as a format,
    // so a percent sign in it would be printed as it stands.
    const char *text;
};

// New rows go before the last one, and each needs a non-empty text, since an empty one would hide
// all rows below it. The end row's status of 0 equals VI_SUCCESS, which does no harm because the
// first row answers that status long before the end is reached. Long texts cost log space: on
// Windows NT writeLine keeps 220 characters of a line's text. For VI_ERROR_TMO, errLog puts 16
// characters before the 32 of the text and 3 after it, 51 together, which leaves 169 for the
// caller's message.
const StatusText statusTexts[] = {
    {VI_SUCCESS, "VI_SUCCESS: No error"},
    {VI_SUCCESS_EVENT_EN, "VI_SUCCESS_EVENT_EN: Specified event is already enabled for at least one of the specified mechanisms"},
    {VI_SUCCESS_EVENT_DIS, "VI_SUCCESS_EVENT_DIS: Specified event is already disabled for at least one of the specified mechanisms"},
    {VI_SUCCESS_QUEUE_EMPTY, "VI_SUCCESS_QUEUE_EMPTY: Operation completed successfully, but queue was already empty"},
    {VI_SUCCESS_TERM_CHAR, "VI_SUCCESS_TERM_CHAR: The specified termination character was read"},
    {VI_SUCCESS_MAX_CNT, "VI_SUCCESS_MAX_CNT: The number of bytes transferred is equal to the input count; more data may be available"},
    {VI_SUCCESS_DEV_NPRESENT, "VI_SUCCESS_DEV_NPRESENT: Session opened successfully, but the device at the specified address is not responding"},
    {VI_SUCCESS_QUEUE_NEMPTY, "VI_SUCCESS_QUEUE_NEMPTY: Wait terminated successfully on receipt of an event notification; there is at least one more event of the requested type(s) available"},
    {VI_SUCCESS_NESTED_SHARED, "VI_SUCCESS_NESTED_SHARED: Operation completed successfully, and this session has nested shared locks"},
    {VI_SUCCESS_NESTED_EXCLUSIVE, "VI_SUCCESS_NESTED_EXCLUSIVE: Operation completed successfully, and this session has nested exclusive locks"},
    {VI_SUCCESS_SYNC, "VI_SUCCESS_SYNC: Operation completed successfully, but the operation was actually synchronous rather than asynchronous"},
    {VI_WARN_CONFIG_NLOADED, "VI_WARN_CONFIG_NLOADED: The specified configuration either does not exist or could not be loaded; using VISA-specified defaults"},
    {VI_WARN_NULL_OBJECT, "VI_WARN_NULL_OBJECT: The specified object reference is uninitialized"},
    {VI_WARN_NSUP_ATTR_STATE, "VI_WARN_NSUP_ATTR_STATE: Although the specified attribute state is valid, it is not supported by this implementation"},
    {VI_WARN_UNKNOWN_STATUS, "VI_WARN_UNKNOWN_STATUS: The status code passed to the operation could not be interpreted"},
    {VI_WARN_NSUP_BUF, "VI_WARN_NSUP_BUF: The specified I/O buffer type is not supported"},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR: System error"},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT: Invalid object or session"},
    {VI_ERROR_RSRC_LOCKED, "VI_ERROR_RSRC_LOCKED: Specified type of lock cannot be obtained, or specified operation cannot be performed, because the resource is locked"},
    {VI_ERROR_INV_EXPR, "VI_ERROR_INV_EXPR: Invalid expression specified for search"},
    {VI_ERROR_RSRC_NFOUND, "VI_ERROR_RSRC_NFOUND: No matching resources found / no more matches"},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME: Invalid resource reference.  Parsing error"},
    {VI_ERROR_INV_ACC_MODE, "VI_ERROR_INV_ACC_MODE: Invalid access mode"},
    {VI_ERROR_TMO, "VI_ERROR_TMO: A timeout occurred"},
    {VI_ERROR_CLOSING_FAILED, "VI_ERROR_CLOSING_FAILED: Uable to deallocate session resources"},
    {VI_ERROR_INV_DEGREE, "VI_ERROR_INV_DEGREE: Specified degree is invalid"},
    {VI_ERROR_INV_JOB_ID, "VI_ERROR_INV_JOB_ID: Specified job identifier is invalid"},
    {VI_ERROR_NSUP_ATTR, "VI_ERROR_NSUP_ATTR: The specified attribute is not defined or supported by the referenced resource"},
    {VI_ERROR_NSUP_ATTR_STATE, "VI_ERROR_NSUP_ATTR_STATE: The specified state of the attribute is not valid, or is not supported as defined by the resource"},
    {VI_ERROR_ATTR_READONLY, "VI_ERROR_ATTR_READONLY: The specified attribute is read-only"},
    {VI_ERROR_INV_LOCK_TYPE, "VI_ERROR_INV_LOCK_TYPE: The specified type of lock is not supported by this resource"},
    {VI_ERROR_INV_ACCESS_KEY, "VI_ERROR_INV_ACCESS_KEY: The access key to the resource associated with this session is invalid"},
    {VI_ERROR_INV_EVENT, "VI_ERROR_INV_EVENT: Specified event type is not supported by the resource"},
    {VI_ERROR_INV_MECH, "VI_ERROR_INV_MECH: Invalid mechanism specified"},
    {VI_ERROR_HNDLR_NINSTALLED, "VI_ERROR_HNDLR_NINSTALLED: A handler is not currently installed for the specified event"},
    {VI_ERROR_INV_HNDLR_REF, "VI_ERROR_INV_HNDLR_REF: The given handler reference is invalid"},
    {VI_ERROR_INV_CONTEXT, "VI_ERROR_INV_CONTEXT: Specified event context is invalid"},
    {VI_ERROR_ABORT, "VI_ERROR_ABORT: User abort occurred during transfer"},
    {VI_ERROR_RAW_WR_PROT_VIOL, "VI_ERROR_RAW_WR_PROT_VIOL: Violation of raw write protocol occurred during transfer"},
    {VI_ERROR_RAW_RD_PROT_VIOL, "VI_ERROR_RAW_RD_PROT_VIOL: Violation of raw read protocol occurred during transfer"},
    {VI_ERROR_OUTP_PROT_VIOL, "VI_ERROR_OUTP_PROT_VIOL: Device reported an output protocol error during transfer"},
    {VI_ERROR_INP_PROT_VIOL, "VI_ERROR_INP_PROT_VIOL: Device reported an input protocol error during transfer"},
    {VI_ERROR_BERR, "VI_ERROR_BERR: Bus error occurred during transfer"},
    {VI_ERROR_INV_SETUP, "VI_ERROR_INV_SETUP: Unable to start operation because setup is invalid (due to attributes being set to an inconsistent state)"},
    {VI_ERROR_QUEUE_ERROR, "VI_ERROR_QUEUE_ERROR: Unable to queue asynchronous operation"},
    {VI_ERROR_ALLOC, "VI_ERROR_ALLOC: Insufficient system resources/memory"},
    {VI_ERROR_INV_MASK, "VI_ERROR_INV_MASK: Invalid buffer mask specified"},
    {VI_ERROR_IO, "VI_ERROR_IO: Could not perform operation because of I/O error"},
    {VI_ERROR_INV_FMT, "VI_ERROR_INV_FMT: A format specifier in the format string is invalid"},
    {VI_ERROR_NSUP_FMT, "VI_ERROR_NSUP_FMT: Unsupported format sepcifier"},
    {VI_ERROR_LINE_IN_USE, "VI_ERROR_LINE_IN_USE: The specified trigger line is currently in use"},
    {VI_ERROR_SRQ_NOCCURRED, "VI_ERROR_SRQ_NOCCURRED: Service request has not been received for the session"},
    {VI_ERROR_INV_SPACE, "VI_ERROR_INV_SPACE: Invalid address space specified"},
    {VI_ERROR_INV_OFFSET, "VI_ERROR_INV_OFFSET: Invalid offset specified"},
    {VI_ERROR_INV_WIDTH, "VI_ERROR_INV_WIDTH: Invalid source or destination width specified"},
    {VI_ERROR_NSUP_OFFSET, "VI_ERROR_NSUP_OFFSET: Specified offset is not accessible from this hardware"},
    {VI_ERROR_NSUP_VAR_WIDTH, "VI_ERROR_NSUP_VAR_WIDTH: Cannot support source and destination widths that are different"},
    {VI_ERROR_WINDOW_NMAPPED, "VI_ERROR_WINDOW_NMAPPED: The specified session is not currently mapped"},
    {VI_ERROR_NLISTENERS, "VI_ERROR_NLISTENERS: *** No Listeners"},
    {VI_ERROR_NCIC, "VI_ERROR_NCIC: The interface associated with this session is not currently the controller in charge"},
    {VI_ERROR_NSUP_OPER, "VI_ERROR_NSUP_OPER: Operation not supported"},
    {VI_ERROR_ASRL_PARITY, "VI_ERROR_ASRL_PARITY: A parity error occurred during transfer"},
    {VI_ERROR_ASRL_FRAMING, "VI_ERROR_ASRL_FRAMING: A framing error occurred during transfer"},
    {VI_ERROR_ASRL_OVERRUN, "VI_ERROR_ASRL_OVERRUN: An overrun error occurred during transfer; a character was not read before the next one arrived"},
    {VI_ERROR_NSUP_ALIGN_OFFSET, "VI_ERROR_NSUP_ALIGN_OFFSET: The specified offset is not properly aligned for the access width of the operation"},
    {VI_ERROR_USER_BUF, "VI_ERROR_USER_BUF: A specified user buffer is not valid or cannot be accessed for the required size"},
    {VI_ERROR_RSRC_BUSY, "VI_ERROR_RSRC_BUSY: The resource is valid, but VISA cannot currently access it"},
    {VI_ERROR_NSUP_WIDTH, "VI_ERROR_NSUP_WIDTH: Specified width is not supported by this hardware"},
    {VI_ERROR_INV_PARAMETER, "VI_ERROR_INV_PARAMETER: The value of some parameter (which parameter is not known) is invalid"},
    {VI_ERROR_INV_PROT, "VI_ERROR_INV_PROT: The protocol specified is invalid"},
    {VI_ERROR_INV_SIZE, "VI_ERROR_INV_SIZE: Invalid size of window specified"},
    {VI_ERROR_WINDOW_MAPPED, "VI_ERROR_WINDOW_MAPPED: *** Window already mapped"},
    {VI_ERROR_NIMPL_OPER, "VI_ERROR_NIMPL_OPER: The given operation is not implemented"},
    {VI_ERROR_INV_LENGTH, "VI_ERROR_INV_LENGTH: Invalid length specified"},
    {VI_ERROR_SESN_NLOCKED, "VI_ERROR_SESN_NLOCKED: The current session did not have any lock on the resource"},
    {VI_ERROR_MEM_NSHARED, "VI_ERROR_MEM_NSHARED: The device does not export any memory"},
    {VI_ERROR_NOPER_PENDING, "VI_ERROR_NOPER_PENDING: No operation is pending"},
    {0, ""},
};
}  // namespace

// Walks the table from the top until the status matches or the text is empty, so an unknown status
// costs a pass over every row. The result is never null, points to static storage and must not be
// freed or changed. Only constant data is read, so threads may call this together without the VISA
// lock. errLog calls it while it builds a line, so reporting an unknown status through errLog from
// here would recurse. errLog itself asks only about negative statuses, because it returns early
// for success and warning codes; those rows serve direct calls.
extern "C" const char *lookupErrorMsg(ViStatus status) {
    // The text is tested before the status, and that test alone keeps the walk inside the array.
    // VI_SUCCESS stops at the first row without a step. A status of 1, which no row has, passes
    // every row and stops at the end row, whose status of 0 does not match either.
    const StatusText *row = statusTexts;
    while (row->text[0] && row->status != status) ++row;
    // Both ways out of the loop meet here: a match gives its own text and a miss gives the end
    // row's empty one. A caller tells them apart by the first character, not by a null test.
    return row->text;
}
