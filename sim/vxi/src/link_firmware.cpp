// The link unit's side of a firmware download: the two guard quadlets and
// the host buffer's address at the area, then per block the checksum at
// 0xE2001000 and the words at rising addresses; each block is answered
// (0xA0000002 program it, 0xA0000006 send it again), the host's 0xA0000003
// after the block programs it (0xA0000004).  Once the internal flash, the
// external boot and main sections have all been loaded, CR and XR become
// the internal-flash image's first word and the unit boots from the flash.
#include <cstdio>

#include "bus1394.h"
#include "kdsim/vxi_wire.h"
#include "link_unit.h"

namespace kdsim {
namespace {

// The pair every download starts with; the driver's firmware update
// (ifdrv/u_fwlink/src/firmware.cpp) writes the same two values.
constexpr uint32_t kGuard1 = 0x5A5AA5A5, kGuard2 = 0x13940291;
constexpr uint32_t kChecksumAddr = 0xE2001000;
constexpr uint32_t kReady = 0xA0000001, kReceived = 0xA0000002, kProgram = 0xA0000003, kProgrammed = 0xA0000004,
                   kAgain = 0xA0000006;
constexpr uint32_t kBlockBytes = 256;

struct Area {
    uint32_t target, size, bit;
};
constexpr Area kAreas[] = {
    {0xE0000000, 65536, 1},   // internal flash
    {0xE1000000, 40960, 2},   // external ROM, boot section
    {0xE1020000, 131072, 4},  // external ROM, main section
    {0xE2000000, 128, 0},     // serial EEPROM
};

const Area *area_at(uint32_t lo) {
    for (const Area &a : kAreas)
        if (a.target == lo) return &a;
    return nullptr;
}

}  // namespace

void LinkUnit::firmware_knob(int knob, uint32_t value) {
    std::lock_guard<std::mutex> lock(cmd_m_);
    switch (knob) {
    case VXI_FW_BLOCK_ANSWER: next_block_answer_ = value; break;
    case VXI_FW_PROGRAM_ANSWER: next_program_answer_ = value; break;
    case VXI_FW_NO_ANSWER: skip_answer_ = value != 0; break;
    case VXI_FW_PROTOCOL: protocol_ = value; break;
    case VXI_FW_BOOT_INFO: boot_info_ = value; break;
    default: break;
    }
}

// forced: the knob that may replace this answer (null: none does).
void LinkUnit::firmware_answer(uint32_t value, uint32_t *forced) {
    if (forced && *forced) {
        value = *forced;
        *forced = 0;
    }
    if (skip_answer_) {
        skip_answer_ = false;
        note("firmware answer left out");
        return;
    }
    char line[48];
    std::snprintf(line, sizeof line, "firmware answer 0x%x", value);
    note(line);
    const uint8_t q[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    link_.host_write(bench_.adapter, dl_.hi, dl_.lo, q, sizeof q);
}

bool LinkUnit::firmware_write(uint32_t lo, uint32_t value, uint8_t *rc) {
    *rc = 0;
    Download &d = dl_;
    // A new download starts with the first guard at an area, except in the
    // middle of a block, where the quadlet is one of the block's words.
    const Area *area = area_at(lo);
    const bool mid_block = d.step == 4 && d.have_sum;
    if (area && value == kGuard1 && !mid_block) {
        d = Download{};
        d.step = 1;
        d.target = lo;
        d.size = area->size;
        return true;
    }
    if (d.step >= 1 && d.step <= 3 && lo == d.target) {
        if (d.step == 1 && value != kGuard2) {
            d.step = 0;
            note("firmware guard wrong");
            return true;
        }
        if (d.step == 2) d.hi = value;
        if (d.step == 3) d.lo = value;
        if (++d.step == 4) {
            d.block = d.target;
            note("firmware download started");
            firmware_answer(kReady, nullptr);
        }
        return true;
    }
    if (d.step != 4) return false;
    if (lo == kChecksumAddr) {  // the block (again) from its start
        d.programming = false;
        d.sum = value;
        d.have_sum = true;
        d.words.clear();
        return true;
    }
    const uint32_t end = d.target + d.size;
    const uint32_t block_words = (end - d.block < kBlockBytes ? end - d.block : kBlockBytes) / 4;
    if (d.have_sum && lo == d.block + 4 * static_cast<uint32_t>(d.words.size())) {
        d.words.push_back(value);
        if (d.words.size() < block_words) return true;
        d.have_sum = false;
        uint32_t sum = 0;
        for (uint32_t w : d.words) sum += w;
        d.programming = sum == d.sum && next_block_answer_ == 0;
        firmware_answer(sum == d.sum ? kReceived : kAgain, &next_block_answer_);
        return true;
    }
    if (d.programming && lo == d.block + 4 * block_words && value == kProgram) {
        d.programming = false;
        const bool failed = next_program_answer_ != 0;
        firmware_answer(kProgrammed, &next_program_answer_);
        if (failed) return true;
        d.image.insert(d.image.end(), d.words.begin(), d.words.end());
        d.block += 4 * block_words;
        if (d.block < end) return true;
        const Area *done = area_at(d.target);
        if (done && done->bit == 1 && !d.image.empty()) flash_first_ = d.image[0];
        if (done) areas_done_ |= done->bit;
        char line[48];
        std::snprintf(line, sizeof line, "firmware area 0x%x loaded", d.target);
        note(line);
        d = Download{};
        if ((areas_done_ & 7) == 7) {
            revision_ = second_revision_ = flash_first_;
            boot_info_ |= 0x17;
            areas_done_ = 0;
        }
        return true;
    }
    return false;
}

}  // namespace kdsim
