#pragma once
// Whole-file reads as UTF-8 text, the way every reader of the repository core needs them.
#include <expected>
#include <filesystem>
#include <string>

#include "core/model/error.hpp"

namespace qel {

// The file's bytes, following links, or the I/O error; bytes that are not UTF-8 give
// IoError::invalid_utf8(). Only a regular file is read: a folder fails with "Is a directory",
// a device, pipe or socket with "not a regular file", before a byte is read.
[[nodiscard]] std::expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path);

}  // namespace qel
