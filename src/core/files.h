#pragma once
// Whole-file reads. (Whole-file replacement, atomic and private, is the
// store's `replace_file`.)
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarv {

// The bytes of a file; none when it does not exist. Other failures (no
// permission, a directory) carry the system's reason text.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);
// read_file, and the bytes must be UTF-8 ("stream did not contain valid UTF-8").
std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tarv
