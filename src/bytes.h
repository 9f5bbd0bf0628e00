// Big- and little-endian numbers read from bytes: the info frame's fields are big-endian, RIFF's and APE's little-endian.
#ifndef SONGTIME_BYTES_H
#define SONGTIME_BYTES_H

#include <cstdint>

namespace songtime {

constexpr uint16_t BigEndian16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t BigEndian32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr uint16_t LittleEndian16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t LittleEndian32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace songtime

#endif  // SONGTIME_BYTES_H
