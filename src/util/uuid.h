#pragma once
// Random UUIDs version 4 from the kernel's random source (getrandom). A
// failing random source is fatal: nothing that needs a fresh id can go on
// without one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brindor::util {

using UuidBytes = std::array<uint8_t, 16>;

// The 16 bytes of a fresh random UUID version 4 (version and variant bits set).
UuidBytes uuid_v4();

// The simple form: 32 lower-case hexadecimal digits, no hyphens.
std::string uuid_simple(const UuidBytes& uuid);

// The hyphenated form: 8-4-4-4-12 lower-case hexadecimal digits.
std::string uuid_hyphenated(const UuidBytes& uuid);

// The 16 bytes as one number, the first byte most significant.
unsigned __int128 uuid_number(const UuidBytes& uuid);

// Lower-case hexadecimal of any bytes, two digits each.
std::string lower_hex(const uint8_t* data, size_t size);

}  // namespace brindor::util
