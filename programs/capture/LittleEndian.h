// The capture's numbers: little-endian, whatever the machine's order.
#ifndef EI_CAPTURE_LITTLE_ENDIAN_H
#define EI_CAPTURE_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>

namespace ei::capture {

inline void putLittle(std::uint8_t* out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t getLittle(const std::uint8_t* in, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= std::uint64_t{in[i]} << (8 * i);
    }
    return value;
}

}  // namespace ei::capture

#endif
