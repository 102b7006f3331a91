// The one dispatch routine, under the driver mutex, and the entries that
// hand each request to its handle's session.
#include <cstring>
#include <new>

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "o_winnt/pil_shell.h"
#include "o_winnt/pk_k.h"

namespace {

NTSTATUS status_of(int32_t number) { return static_cast<NTSTATUS>(pil2nterr(number)); }

bool numbered(int index) { return index >= 0 && index < PIL_DEVICES; }

// Null both for a number outside the table and for a handle with no session, so callers need only
// one test.
pk_k *session_of(int index) { return numbered(index) ? pil_handles[index] : nullptr; }

}  // namespace

// Runs under the driver mutex that PilDispatch takes, so testing the table entry and storing into
// it cannot interleave with another open. A handle has one session at a time: a second open before
// the close gets I_ERR_IO.
NTSTATUS pil_open(int index) {
    if (!pil_os_ready()) return status_of(I_ERR_IO);
    if (!numbered(index)) return status_of(I_ERR_BADADDR);
    if (pil_handles[index]) return status_of(I_ERR_IO);
    auto *s = new (std::nothrow) pk_k(index);
    if (!s) return status_of(I_ERR_NORSRC);
    pil_handles[index] = s;
    return status_of(I_ERR_NOERROR);
}

NTSTATUS pil_close(int index) {
    pk_k *s = session_of(index);
    if (!s) return status_of(I_ERR_IO);
    s->iounmapall();
    // Every lock level this session holds goes (calls that find another
    // owner fail harmlessly).
    if (selectable_driver *d = s->driver)
        for (int32_t n = d->lock_count; n > 0; --n) d->unlock(*s);
    // Out of the table before it goes: the signal DPC and cancel routine
    // look the session up under the cancel lock and the mask.
    KIRQL irql;
    // Cancel lock first, then the mask: the same order as in PilSignalDpc and stopsig.
    IoAcquireCancelSpinLock(&irql);
    int saved;
    pil_disable_intr(saved, 0);
    pil_handles[index] = nullptr;
    pil_restore_intr(saved);
    IoReleaseCancelSpinLock(irql);
    delete s;
    return status_of(I_ERR_NOERROR);
}

NTSTATUS pil_read(int index, void *buffer, uint32_t length, uint32_t &count) {
    // Zeroed first, since PilDispatch reports count as the transferred length even when there is
    // no session.
    count = 0;
    pk_k *s = session_of(index);
    return s ? s->read(buffer, length, count) : status_of(I_ERR_BADADDR);
}

NTSTATUS pil_write(int index, void *buffer, uint32_t length, uint32_t &count) {
    count = 0;
    pk_k *s = session_of(index);
    return s ? s->write(buffer, length, count) : status_of(I_ERR_BADADDR);
}

NTSTATUS pil_ioctl(int index, uint32_t code, void *record, uint32_t in_length, uint32_t out_length) {
    // Answered before the session lookup, so a version query needs no open session.
    if (code == PIL_IOCTL_VERSION) {
        if (out_length < sizeof(pil_version_record)) return status_of(I_ERR_PARAM);
        pil_version_record v{};
        // The record starts zeroed and the copy stops one byte short of the field, so the text
        // stays terminated.
        std::strncpy(v.version, PIL_VERSION_TEXT, sizeof v.version - 1);
        v.word1 = 4;
        v.word2 = 4;
        std::memcpy(record, &v, sizeof v);
        return STATUS_SUCCESS;
    }
    pk_k *s = session_of(index);
    if (!s) return status_of(I_ERR_IO);
    return s->ioctl(code, record, in_length, out_length);
}

NTSTATUS PilDispatch(PDEVICE_OBJECT device, PIRP irp) {
    const int index = *static_cast<int32_t *>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Information = 0;
    NTSTATUS status;
    // The wait is alertable, so an alert ends it with a status other than STATUS_SUCCESS. The
    // request then fails without the mutex being held, which is why the release sits inside the
    // other branch.
    if (KeWaitForSingleObject(pil_driver_mutex(), Executive, KernelMode, TRUE, nullptr) != STATUS_SUCCESS) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        uint32_t count = 0;
        switch (stack->MajorFunction) {
        case IRP_MJ_CREATE: status = pil_open(index); break;
        case IRP_MJ_CLOSE: status = pil_close(index); break;
        case IRP_MJ_READ:
            // make_device clears both buffering flags, so UserBuffer is the caller's own address
            // and means something only in the caller's context.
            status = pil_read(index, irp->UserBuffer, stack->Parameters.Read.Length, count);
            irp->IoStatus.Information = count;
            break;
        case IRP_MJ_WRITE:
            status = pil_write(index, irp->UserBuffer, stack->Parameters.Write.Length, count);
            irp->IoStatus.Information = count;
            break;
        case IRP_MJ_DEVICE_CONTROL: {
            const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
            const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
            void *record = irp->AssociatedIrp.SystemBuffer;
            // A signal request needs the IRP itself, because psig_ioctl may park it; the other
            // codes get just the record and its lengths.
            if (code == PIL_IOCTL_SIGNAL)
                status = session_of(index) ? session_of(index)->psig_ioctl(irp, record, out)
                                           : STATUS_INVALID_DEVICE_REQUEST;
            else
                status = pil_ioctl(index, code, record, stack->Parameters.DeviceIoControl.InputBufferLength, out);
            irp->IoStatus.Information = out;
            break;
        }
        default: status = STATUS_INVALID_DEVICE_REQUEST; break;
        }
        KeReleaseMutex(pil_driver_mutex(), FALSE);
    }
    // A signal request that answers STATUS_PENDING is parked, and whoever takes it out of parked
    // completes it; completing it here as well would complete it twice.
    if (status != STATUS_PENDING) {
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return status;
}
