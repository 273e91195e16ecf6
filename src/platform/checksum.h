// The CRC-32, for the PC's program and for the tools alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// The CRC-32 (the polynomial of zip and PNG) of n bytes at p, carried on from
// crc, the CRC-32 of the bytes before them; 0 is that of no bytes.
uint32_t crc32(uint32_t crc, const unsigned char* p, size_t n);

}  // namespace dos
