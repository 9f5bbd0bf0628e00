// The two CRC-16s of MPEG audio: the frame CRC (CRC-16/CMS, most significant bit first) and the LAME extension's CRCs (CRC-16/ARC, least significant bit first).
#ifndef SONGTIME_CRC16_H
#define SONGTIME_CRC16_H

#include <cstddef>
#include <cstdint>

namespace songtime {

// The frame CRC: polynomial 0x8005, most significant bit first, starting from
// 0xFFFF, no final XOR. Whole bytes, and then the first `bits` bits of a byte.
constexpr uint16_t kFrameCrcStart = 0xFFFF;
uint16_t FrameCrcBytes(uint16_t crc, const uint8_t *data, size_t size) noexcept;
uint16_t FrameCrcBits(uint16_t crc, uint8_t byte, int32_t bits) noexcept;

// The LAME extension's tag CRC and music CRC: polynomial 0x8005 reflected
// (0xA001), least significant bit first, starting from 0, no final XOR.
// `crc` is the value over the bytes before `data`, so a long run may be
// taken in pieces. The music CRC covers every audio byte of a file: a
// carry-less-multiply folding runs where the processor has it (512 or 128
// bits wide, chosen once, on the first call), sliced tables elsewhere.
constexpr uint16_t kLameCrcStart = 0;
uint16_t LameCrc(uint16_t crc, const uint8_t *data, size_t size) noexcept;

// The implementations behind LameCrc, for the tests and the benchmark: one
// byte at a time, sliced by eight bytes, folded on 128-bit registers
// (PCLMULQDQ) and on 512-bit ones (VPCLMULQDQ, AVX-512). Each Has* tells
// whether this processor runs that version; where it does not, the next
// narrower one answers. LameCrc takes the widest.
uint16_t LameCrcBytewise(uint16_t crc, const uint8_t *data, size_t size) noexcept;
uint16_t LameCrcSliced(uint16_t crc, const uint8_t *data, size_t size) noexcept;
bool HasFoldedLameCrc() noexcept;
uint16_t LameCrcFolded(uint16_t crc, const uint8_t *data, size_t size) noexcept;
bool HasWideFoldedLameCrc() noexcept;
uint16_t LameCrcWideFolded(uint16_t crc, const uint8_t *data, size_t size) noexcept;

}  // namespace songtime

#endif  // SONGTIME_CRC16_H
