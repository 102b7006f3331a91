/*
 * Builds each FPGA image at compile time, so a caller gets a pointer to constant data that needs
 * no freeing and stays valid while the driver is loaded.
 */
#include "fpga_images.h"

#include "i_zelph/zelph_card.h"

namespace {
constexpr zelph_fpga_image kImageA = zelph_fpga_build(ZELPH_FPGA_A);
constexpr zelph_fpga_image kImageB = zelph_fpga_build(ZELPH_FPGA_B);
constexpr zelph_fpga_image kImageC = zelph_fpga_build(ZELPH_FPGA_C);
}  // namespace

const uint8_t *zelph_fpga_image_bytes(int kind) {
    if (kind == ZELPH_FPGA_A) return kImageA.bytes;
    if (kind == ZELPH_FPGA_B) return kImageB.bytes;
    if (kind == ZELPH_FPGA_C) return kImageC.bytes;
    return nullptr;
}
