// The CRC-32, from libdeflate.
#include <libdeflate.h>

#include "platform/checksum.h"

namespace dos {

uint32_t crc32(uint32_t crc, const unsigned char* p, size_t n) {
    // libdeflate answers 0 for a null buffer whatever came before.
    if (n == 0) return crc;
    return libdeflate_crc32(crc, p, n);
}

}  // namespace dos
