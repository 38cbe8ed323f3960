#pragma once
// A zip archive of one file, stored without compression: what the crash
// report travels in. Its few kilobytes of JSON need no deflate, and any zip
// reader opens it.
#include <cstdint>
#include <string>
#include <string_view>

namespace brindor::crash::pack {

// The standard CRC-32 (the zip and PNG polynomial, reflected).
uint32_t crc32(std::string_view bytes);

// The archive bytes holding `bytes` under `name`, dated 1980-01-01.
std::string stored_zip(std::string_view name, std::string_view bytes);

}  // namespace brindor::crash::pack
