// Requests: the IRP of each call, its dispatch on the caller's thread,
// completion from any thread, pending requests and cancel.
#include "requests.h"

#include <algorithm>
#include <cstring>

#include "devices.h"
#include "irql.h"

namespace nthost {

// Carries calls on open handles to driver dispatch routines and keeps each request alive until
// nobody needs it. The kh_ calls fill a Call, make_request turns it into an IRP, and run
// dispatches it on the caller's thread, then answers, waits, or hands the pending request back.
// Completion may come from another thread and meets run, waiters and cancellation in the shared
// state under klock(). A request holds a reference on its file, so a kh_file goes away only when
// its handle and its last request have both let go.
void file_release_locked(kh_file *f) {
    if (--f->refs == 0) delete f;
}

namespace {

const char *major_name(UCHAR major) {
    switch (major) {
    case IRP_MJ_CREATE: return "a create request";
    case IRP_MJ_CLOSE: return "a close request";
    case IRP_MJ_READ: return "a read request";
    case IRP_MJ_WRITE: return "a write request";
    case IRP_MJ_DEVICE_CONTROL: return "a device-control request";
    case IRP_MJ_CLEANUP: return "a cleanup request";
    default: return "a request";
    }
}

// Lock order is cancel_lock first, then klock(), as in cancel_pinned; taking cancel_lock while
// holding klock() could deadlock.
std::mutex cancel_lock;
// Lets the release path and cancel_pinned tell whether this very thread still holds cancel_lock,
// which std::mutex cannot answer.
thread_local bool holds_cancel_lock = false;

// Frees a request nobody needs any more (under klock()).
void free_if_unused_locked(kh_request *r) {
    // Three parties can keep a request: the driver until done, the caller until abandoned, and a
    // cancel while pins is above 0. Whoever lets go last frees it, so each of them calls this
    // after its change.
    if (!r->done || !r->abandoned || r->pins > 0) return;
    // The file is read out first because r is gone after the delete, and dropping its reference
    // may delete the file as well.
    kh_file *f = r->file;
    delete r;
    file_release_locked(f);
}

// Cancels one request the caller pinned, under the cancel spin lock: its
// cancel routine runs if it has one; the pin is given back.
void cancel_pinned(kh_file *f, kh_request *r) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    bool done;
    {
        // klock() is held just for this look at done. It must be free again before the routine
        // runs, since a cancel routine normally calls IoCompleteRequest, which takes klock()
        // itself.
        std::lock_guard lock(klock());
        done = r->done;
    }
    // The exchange hands the routine to one side only: if the driver or complete_locked has
    // already cleared it, this gets null and no routine is called.
    PDRIVER_CANCEL routine = done ? nullptr : IoSetCancelRoutine(&r->irp, nullptr);
    if (!done) r->irp.Cancel = TRUE;
    if (routine) {
        // The routine is entered with the cancel lock held and is expected to release it with this
        // saved level.
        r->irp.CancelIrql = irql;
        PDEVICE_OBJECT dev = f->device;
        guarded(service_of(dev->DriverObject), "a cancel routine", [&] { routine(dev, &r->irp); });
        if (holds_cancel_lock) IoReleaseCancelSpinLock(irql);  // a routine that faulted or forgot
    } else {
        IoReleaseCancelSpinLock(irql);
    }
    std::lock_guard lock(klock());
    // The pin kept r valid even if the routine completed it and its caller had let it go; this may
    // now be the last hold.
    --r->pins;
    free_if_unused_locked(r);
}

// Finishes a request in a fixed order: output is copied before done is set and waiters wake, so a
// caller that sees done also sees its data. The request may be freed on return, so callers without
// a hold of their own must not touch r afterwards.
void complete_locked(kh_request *r) {
    if (r->callerOut) {
        // The driver's count is capped by the caller's buffer: Information 100 with outLength 64
        // copies 64 bytes.
        size_t n = std::min<size_t>(r->irp.IoStatus.Information, r->outLength);
        if (n) std::memcpy(r->callerOut, r->system.data(), n);
    }
    r->done = true;
    __atomic_store_n(&r->irp.CancelRoutine, nullptr, __ATOMIC_RELEASE);
    auto &live = r->file->live;
    live.erase(std::remove(live.begin(), live.end(), r), live.end());
    wake_locked(r);
    free_if_unused_locked(r);
}

// The request's final status once complete (under klock()).
NTSTATUS final_locked(kh_request *r, ULONG_PTR *information) {
    if (information) *information = r->irp.IoStatus.Information;
    return r->irp.IoStatus.Status;
}

struct Call {
    UCHAR major;
    ULONG code = 0;
    const void *in = nullptr;
    ULONG inLength = 0;
    void *out = nullptr;
    ULONG outLength = 0;
};

// Builds the IRP but does not yet list it or count it on the file, so a failure here needs no more
// than the delete. Returns null when memory runs out, which run reports as
// STATUS_INSUFFICIENT_RESOURCES.
kh_request *make_request(kh_file *f, const Call &c) {
    auto *r = new (std::nothrow) kh_request;
    if (!r) return nullptr;
    PDEVICE_OBJECT dev = f->device;
    IRP &irp = r->irp;
    irp.HostPrivate = r;
    irp.RequestorMode = UserMode;
    irp.IoStatus.Status = STATUS_SUCCESS;
    irp.Stack.MajorFunction = c.major;
    irp.Stack.DeviceObject = dev;
    r->file = f;
    try {
        switch (c.major) {
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
            irp.Stack.Parameters.Read.Length = c.major == IRP_MJ_READ ? c.outLength : c.inLength;
            // With DO_BUFFERED_IO the driver works on the request's own copy and complete_locked
            // copies a read back. Otherwise it gets the caller's pointer and callerOut stays null,
            // so completion copies nothing. In both cases a read buffer must stay valid until the
            // request completes.
            if (dev->Flags & DO_BUFFERED_IO) {
                if (c.major == IRP_MJ_WRITE) {
                    r->system.assign(static_cast<const unsigned char *>(c.in),
                                     static_cast<const unsigned char *>(c.in) + c.inLength);
                } else {
                    r->system.assign(c.outLength, 0);
                    r->callerOut = c.out;
                    r->outLength = c.outLength;
                }
                irp.AssociatedIrp.SystemBuffer = r->system.data();
            } else {
                irp.UserBuffer = c.major == IRP_MJ_READ ? c.out : const_cast<void *>(c.in);
            }
            break;
        case IRP_MJ_DEVICE_CONTROL: {
            auto &p = irp.Stack.Parameters.DeviceIoControl;
            p.IoControlCode = c.code;
            p.InputBufferLength = c.inLength;
            p.OutputBufferLength = c.outLength;
            // The low two bits of the control code choose how buffers are passed.
            ULONG method = c.code & 3;
            if (method == METHOD_NEITHER) {
                p.Type3InputBuffer = const_cast<void *>(c.in);
                irp.UserBuffer = c.out;
                break;
            }
            // A buffered request shares one buffer for input and output, so it takes the larger
            // size: 8 bytes in and 32 out give 33 bytes, while the other methods get 9. The extra
            // byte keeps the pointer non-null when both lengths are 0, and the zero fill gives
            // defined contents past the input.
            r->system.assign(std::max(c.inLength, method == METHOD_BUFFERED ? c.outLength : 0u) + 1, 0);
            if (c.inLength) std::memcpy(r->system.data(), c.in, c.inLength);
            irp.AssociatedIrp.SystemBuffer = r->system.data();
            if (method == METHOD_BUFFERED) {
                r->callerOut = c.out;
                r->outLength = c.outLength;
            } else {
                irp.UserBuffer = c.out;  // no memory descriptor lists here
            }
            break;
        }
        default: break;
        }
    } catch (...) {
        delete r;
        return nullptr;
    }
    return r;
}

// Runs the call's request; the answer of a pending one is the request in
// *pending (or waited for when pending is null).
NTSTATUS run(kh_file *f, const Call &c, ULONG_PTR *information, kh_request **pending) {
    if (information) *information = 0;
    if (pending) *pending = nullptr;
    if (!f) return STATUS_INVALID_PARAMETER;
    kh_request *r = make_request(f, c);
    if (!r) return STATUS_INSUFFICIENT_RESOURCES;
    PDEVICE_OBJECT dev = f->device;
    ThreadRec &t = this_thread();
    // Saved because a dispatch can itself lead to another request on this thread; the outer file
    // is put back afterwards.
    kh_file *outer = t.file;
    KIRQL level = t.irql;
    // A request sent before a kh_cancel that ran while it waited for this
    // thread starts cancelled, as if the cancel had found it running.
    bool cancelledBefore = false;
    {
        std::lock_guard lock(klock());
        // This reference belongs to the request and is given back by free_if_unused_locked.
        ++f->refs;
        f->live.push_back(r);
        f->running.push_back(&t);
        t.file = f;
        // If kh_sent_at recorded 3 and the file now counts 4, a cancel came in between and the
        // request starts cancelled. The record is cleared next, so it serves one request only.
        if (t.sentFile == f) cancelledBefore = f->cancels != t.sentCancels;
        t.sentFile = nullptr;
        // Drops a stale alert, or sets one so that the first alertable wait inside the dispatch
        // ends at once unless its object is ready.
        t.alerted = cancelledBefore;
        if (cancelledBefore) {
            r->irp.Cancel = TRUE;
            ++r->pins;  // for cancel_pinned below
        }
    }
    PDRIVER_DISPATCH dispatch = dev->DriverObject->MajorFunction[c.major];
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    // The request cannot vanish during the dispatch even if the driver completes it there, because
    // abandoned is still false.
    NTSTATUS fault = guarded(service_of(dev->DriverObject), major_name(c.major), [&] {
        status = dispatch ? dispatch(dev, &r->irp) : STATUS_INVALID_DEVICE_REQUEST;
    });
    if (cancelledBefore) cancel_pinned(f, r);  // a pending answer gets its cancel routine run
    if (t.irql != level) {
        log_error(service_of(dev->DriverObject), "driver fault: a request returned at another level");
        set_irql(level);
    }
    std::unique_lock lock(klock());
    f->running.erase(std::find(f->running.begin(), f->running.end(), &t));
    t.file = outer;
    t.alerted = false;
    if (fault != STATUS_SUCCESS) status = fault;
    // A driver that faulted, or returned a final status without completing the IRP, gets it
    // completed here; otherwise it would stay in live forever.
    if (fault != STATUS_SUCCESS || (status != STATUS_PENDING && !r->done)) {
        if (!r->done) {
            if (status == STATUS_PENDING) status = STATUS_UNSUCCESSFUL;
            r->irp.IoStatus.Status = status;
            // A count left by a faulting driver is not believed, so complete_locked copies no
            // output.
            if (fault != STATUS_SUCCESS) r->irp.IoStatus.Information = 0;
            complete_locked(r);
        }
    }
    // Ownership passes to the caller, who must end it with kh_request_free; abandoned stays false,
    // so completion will not free it.
    if (status == STATUS_PENDING && !r->done && pending) {
        *pending = r;
        return STATUS_PENDING;
    }
    // Reached when the caller gave no pending pointer, or when the request completed before this
    // check. In the second case the wait returns immediately and the real status is taken from the
    // IRP.
    if (status == STATUS_PENDING) {
        wait_locked(lock, false, UINT64_MAX, r, [r] { return r->done; });
        status = r->irp.IoStatus.Status;
    }
    if (information) *information = r->irp.IoStatus.Information;
    r->abandoned = true;
    free_if_unused_locked(r);
    return status;
}

}  // namespace

}  // namespace nthost

using namespace nthost;

extern "C" void IoCompleteRequest(PIRP irp, char) {
    auto *r = static_cast<kh_request *>(irp->HostPrivate);
    std::lock_guard lock(klock());
    if (r->done) {
        log_error("nthost", "driver fault: a request completed twice");
        return;
    }
    complete_locked(r);
}

// Nothing to record: run recognises a pending request by the status the dispatch routine returns.
extern "C" void IoMarkIrpPending(PIRP) {}

extern "C" PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_ACQ_REL);
}

extern "C" void IoAcquireCancelSpinLock(PKIRQL irql) {
    KIRQL old = KeGetCurrentIrql();
    if (old < DISPATCH_LEVEL) set_irql(DISPATCH_LEVEL);
    cancel_lock.lock();
    holds_cancel_lock = true;
    if (irql) *irql = old;
}

extern "C" void IoReleaseCancelSpinLock(KIRQL irql) {
    if (!holds_cancel_lock) {
        log_error("nthost", "driver fault: IoReleaseCancelSpinLock without the lock");
        return;
    }
    holds_cancel_lock = false;
    cancel_lock.unlock();
    // Only ever lowers the level; a saved level at or above the current one changes nothing.
    if (irql < KeGetCurrentIrql()) set_irql(irql);
}

extern "C" NTSTATUS kh_create(const char *name, kh_file **out) { return kh_create_as(name, 0, TRUE, out); }

extern "C" NTSTATUS kh_create_as(const char *name, uint32_t pid, BOOLEAN administrator, kh_file **out) {
    if (!name || !out) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    PDEVICE_OBJECT dev;
    {
        std::lock_guard lock(devices_mutex());
        dev = find_device_by_link(name);
        if (!dev) return STATUS_OBJECT_NAME_NOT_FOUND;
        DeviceRec *rec = device_rec(dev);
        if ((dev->Flags & DO_EXCLUSIVE) && rec->opens > 0) return STATUS_ACCESS_DENIED;
        if (rec->admin_only && !administrator) return STATUS_ACCESS_DENIED;
        // Counted before the create request runs, so a second open of an exclusive device is
        // refused meanwhile. Each failure below takes the count back.
        ++rec->opens;
    }
    auto *f = new (std::nothrow) kh_file;
    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    if (f) {
        f->device = dev;
        f->pid = pid ? pid : own_pid();
        process_join(f);
        Call c{IRP_MJ_CREATE};
        s = run(f, c, nullptr, nullptr);
    }
    if (!NT_SUCCESS(s)) {
        if (f) {
            process_leave(f);
            std::lock_guard lock(klock());
            file_release_locked(f);
        }
        std::lock_guard lock(devices_mutex());
        --device_rec(dev)->opens;
        return s;
    }
    *out = f;
    return s;
}

extern "C" NTSTATUS kh_read(kh_file *f, void *buffer, ULONG length, ULONG_PTR *information, kh_request **pending) {
    Call c{IRP_MJ_READ};
    c.out = buffer;
    c.outLength = length;
    return run(f, c, information, pending);
}

extern "C" NTSTATUS kh_write(kh_file *f, const void *buffer, ULONG length, ULONG_PTR *information,
                             kh_request **pending) {
    Call c{IRP_MJ_WRITE};
    c.in = buffer;
    c.inLength = length;
    return run(f, c, information, pending);
}

extern "C" NTSTATUS kh_ioctl(kh_file *f, ULONG code, const void *in, ULONG inLength, void *out, ULONG outLength,
                             ULONG_PTR *information, kh_request **pending) {
    Call c{IRP_MJ_DEVICE_CONTROL, code, in, inLength, out, outLength};
    return run(f, c, information, pending);
}

// 0 polls once and 0xFFFFFFFF waits without limit. After STATUS_TIMEOUT the request is still
// running and can be waited on again; waiting never frees it.
extern "C" NTSTATUS kh_request_wait(kh_request *r, ULONG ms, ULONG_PTR *information) {
    if (information) *information = 0;
    if (!r) return STATUS_INVALID_PARAMETER;
    std::unique_lock lock(klock());
    if (wait_locked(lock, false, ms == 0xFFFFFFFFu ? UINT64_MAX : ms, r, [r] { return r->done; }) != STATUS_SUCCESS)
        return STATUS_TIMEOUT;
    return final_locked(r, information);
}

// Does not cancel: a request still running is freed by its completion, which may still write the
// caller's output buffer.
extern "C" void kh_request_free(kh_request *r) {
    if (!r) return;
    std::lock_guard lock(klock());
    r->abandoned = true;
    free_if_unused_locked(r);
}

extern "C" void kh_cancel(kh_file *f) {
    if (!f) return;
    std::vector<kh_request *> todo;
    {
        std::lock_guard lock(klock());
        for (kh_request *r : f->live)
            if (!r->done) {
                ++r->pins;
                todo.push_back(r);
            }
        for (ThreadRec *t : f->running) alert_locked(t);
        ++f->cancels;
    }
    for (kh_request *r : todo) cancel_pinned(f, r);
}

extern "C" uint64_t kh_cancel_count(kh_file *f) {
    if (!f) return 0;
    std::lock_guard lock(klock());
    return f->cancels;
}

// Must be called on the thread that will run the request, with a count taken earlier from
// kh_cancel_count, since the record lives in that thread's ThreadRec.
extern "C" void kh_sent_at(kh_file *f, uint64_t cancels) {
    ThreadRec &t = this_thread();
    std::lock_guard lock(klock());
    t.sentFile = f;
    t.sentCancels = cancels;
}

// Cancels first so that waiting requests can end, then sends cleanup and close, waiting for each.
// The handle is given up whatever the driver answers, and f must not be used afterwards; requests
// still pending keep the kh_file itself alive.
extern "C" NTSTATUS kh_close(kh_file *f) {
    if (!f) return STATUS_INVALID_PARAMETER;
    kh_cancel(f);
    Call cleanup{IRP_MJ_CLEANUP};
    run(f, cleanup, nullptr, nullptr);
    Call close{IRP_MJ_CLOSE};
    NTSTATUS s = run(f, close, nullptr, nullptr);
    process_leave(f);
    {
        std::lock_guard lock(devices_mutex());
        --device_rec(f->device)->opens;
    }
    std::lock_guard lock(klock());
    file_release_locked(f);
    return s;
}
