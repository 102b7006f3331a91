// The interface resource: construction, attachment to the transport and
// the link service, shut-down and the unit's interrupt thread.
#include "fwlink/intf_resource.h"

#include <cstdio>
#include <cstring>

#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "ierrno.h"
#include "winhost/filemap.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {

// Brings an interface to life in steps that build on each other: transport and unit handle, the
// service's shared block and pipes, the mapped return area, and last the interrupt thread, which
// relies on them. An early return leaves what was already opened to shutdown and the destructor.
// When just the interrupt event or thread is missing, initObject still succeeds, but intrReady_
// stays false. shutdown gives back what belongs to the transport; the destructor closes the system
// handles and the pipes.
IntfResource::IntfResource(const vorba_info &info) : thisinfo(info), cfg_(intfConfigOf(info.hwarg)) {}

IntfResource::~IntfResource() {
    if (devList_) UnmapViewOfFile(devList_);
    if (shmHandle_) CloseHandle(shmHandle_);
    if (hIntrOccurred_) CloseHandle(hIntrOccurred_);
    CloseNamedPipeM(statePipe_);
    CloseNamedPipeM(dataPipe_);
    CloseNamedPipeM(occurredPipe_);
    endInterruptThread();  // the thread uses this object until it ends
    if (thread_) CloseHandle(thread_);
    if (hDyingEvent_) CloseHandle(hDyingEvent_);
}

void IntfResource::endInterruptThread() {
    // The event is manual-reset, so it stays set and ends whichever wait on it the thread reaches
    // next. The null checks let this run after a partial initObject, and it may run twice, from
    // shutdown and then from the destructor.
    if (hDyingEvent_) SetEvent(hDyingEvent_);
    if (thread_) WaitForSingleObject(thread_, kThreadEndBoundMs);
}

void IntfResource::dump(int indent) {
    dumpPrint("%*s * IntfResource is here\n", indent, "");
    dumpPrint("%*s - thisinfo = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&thisinfo)));
    dumpPrint("%*s -         logical_unit = %d\n", indent, "", thisinfo.logical_unit);
    dumpPrint("%*s -         synname = '%.32s'\n", indent, "", thisinfo.synname);
    dumpPrint("%*s -         cardname = '%.32s'\n", indent, "", thisinfo.cardname);
    dumpPrint("%*s -         intftype = 0x%x\n", indent, "", static_cast<unsigned>(thisinfo.intftype));
    dumpPrint("%*s -         location = 0x%x\n", indent, "", static_cast<unsigned>(thisinfo.location));
    dumpPrint("%*s -         busaddr = 0x%x\n", indent, "", static_cast<unsigned>(thisinfo.busaddr));
    for (int i = 0; i < 16; ++i)
        dumpPrint("%*s -         hwarg[%d] = '%s'\n", indent, "", i, thisinfo.hwarg[i] ? thisinfo.hwarg[i] : "");
    dumpPrint("%*s - myLaddr = %d\n", indent, "", myLaddr);
    dumpPrint("%*s - devList = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(devList_)));
    // Handles are printed as 1 or 0, for open or not.
    dumpPrint("%*s - shmHandle = 0x%x\n", indent, "", shmHandle_ ? 1u : 0u);
    dumpPrint("%*s - hIntrOccurred = 0x%x\n", indent, "", hIntrOccurred_ ? 1u : 0u);
    dumpPrint("%*s - hDyingEvent = 0x%x\n", indent, "", hDyingEvent_ ? 1u : 0u);
    Resource::dump(indent);
}

bool IntfResource::matchesInfo(const vorba_info &info) const {
    // The hardware arguments aren't compared, so an info that differs in them alone still matches;
    // names count up to 32 characters.
    return info.logical_unit == thisinfo.logical_unit &&
           std::strncmp(info.synname, thisinfo.synname, 32) == 0 &&
           std::strncmp(info.cardname, thisinfo.cardname, 32) == 0 && info.intftype == thisinfo.intftype &&
           info.location == thisinfo.location && info.busaddr == thisinfo.busaddr;
}

const linksvc_servant *IntfResource::servant(int la) const {
    // Null covers both an unmapped block and an address out of range, so callers need one test.
    return devList_ && la >= 0 && la < LINKSVC_SERVANTS ? &devList_[la] : nullptr;
}

int IntfResource::initObject(Object *parent, bool serviceFlag) {
    if (int r = Resource::initObject(parent)) return r;
    transport_ = static_cast<Firewire *>(parent);
    hDyingEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hDyingEvent_) {
        errorPrint("ERROR, Session::initObject, could not create event, error = 0x%x\n",
                   static_cast<unsigned>(GetLastError()));
        return I_ERR_NORSRC;
    }

    // The unit's handle, and its firmware; service mode goes on without the
    // unit (every request then gives 10 until a bus reset brings it).
    int r = transport_->get1394Handle(cfg_.CageIdHi, cfg_.CageIdLo, &handle_);
    if (r == I_ERR_NOERROR) {
        r = downloadIfNecessary(0);
        // In service mode a unit that times out in the firmware check counts as absent: its handle
        // is released, and kNoHandle makes busReset try both steps again. Another firmware error
        // ends the start in either mode.
        if (r == I_ERR_TIMEOUT && serviceFlag) {
            transport_->release1394Handle(handle_);
            handle_ = kNoHandle;
        } else if (r) {
            return r;
        }
    } else if (serviceFlag) {
        handle_ = kNoHandle;
    } else {
        return r;
    }

    // The unit block of the link service.
    char name[256];
    if (linksvc_unit_block_name(thisinfo.synname, name, sizeof name) < 0) {
        errorPrint("ERROR, IntfResource::initObject, OpenFileMapping failed, error = %d\n", static_cast<int>(ERROR_INVALID_NAME));
        return I_ERR_NORSRC;
    }
    shmHandle_ = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (!shmHandle_) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND)
            errorPrint("ERROR, IntfResource::initObject, OpenFileMapping failed, is FWSERVICE running?\n");
        else
            errorPrint("ERROR, IntfResource::initObject, OpenFileMapping failed, error = %d\n", static_cast<int>(e));
        return I_ERR_NORSRC;
    }
    // A length of 0 maps the block to its end.
    devList_ = static_cast<linksvc_servant *>(MapViewOfFile(shmHandle_, FILE_MAP_WRITE, 0, 0, 0));
    if (!devList_) {
        errorPrint("ERROR, IntfResource::initObject, MapViewOfFile failed, error = %d\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_NORSRC;
    }

    // The three pipes, each on its own.
    struct PipeOf {
        const char *name, *what;
        PipeM **pipe;
    } pipes[] = {{LINKSVC_STATE_PIPE, "state", &statePipe_},
                 {LINKSVC_DATA_PIPE, "data", &dataPipe_},
                 {LINKSVC_OCCURRED_PIPE, "occurred", &occurredPipe_}};
    for (PipeOf &p : pipes) {
        *p.pipe = OpenNamedPipeM(p.name);
        // Pipes opened before the failing one stay in their members, and the destructor closes
        // them.
        if (!*p.pipe) {
            errorPrint("ERROR, IntfResource::initObject, OpenNamedPipeM(%s) failed, is FWSERVICE running?\n", p.what);
            return I_ERR_NORSRC;
        }
    }

    // Service mode, or this process registers with the service.  The call
    // is made under the tree lock, so it is bounded (the design waits
    // without limit); a failure is printed and the steps go on.
    if (serviceFlag) {
        // This has to be set before the thread starts, as intrThread reads it once to choose its
        // loop.
        serviceMode_ = true;
    } else {
        linksvc_state_msg msg = {};
        msg.pid = GetCurrentProcessId();
        msg.logical_unit = static_cast<uint32_t>(thisinfo.logical_unit);
        msg.reset = 1;
        linksvc_status_reply status = 0;
        // A nonzero return is a failed call, while status holds the service's own answer.
        if (CallNamedPipeM(statePipe_, &msg, sizeof msg, &status, sizeof status, kServiceCallBoundMs))
            errorPrint("ERROR, IntfResource::initObject, CallNamedPipeM() failed (is FWSERVICE running?), error = %d\n",
                       static_cast<int>(GetLastError()));
        else if (status)
            errorPrint("ERROR, IntfResource::initObject, CallNamedPipeM() indicated error %d\n", status);
    }

    if (int m = transport_->mapAddress(returnArea_.data, kReplyAreaSize, &returnAddrHi_, &returnAddrLo_)) return m;
    // The flag is set only after a successful mapping, so shutdown doesn't unmap an area that was
    // never mapped.
    returnMapped_ = true;

    char event[128];
    // The event is opened by a name made from the unit number and process id, not created, so it
    // has to exist already.
    if (linksvc_event_name(thisinfo.logical_unit, GetCurrentProcessId(), event, sizeof event) >= 0)
        hIntrOccurred_ = OpenEventA(EVENT_ALL_ACCESS, FALSE, event);
    if (!hIntrOccurred_) {
        errorPrint("ERROR, IntfResource::initObject, could not open interrupt event, error = 0x%x (is FWSERVICE "
                   "running?)\n",
                   static_cast<unsigned>(GetLastError()));
        // The interface stays usable for other requests; sessionIntrChanged answers I_ERR_NORSRC
        // because intrReady_ is still false.
        return I_ERR_NOERROR;
    }

    // In service mode the thread arms its notification with the return area's addresses as soon as
    // it runs, so the mapping above has to come first.
    thread_ = CreateThread(nullptr, 0, intrThread, this, 0, nullptr);
    if (!thread_) {
        errorPrint("ERROR, IntfResource::initObject, could not create interrupt thread!\n");
        return I_ERR_NOERROR;
    }
    if (!SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL))
        errorPrint("WARNING:  IntfResource::intrThread, could not raise my priority!\n");
    intrReady_ = true;
    return I_ERR_NOERROR;
}

linksvc_servant *IntfResource::servant(int la) {
    return devList_ && la >= 0 && la < LINKSVC_SERVANTS ? &devList_[la] : nullptr;
}

void IntfResource::shutdown() {
    Object::shutdown();
    if (handle_ != kNoHandle) {
        transport_->release1394Handle(handle_);
        handle_ = kNoHandle;
    }
    // The thread reads this flag after leaving its loop, so it must be set before the dying event
    // is.
    releaseKitRecords_ = true;
    endInterruptThread();  // before the return area goes
    if (returnMapped_) {
        transport_->unmapAddress(returnArea_.data, kReplyAreaSize, returnAddrHi_, returnAddrLo_);
        returnMapped_ = false;
    }
}

}  // namespace fwlink
