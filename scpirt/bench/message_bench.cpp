// A program message of ten units through qarto_exe against the same ten
// handlers called through the compiled path (instr_send).
//
// BM_QartoExeTenUnits runs "*ESE 1;*SRE 2;...;*CLS" (ten units: *ESE,
// *SRE and *CLS with their numbers) on an open instrument of the test
// driver; BM_InstrSendTenCalls calls com_ese, com_sre and com_cls in the
// same order with parameter blocks built once.  The ratio is the cost of
// reading, looking up and converting the units over the calls themselves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_ratio.h"
#include "config_store.h"
#include "kdqart.h"
#include "test_driver.h"
#include "testdrv/testdrv.h"
#include "tovl.h"
#include "winhost/loader.h"

namespace {

const char MESSAGE[] = "*ESE 1;*SRE 2;*ESE 3;*SRE 4;*CLS;*ESE 5;*SRE 6;*ESE 7;*SRE 8;*CLS";

void store_value(const char *section, const char *name, const char *value) {
    HKEY key = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
}

// One instrument of the test driver on TOVL's test interface (card 24).
int instrument() {
    static int id = [] {
        setenv("KDIO_LIBPATH", KDQART_TEST_LIBPATH, 1);
        store_value("PARAMS", "tdrv", "LU,Name,Interface,Location,BusAddr,Arg1");
        store_value("INTF0", "LU", "16");
        store_value("INTF0", "Name", "vxi");
        store_value("INTF0", "Interface", "tdrv");
        HMODULE m = LoadLibraryA("tdrv32.dll");
        reinterpret_cast<tdrv_set_vxi_fn>(GetProcAddress(m, "tdrv_set_vxi"))(1);
        uint16_t words[48] = {24, 0xFFB, 0x0201, 0, 0, 0x0101, 3};
        reinterpret_cast<tdrv_set_rmdata_fn>(GetProcAddress(m, "tdrv_set_rmdata"))(24, words, sizeof words);
        uint16_t id_register = 0x4FFB;
        reinterpret_cast<tdrv_set_registers_fn>(GetProcAddress(m, "tdrv_set_registers"))(24, &id_register, 2);
        os_init();
        return os_open("vxi,24", qartotest::test_header_fn);
    }();
    return id;
}

void BM_QartoExeTenUnits(benchmark::State &state) {
    int id = instrument();
    char reply[64];
    if (id <= 0) state.SkipWithError("no instrument");
    for (auto _ : state) benchmark::DoNotOptimize(qarto_exe(id, MESSAGE, sizeof MESSAGE - 1, reply, sizeof reply));
    state.SetItemsProcessed(state.iterations() * 10);
}

void BM_InstrSendTenCalls(benchmark::State &state) {
    int id = instrument();
    if (id <= 0) state.SkipWithError("no instrument");
    // A decimal parameter slot: kind 0, the int16 value 8 bytes on.
    alignas(8) char blocks[8][16] = {};
    for (int i = 0; i < 8; ++i) {
        int16_t v = static_cast<int16_t>(i + 1);
        std::memcpy(blocks[i] + 8, &v, sizeof v);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(instr_send(id, com_ese, blocks[0]));
        benchmark::DoNotOptimize(instr_send(id, com_sre, blocks[1]));
        benchmark::DoNotOptimize(instr_send(id, com_ese, blocks[2]));
        benchmark::DoNotOptimize(instr_send(id, com_sre, blocks[3]));
        benchmark::DoNotOptimize(instr_send(id, com_cls, nullptr));
        benchmark::DoNotOptimize(instr_send(id, com_ese, blocks[4]));
        benchmark::DoNotOptimize(instr_send(id, com_sre, blocks[5]));
        benchmark::DoNotOptimize(instr_send(id, com_ese, blocks[6]));
        benchmark::DoNotOptimize(instr_send(id, com_sre, blocks[7]));
        benchmark::DoNotOptimize(instr_send(id, com_cls, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * 10);
}

BENCHMARK(BM_InstrSendTenCalls);
BENCHMARK(BM_QartoExeTenUnits);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv, {{"BM_QartoExeTenUnits", "BM_InstrSendTenCalls"}});
}
