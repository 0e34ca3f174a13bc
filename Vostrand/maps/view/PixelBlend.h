#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Source-over blending of premultiplied 32-bit pixels, with the raster engine's rounding, for the map painters'
// direct drawing paths.
namespace vostrand::PixelBlend {

// A premultiplied colour scaled by a coverage of 0...256.
inline std::uint32_t scaled(std::uint32_t src, std::uint32_t coverage)
{
    if (coverage >= 256)
        return src;
    const std::uint32_t rb = ((src & 0x00ff00ff) * coverage >> 8) & 0x00ff00ff;
    const std::uint32_t ag = (((src >> 8) & 0x00ff00ff) * coverage) & 0xff00ff00;
    return rb | ag;
}

// dst × inverse / 255 per channel, rounded as the raster engine rounds.
inline std::uint32_t multiplied(std::uint32_t dst, std::uint32_t inverse)
{
    std::uint32_t rb = (dst & 0x00ff00ff) * inverse;
    rb = ((rb + ((rb >> 8) & 0x00ff00ff) + 0x00800080) >> 8) & 0x00ff00ff;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ff) * inverse;
    ag = (ag + ((ag >> 8) & 0x00ff00ff) + 0x00800080) & 0xff00ff00;
    return rb | ag;
}

// Source-over of a premultiplied colour at `coverage` (0...256) onto one pixel.
inline std::uint32_t over(std::uint32_t dst, std::uint32_t src, std::uint32_t coverage = 256)
{
    src = scaled(src, coverage);
    const std::uint32_t inverse = 255 - (src >> 24);
    if (inverse == 0)
        return src;
    return src + multiplied(dst, inverse);
}

// Source-over of one colour at one coverage across `count` pixels.
inline void overSpan(std::uint32_t* line, int count, std::uint32_t src, std::uint32_t coverage = 256)
{
    if (count <= 0)
        return;
    src = scaled(src, coverage);
    const std::uint32_t inverse = 255 - (src >> 24);
    if (inverse == 0) {
        for (int i = 0; i < count; ++i)
            line[i] = src;
        return;
    }
    if (inverse == 255 && src == 0)
        return;
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes; the same arithmetic as `multiplied`, so both paths agree bit for bit.
    const __m128i zero = _mm_setzero_si128();
    const __m128i inv = _mm_set1_epi16(static_cast<short>(inverse));
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i source = _mm_set1_epi32(static_cast<int>(src));
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inv);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inv);
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), half), 8);
        const __m128i result = _mm_add_epi8(_mm_packus_epi16(lo, hi), source);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), result);
    }
#endif
    for (; i < count; ++i)
        line[i] = src + multiplied(line[i], inverse);
}

// Each of `count` pixels becomes what source-over of every colour of `chain` in turn (outermost first) makes of
// it, bit for bit as blending them one by one would. The result depends only on the pixel's value, so it is worked
// out once per run of equal pixels (a tile's background is usually one colour) and `memo` carries the last one
// across calls.
struct ChainMemo {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    bool valid = false;
};

inline std::uint32_t overChain(std::uint32_t dst, const std::uint32_t* chain, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        dst = over(dst, chain[i]);
    return dst;
}

inline void overChainSpan(std::uint32_t* line, int count, const std::uint32_t* chain, std::size_t length,
                          ChainMemo& memo)
{
    int i = 0;
    while (i < count) {
        if (!memo.valid || line[i] != memo.in) {
            memo = {line[i], overChain(line[i], chain, length), true};
            line[i++] = memo.out;
            continue;
        }
#if defined(__SSE2__)
        // Four pixels at a time while they all hold the remembered value.
        const __m128i in = _mm_set1_epi32(static_cast<int>(memo.in));
        const __m128i out = _mm_set1_epi32(static_cast<int>(memo.out));
        while (i + 4 <= count) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(d, in)) != 0xffff)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), out);
            i += 4;
        }
#endif
        while (i < count && line[i] == memo.in)
            line[i++] = memo.out;
    }
}

} // namespace vostrand::PixelBlend
