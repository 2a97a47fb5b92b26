#pragma once
#include <cstdint>

namespace tarv::fakes {

// A loopback TCP port that nothing listens on at the moment of the call.
std::uint16_t unused_loopback_port();

}  // namespace tarv::fakes
