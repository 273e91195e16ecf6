// The CRC-32, from zlib, in pieces small enough for its 32-bit lengths.
#include <zlib.h>

#include <climits>

#include "platform/console.h"

namespace dos {

uint32_t crc32(uint32_t crc, const unsigned char* p, size_t n) {
    uLong c = crc;
    while (n > 0) {
        uInt piece = n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n);
        c = ::crc32(c, p, piece);
        p += piece;
        n -= piece;
    }
    return static_cast<uint32_t>(c);
}

}  // namespace dos
