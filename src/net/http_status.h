#pragma once
// HTTP status codes in words: the registered reason phrases, spelled as the
// common HTTP libraries print them, so our log lines read like theirs.
#include <optional>
#include <string>
#include <string_view>

namespace tarv::net {

// "Not Found" for 404; none for a status without a registered phrase.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a status without one.
std::string status_with_reason(long status);

}  // namespace tarv::net
