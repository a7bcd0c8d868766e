#pragma once
// Whole-file reads as UTF-8 text, the way every reader of the repository core needs them.
#include <expected>
#include <filesystem>
#include <string>

#include "core/model/error.hpp"

namespace qel {

// The file's bytes, or the I/O error; bytes that are not UTF-8 give IoError::invalid_utf8().
[[nodiscard]] std::expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path);

}  // namespace qel
