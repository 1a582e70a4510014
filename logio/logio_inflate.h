// The decompressing streams of the log input layer: a stdio stream over a descriptor whose
// reads give the bytes of a gzip, xz or zstd stream decompressed (or plain bytes, after the
// first ones already taken to tell which), so the reader and the file layer read it as any
// stream. The stream owns its descriptor and its decompressor.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qmt {

struct logio_inflate;

// Enough first bytes to tell every compression apart.
inline constexpr std::uint32_t LOGIO_MAGIC_SIZE = 6;

// The compression (LOGIO_PLAIN ...) whose magic the length bytes begin with.
std::uint8_t logio_inflate_detect(const std::uint8_t* bytes, std::uint32_t length);
// A stream reading fd through the decompressor of compression, prefix (length bytes, at most
// LOGIO_MAGIC_SIZE) being the first bytes already read from fd. fd belongs to the stream from
// now on, closed with it, also where this fails: nullptr, errno set. *inflate is the
// decompressor's state for logio_inflate_reason, valid while the stream is open.
std::FILE* logio_inflate_open(int fd, std::uint8_t compression, const std::uint8_t* prefix, std::uint32_t length,
                              logio_inflate** inflate);
// Why the decompressor stopped before a clean end of its stream; "" while it has not.
const char* logio_inflate_reason(const logio_inflate* inflate);

}  // namespace qmt
