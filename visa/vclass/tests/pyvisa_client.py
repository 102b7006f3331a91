"""An outside VISA client on the bench: PyVISA's own wrappers over
libvisa32.so list the resources and ask the serial instrument *IDN?.

    python3 pyvisa_client.py <path of libvisa32.so>
"""
import sys

import pyvisa
from pyvisa import constants


def main(library):
    rm = pyvisa.ResourceManager(library)
    resources = rm.list_resources()
    print("resources:", resources)
    if "ASRL1::INSTR" not in resources:
        print("ASRL1::INSTR is not listed")
        return 1
    session, status = rm.open_bare_resource("ASRL1::INSTR")
    lib = rm.visalib
    lib.set_attribute(session, constants.VI_ATTR_TMO_VALUE, 2000)
    count, status = lib.write(session, b"*IDN?\n")
    if count != 6:
        print("write:", count, status)
        return 1
    data, status = lib.read(session, 256)
    print("reply:", data, status)
    lib.close(session)
    rm.close()
    if data != b"KDIO,SIM-SERIAL,0,1.0\n" or status != constants.StatusCode.success:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
