// The per-handle session's notifications: the ring that dosrq and dointr
// fill from any context, the parked signal request that collects them,
// its DPC and cancel routine, and stop-signal.
//
// The ring is touched only with interrupts masked.  Who owns the parked
// request (parked, parked_flag) changes only under the cancel spin lock
// and the mask together, so the DPC, the cancel routine and stop-signal
// never complete one request twice: whoever takes it out of parked under
// the lock completes it.
#include <cstring>

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "o_winnt/pil_shell.h"
#include "o_winnt/pk_k.h"

int16_t pil_ring_full_reported = 0;

namespace {

struct Mask {
    int saved;
    Mask() { pil_disable_intr(saved, 0); }
    ~Mask() { pil_restore_intr(saved); }
};

int next_slot(int slot) { return (slot + 1) % PIL_RING_SLOTS; }

// Under the mask: the oldest notification into the record; false when the
// ring is empty.
bool take_oldest(pk_k &s, void *record) {
    if (s.ring_read == s.ring_write) return false;
    s.ring_read = next_slot(s.ring_read);
    const pil_notify_queue &e = s.ring[s.ring_read];
    pil_signal_record r{e.reason, e.value, e.flag, 0};
    std::memcpy(record, &r, offsetof(pil_signal_record, unwritten));
    return true;
}

void complete(PIRP irp, NTSTATUS status, ULONG_PTR count, char boost) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = count;
    IoCompleteRequest(irp, boost);
}

ULONG out_length_of(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength; }

}  // namespace

int pk_k::queue(int32_t reason, int32_t value, int16_t flag) {
    bool full;
    {
        Mask m;
        full = next_slot(ring_write) == ring_read;
        if (!full) {
            ring_write = next_slot(ring_write);
            ring[ring_write] = pil_notify_queue{reason, value, flag};
        }
    }
    if (full) {
        if (!pil_ring_full_reported) pil_log << char(0) << "INTR-Q Table is full!" << '\n';
        pil_ring_full_reported = 1;
        return 0;
    }
    KeInsertQueueDpc(&pil_device_dpcs[index], nullptr, reinterpret_cast<PVOID>(static_cast<intptr_t>(index)));
    pil_ring_full_reported = 0;
    return 1;
}

int16_t pk_k::dosrq() { return static_cast<int16_t>(queue(33, 0, 0)); }

void pk_k::dointr(int reason, int32_t value, int16_t flag) { queue(reason, value, flag); }

NTSTATUS pk_k::psig_ioctl(PIRP request, void *record, uint32_t out_length) {
    owner = pil_current_thread();
    if (out_length < sizeof(pil_signal_record)) return static_cast<NTSTATUS>(pil2nterr(I_ERR_PARAM));
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    bool copied;
    {
        Mask m;
        copied = take_oldest(*this, record);
        if (!copied) {
            parked = request;
            parked_flag = 1;
        }
    }
    if (copied) {
        IoReleaseCancelSpinLock(irql);
        return STATUS_SUCCESS;  // the dispatch completes it
    }
    IoMarkIrpPending(request);
    IoSetCancelRoutine(request, pil_cancel);
    IoReleaseCancelSpinLock(irql);
    return STATUS_PENDING;
}

// Mend: the handle's session is looked up, and parked read, under the
// mask, so a DPC queued for a session that has gone since does nothing.
void PilSignalDpc(PKDPC, PVOID, PVOID, PVOID argument) {
    const int i = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    if (i < 0 || i >= PIL_DEVICES) return;
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = nullptr;
    {
        Mask m;
        pk_k *s = pil_handles[i];
        if (s && s->parked_flag && take_oldest(*s, s->parked->AssociatedIrp.SystemBuffer)) {
            irp = s->parked;
            s->parked = nullptr;
            s->parked_flag = 0;
        }
    }
    if (irp) IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    if (irp) complete(irp, STATUS_SUCCESS, out_length_of(irp), 1);
}

// Called holding the cancel spin lock, the routine already taken out of
// the request by the one who cancels it.
void pil_cancel(PDEVICE_OBJECT device, PIRP request) {
    const int i = *static_cast<int32_t *>(device->DeviceExtension);
    {
        Mask m;
        pk_k *s = i >= 0 && i < PIL_DEVICES ? pil_handles[i] : nullptr;
        if (s && s->parked == request) {
            s->parked = nullptr;
            s->parked_flag = 0;
        }
    }
    IoReleaseCancelSpinLock(request->CancelIrql);
    complete(request, STATUS_CANCELLED, 0, IO_NO_INCREMENT);
}

void pk_k::stopsig() {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = nullptr;
    {
        Mask m;
        if (parked_flag) {
            irp = parked;
            parked = nullptr;
            parked_flag = 0;
        } else {
            // The next signal request returns reason -1 at once; what was
            // queued is dropped.
            ring_read = 0;
            ring_write = 1;
            ring[1].reason = -1;
        }
    }
    if (irp) {
        IoSetCancelRoutine(irp, nullptr);
        int32_t reason = -1;
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &reason, sizeof reason);
    }
    IoReleaseCancelSpinLock(irql);
    if (irp) complete(irp, STATUS_SUCCESS, out_length_of(irp), 1);
    setintrreason(0, 0);
}
