// The ordinals under which the system's libraries bind TOVL's calls.
#include "tovl.h"
#include "winhost/loader.h"

namespace {
// Brings functions of different signatures to the one pointer type that the table can hold. The
// cast keeps no trace of the real signature, so whoever takes an entry out must cast it back to
// that exact type before calling it.
template <class F>
void (*entry(F f))(void) {
    return reinterpret_cast<void (*)(void)>(f);
}
}  // namespace

// Each number is a fixed binding, so an entry keeps its ordinal when others come or go, and gaps
// stay gaps: without TOVL_WITH_FMT the table starts 1, 2, 17. The zero ordinal with a null pointer
// marks the end and must stay last. A const array would by default be local to this file; extern
// "C" gives it external linkage and an unmangled name.
extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {1, entry(iopen)},
    {2, entry(iclose)},
#ifdef TOVL_WITH_FMT
    {4, entry(ivprintf)},
    {8, entry(ivscanf)},
    {12, entry(ivqueryf)},
    {15, entry(iflush)},
    {16, entry(isetbuf)},
#endif
    {17, entry(isend)},
    {18, entry(irecv)},
    {19, entry(itermchr)},
    {21, entry(ionsrq)},
    {23, entry(ionintr)},
    {25, entry(isetintr)},
    {26, entry(ireleaseintr)},
    {27, entry(iholdintr)},
    {28, entry(iwaithdlr)},
    {29, entry(ilock)},
    {30, entry(iunlock)},
    {31, entry(isetlockwait)},
    {32, entry(igetlockwait)},
    {33, entry(itimeout)},
    {36, entry(idevclr)},
    {37, entry(ihint)},
    {39, entry(irecvstb)},
    {42, entry(itrigger)},
    {43, entry(ixtrig)},
    {44, entry(igetaddr)},
    {45, entry(igetdevaddr)},
    {46, entry(igetintftype)},
    {48, entry(igetintfsess)},
    {49, entry(igetlu)},
    {50, entry(igetlulist)},
    {51, entry(igetluinfo)},
    {52, entry(iorderswap)},
    {54, entry(iswap)},
    {55, entry(isetdata)},
    {56, entry(igetdata)},
    {58, entry(igpibatnctl)},
    {60, entry(igpibbusstatus)},
    {67, entry(igpibsendcmd)},
    {68, entry(iserialbreak)},
    {69, entry(iserialctrl)},
    {70, entry(iserialmclctrl)},
    {71, entry(iserialmclstat)},
    {72, entry(iserialstat)},
    {73, entry(ivxibusstatus)},
    {74, entry(ivxitrigon)},
    {75, entry(ivxitrigoff)},
    {76, entry(ivxitrigroute)},
    {78, entry(ibusrminfo)},
    {79, entry(ivxiservants)},
    {94, entry(iseterrhandler)},
    {95, entry(igeterrhandler)},
    {96, entry(ierr_exit)},
    {97, entry(ierr_noexit)},
    {98, entry(igeterrno)},
    {99, entry(igeterrstr)},
    {100, entry(icauseerr)},
    {105, entry(icmd)},
    {107, entry(isetqartodata)},
    {111, entry(_tovlcleanup)},
    {135, entry(ilogline)},
    {0, nullptr},
};
