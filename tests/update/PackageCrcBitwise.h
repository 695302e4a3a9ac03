#pragma once

// The package CRC by its plain bit-by-bit definition: the reference that the fast
// packageCrc is checked against and measured beside.

#include "update/PackageCrc.h"

inline uint16_t packageCrcBitwise (const void* data, size_t length)
{
    auto* bytes = static_cast<const uint8_t*> (data);
    uint16_t crc = 0;

    for (size_t i = 0; i < length; ++i)
    {
        crc = (uint16_t) (crc ^ (bytes[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = (uint16_t) ((crc & 0x8000) ? (crc << 1) ^ packageCrcPolynomial : crc << 1);
    }

    return crc;
}
