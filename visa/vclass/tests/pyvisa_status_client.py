"""An outside VISA client on the bench: PyVISA's own wrappers over
libvisa32.so read the status byte of the serial instrument, of a GPIB
instrument and of a message device behind the GPIB-VXI command module,
and wait for that device's service request; a serial poll of the serial
instrument behind an unread reply fails.

    python3 pyvisa_status_client.py <path of libvisa32.so>
"""
import sys

import pyvisa
from pyvisa import constants

SRQ = constants.EventType.service_request


def fail(what, *values):
    print("FAILED:", what, *values)
    return 1


def read_stb(lib, rm, name, setup=()):
    session, status = rm.open_bare_resource(name)
    try:
        for attribute, value in setup:
            lib.set_attribute(session, attribute, value)
        lib.set_attribute(session, constants.VI_ATTR_TMO_VALUE, 5000)
        stb, status = lib.read_stb(session)
        print(name, "status byte:", stb, status)
        return stb, status
    finally:
        lib.close(session)


def service_request(lib, rm, name):
    session, status = rm.open_bare_resource(name)
    try:
        lib.set_attribute(session, constants.VI_ATTR_TMO_VALUE, 5000)
        lib.enable_event(session, SRQ, constants.EventMechanism.queue)
        lib.write(session, b"*ESE 1;*SRE 32;*OPC\n")
        event_type, context, status = lib.wait_on_event(session, SRQ, 5000)
        print(name, "event:", event_type, status)
        if status != constants.StatusCode.success or event_type != SRQ:
            return fail("wait_on_event", event_type, status)
        lib.close(context)
        stb, status = lib.read_stb(session)
        print(name, "status byte after the request:", stb, status)
        if stb != 0x60:
            return fail("read_stb after the request", stb)
        lib.disable_event(session, SRQ, constants.EventMechanism.queue)
        return 0
    finally:
        lib.close(session)


def main(library):
    rm = pyvisa.ResourceManager(library)
    lib = rm.visalib
    resources = rm.list_resources()
    for name in ("ASRL1::INSTR", "GPIB0::5::INSTR", "GPIB-VXI0::24::INSTR"):
        if name not in resources:
            return fail(name, "is not listed in", resources)
    ok = constants.StatusCode.success
    # The serial instrument answers the poll's *STB? (IEEE 488.2 over the
    # line); nothing has set its status, so 0.
    stb, status = read_stb(lib, rm, "ASRL1::INSTR",
                           [(constants.VI_ATTR_IO_PROT, constants.VI_ASRL488)])
    if status != ok or stb != 0:
        return fail("ASRL1::INSTR read_stb", stb, status)
    # Behind a reply that waits unread, the poll reads that reply's first
    # bytes, which are no status byte: an I/O error.
    session, status = rm.open_bare_resource("ASRL1::INSTR")
    lib.set_attribute(session, constants.VI_ATTR_IO_PROT, constants.VI_ASRL488)
    lib.write(session, b"*IDN?\n")
    try:
        stb, status = lib.read_stb(session)
        return fail("ASRL1::INSTR read_stb behind a reply", stb, status)
    except pyvisa.errors.VisaIOError as e:
        print("ASRL1::INSTR behind a reply:", e.error_code)
        if e.error_code != constants.StatusCode.error_io:
            return fail("ASRL1::INSTR read_stb behind a reply", e.error_code)
    finally:
        lib.close(session)
    for name in ("GPIB0::5::INSTR", "GPIB-VXI0::24::INSTR"):
        stb, status = read_stb(lib, rm, name)
        if status != ok or stb != 0:
            return fail(name + " read_stb", stb, status)
    result = service_request(lib, rm, "GPIB-VXI0::24::INSTR")
    rm.close()
    return result


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
