// The CRC-32, from libdeflate; long stretches folded 256 bytes at a time
// where the processor multiplies four pairs of 64-bit polynomials at once.
#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/checksum.h"

namespace dos {

namespace {

#if defined(__x86_64__)

// x^n modulo the CRC's polynomial, a bit a degree (bit 31: x^31).
constexpr uint32_t xpowmod(unsigned n) {
    uint32_t r = 1;
    for (unsigned k = 0; k < n; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0u);
    return r;
}

// A polynomial of degree under 32 as the CRC's bit order holds it in a
// 64-bit half of a lane: the highest degree in the lowest bit.
constexpr uint64_t reflected(uint32_t poly) {
    uint64_t q = 0;
    for (unsigned d = 0; d < 32; ++d)
        if (poly & (1u << d)) q |= uint64_t{1} << (63 - d);
    return q;
}

// A 16-byte lane holds 128 terms, its first byte's low bit the highest.
// Carried forward by f bits, its low half (the higher terms) is multiplied
// by x^(64 + f) and its high half by x^f, each modulo the polynomial; the
// product of two halves comes out a term low, hence the one less.
struct fold {
    uint64_t low, high;
};
constexpr fold foldby(unsigned bits) { return {reflected(xpowmod(64 + bits - 1)), reflected(xpowmod(bits - 1))}; }

constexpr fold BY_256_BYTES = foldby(256 * 8);
constexpr fold BY_192_BYTES = foldby(192 * 8);
constexpr fold BY_128_BYTES = foldby(128 * 8);
constexpr fold BY_64_BYTES = foldby(64 * 8);

// The bytes below which libdeflate alone is as quick.
constexpr size_t WIDE_FROM = 1024;

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i foldconstant(fold f) {
    const auto low = static_cast<long long>(f.low), high = static_cast<long long>(f.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// acc carried forward by k's distance, added to next.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i carried(__m512i acc, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                     next, 0x96);
}

// The CRC-32 of n >= 256 bytes: four 64-byte accumulators fold 256 bytes a
// round, then fold into one, whose 64 bytes stand for all before them (the
// CRC's register, put over the first four bytes, goes in with them); those
// and the bytes left are libdeflate's.
__attribute__((target("avx512f,vpclmulqdq"))) uint32_t widecrc(uint32_t crc, const unsigned char* p, size_t n) {
    __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m512i a1 = _mm512_loadu_si512(p + 64);
    __m512i a2 = _mm512_loadu_si512(p + 128);
    __m512i a3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    const __m512i k256 = foldconstant(BY_256_BYTES);
    for (; n >= 256; n -= 256, p += 256) {
        a0 = carried(a0, k256, _mm512_loadu_si512(p));
        a1 = carried(a1, k256, _mm512_loadu_si512(p + 64));
        a2 = carried(a2, k256, _mm512_loadu_si512(p + 128));
        a3 = carried(a3, k256, _mm512_loadu_si512(p + 192));
    }
    __m512i all = carried(a0, foldconstant(BY_192_BYTES), a3);
    all = carried(a1, foldconstant(BY_128_BYTES), all);
    all = carried(a2, foldconstant(BY_64_BYTES), all);
    alignas(64) unsigned char rest[64];
    _mm512_store_si512(rest, all);
    // A register of 0 over what stands for the bytes so far, and the
    // usual inversions around it: libdeflate starts from ~0xFFFFFFFF.
    uint32_t sum = static_cast<uint32_t>(libdeflate_crc32(0xFFFFFFFFu, rest, sizeof rest));
    return n > 0 ? static_cast<uint32_t>(libdeflate_crc32(sum, p, n)) : sum;
}

bool haswide() {
    __builtin_cpu_init();  // this runs as the program starts, perhaps before the C library's own look
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}
const bool wide = haswide();

#endif

}  // namespace

uint32_t crc32(uint32_t crc, const unsigned char* p, size_t n) {
    // libdeflate answers 0 for a null buffer whatever came before.
    if (n == 0) return crc;
#if defined(__x86_64__)
    if (n >= WIDE_FROM && wide) return widecrc(crc, p, n);
#endif
    return libdeflate_crc32(crc, p, n);
}

}  // namespace dos
