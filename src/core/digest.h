#pragma once
// Message digests as lower-case hexadecimal text.
#include <string>
#include <string_view>

namespace tarv {

// 64 hexadecimal digits of the SHA-256 digest of the bytes.
std::string sha256_hex(std::string_view bytes);
// 32 hexadecimal digits of the MD5 digest of the bytes (identifiers and
// change markers only, never security).
std::string md5_hex(std::string_view bytes);

}  // namespace tarv
