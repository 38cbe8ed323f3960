#pragma once
// The client's own framing of one large binary WebSocket frame: the stream
// masks byte by byte, which costs more than sending a long clip over
// loopback, so the clip is masked a word at a time and written on the socket.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindor::inference::ws_frame {

using MaskKey = std::array<uint8_t, 4>;

// A fresh masking key for one frame.
MaskKey random_mask_key();

// FIN + binary, the masked-payload bit with the length, then the mask key.
std::vector<uint8_t> binary_frame_header(uint64_t size, const MaskKey& key);

// Copies `n` bytes masked with `key`, starting at the key's first byte.
void mask_copy(const uint8_t* src, uint8_t* dst, size_t n, const MaskKey& key);

}  // namespace brindor::inference::ws_frame
