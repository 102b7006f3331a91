// The FPGA configuration images the driver carries (A for type 2, B for
// type 4, C for the Plug and Play card), as constant data.
#pragma once

#include <stdint.h>

// The bytes of image kind ZELPH_FPGA_A, _B or _C (zelph_fpga_length
// of them); null for another kind.
const uint8_t *zelph_fpga_image_bytes(int kind);
