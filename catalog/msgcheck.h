// Catalog version check: tells whether the catalog a program needs is loaded and, when
// it is not, gives the built-in text the program prints before it gives up. No state.
#pragma once

#include <cstdint>

namespace qmt {

// The version text message 4 of a usable catalog holds.
inline constexpr char MSGCHECK_VERSION[] = "1000";

// False, with the empty text in buffer, when a catalog of version MSGCHECK_VERSION is
// loaded; true otherwise, with "QMT0002E: Message file <NAME> not found." in buffer.
// REQUIRES: buffer != NULL, buffer_size >= 200.
bool msgcheck_verify(char* buffer, std::uint32_t buffer_size);

}  // namespace qmt
