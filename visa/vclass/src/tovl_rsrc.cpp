/*
 * Keeps a resource's three TOVL-related texts as private heap copies and splits VISA resource
 * names into their parts. The setters share one helper that swaps a copy in, and the destructor
 * frees what they stored. parseAddr works apart from those fields: it moves a cursor from left to
 * right over the caller's buffer, cutting it at the separators, and asks the configuration for the
 * interface's TOVL name when the caller wants it.
 */
#include "tovl_rsrc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/visaconfig.h"

namespace {

// A copy of the text in *slot, the old one freed; false (nothing
// changed) when no memory can be had.
bool replaceText(char **slot, const char *text) {
    // The copy is complete before the old text is freed, so text may even be the string that *slot
    // holds now.
    const size_t n = std::strlen(text) + 1;
    char *copy = new (std::nothrow) char[n];
    if (!copy) return false;
    std::memcpy(copy, text, n);
    delete[] *slot;
    *slot = copy;
    return true;
}

// The cast matters where char is signed: std::isdigit is undefined for negative values other than
// EOF, which bytes from 0x80 up would become.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

TovlRsrc::~TovlRsrc() {
    delete[] tovlName;
    delete[] tovlIntfName;
    delete[] intfInstName;
}

ViStatus TovlRsrc::initObject() {
    ViStatus s = Resource::initObject();
    return s < 0 ? s : VI_SUCCESS;
}

ViStatus TovlRsrc::setTovlName(const char *text) {
    if (!replaceText(&tovlName, text)) return errLog(VI_ERROR_ALLOC, "TovlRsrc::setTovlName");
    if (!intfInstName && !replaceText(&intfInstName, text)) return errLog(VI_ERROR_ALLOC, "TovlRsrc::setTovlName");
    return VI_SUCCESS;
}

ViStatus TovlRsrc::setTovlIntfName(const char *text) {
    if (!replaceText(&tovlIntfName, text)) return errLog(VI_ERROR_ALLOC, "TovlRsrc::setTovlIntfName");
    return VI_SUCCESS;
}

ViStatus TovlRsrc::setAttrIntfInstName(const char *text) {
    if (!replaceText(&intfInstName, text)) return errLog(VI_ERROR_ALLOC, "TovlRsrc::setAttrIntfInstName");
    return VI_SUCCESS;
}

// network and visaIntf come back as pointers into name, so they last no longer than that buffer.
// On a refusal, outputs found before the fault may already be set and name may already be cut.
ViStatus TovlRsrc::parseAddr(char *name, char **network, char *tovlIntf, int *primary, int *secondary,
                             const char *typeName, char **visaIntf) {
    // The name as passed, for the messages; the parse cuts `name`.
    char shown[MAX_NAME + 1];
    std::snprintf(shown, sizeof shown, "%s", name);
    auto refuse = [&](const char *reason) {
        return errLog(VI_ERROR_INV_RSRC_NAME, "%s::parseAddr, parsing '%s', %s", typeName, shown, reason);
    };
    if (std::strlen(name) > static_cast<size_t>(MAX_NAME)) return refuse("Resource name is too long");
    if (secondary && !primary) return refuse("internal error, no prim yet wanted a secondary");

    char *p = name;
    // Network part: "::<network>::".
    if (network) {
        *network = p + std::strlen(p);  // the empty text
        // With "::lab::GPIB0::5::INSTR", net starts at "lab", its closing colon becomes the
        // terminator, and p moves on to "GPIB0::5::INSTR".
        if (p[0] == ':' && p[1] == ':') {
            char *net = p + 2;
            char *colon = std::strchr(net, ':');
            if (!colon) return refuse("No colon after network name");
            if (colon[1] != ':') return refuse("No second colon after network name");
            *colon = '\0';
            *network = net;
            p = colon + 2;
        } else if (p[0] == ':') {
            return refuse("String begins with a single colon");
        }
    } else if (p[0] == ':') {
        return refuse("Network name specified but not allowed");
    }

    // Interface: "<interface>::".
    char *intf = p;
    char *colon = std::strchr(p, ':');
    if (!colon) return refuse("No colon after interface name");
    if (colon[1] != ':') return refuse("No second colon after interface name");
    *colon = '\0';
    p = colon + 2;
    if (visaIntf) *visaIntf = intf;
    // The configuration lookup is also the check that the interface exists. A caller that passes
    // no tovlIntf gets no such check here.
    if (tovlIntf) {
        char tovlName[VISA_CFG_TEXT + 1] = {};
        RegVISAConfig config;
        RegVISAIntfConfig entry(&config, intf);
        if (entry.exists()) entry.getTovlIntfName(tovlName);
        if (!tovlName[0]) return refuse("VISA Interface name is not valid");
        std::snprintf(tovlIntf, MAX_TOVL_INTF + 1, "%s", tovlName);
    }

    // Primary address: "<digits>::".
    if (primary) {
        if (!*p) return refuse("No primary address specified");
        // Refuses signs and blanks, which atoi would accept. The cut at the colon below then
        // leaves atoi nothing but digits.
        if (!isDigit(*p)) return refuse("Invalid primary address specified");
        char *digits = p;
        while (isDigit(*p)) ++p;
        if (*p != ':') return refuse("No colon after primary address");
        if (p[1] != ':') return refuse("No second colon after primary address");
        *p = '\0';
        *primary = std::atoi(digits);
        p += 2;
    }

    // Secondary address, optional: "<digits>::".
    if (secondary) {
        *secondary = -1;
        // A leading digit tells an address from the type name: "5::2::INSTR" gives primary 5 and
        // secondary 2, while "5::INSTR" leaves -1 and goes on to the type comparison.
        if (isDigit(*p)) {
            char *digits = p;
            while (isDigit(*p)) ++p;
            if (*p != ':')
                return errLog(VI_ERROR_INV_RSRC_NAME, "%s:parseAddr, parsing '%s', No colon after secondary address",
                              typeName, shown);
            if (p[1] != ':') return refuse("No second colon after secondary address");
            *p = '\0';
            *secondary = std::atoi(digits);
            p += 2;
        }
    } else if (isDigit(*p)) {
        return refuse("No secondary number is allowed");
    }

    // The whole remainder must match, so trailing text after the type name is refused too.
    if (std::strcmp(p, typeName) != 0) return refuse("Bad resource type name");
    return VI_SUCCESS;
}
