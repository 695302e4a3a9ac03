#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of each section's data in the update package: CRC-16/XMODEM, polynomial 0x1021,
// initial value 0, no reflection, no final XOR.
constexpr uint16_t packageCrcPolynomial = 0x1021;

uint16_t packageCrc (const void* data, size_t length);

// The CRC of `length` more bytes, continued from `crc`, the CRC of the bytes before them;
// for data that comes in pieces. The bytes are the caller's scratch copy: their first two
// may be changed.
uint16_t continuePackageCrc (uint16_t crc, uint8_t* scratch, size_t length);
