#pragma once
// Reading the repository index, docs/arrows/index.yaml.
//
// The file is one YAML document holding an ArrowIndex (see core/model/records.hpp). Reading
// checks all of it: every key's type, every segment id and commit id, every status and date.
// Anchors and aliases are honoured within the YAML reader's replay limits (platform/yaml/yaml.hpp):
// an index that passes them fails with "repetition limit exceeded". The result is the whole
// index or the first error; nothing is logged and no state is kept.
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/model/error.hpp"
#include "core/model/records.hpp"

namespace qel {

// Reads the file at `path` as UTF-8 and parses it. A file that cannot be read, or whose bytes
// are not UTF-8, gives CoreError::Io with `path`.
[[nodiscard]] std::expected<ArrowIndex, CoreError> read_arrow_index(const std::filesystem::path& path);

// Parses the index from `text`; `path` serves only for the error. A failure is CoreError::Yaml
// whose message names the value concerned, e.g.
//   "arrows.core: missing field `status` at line 4 column 5".
[[nodiscard]] std::expected<ArrowIndex, CoreError> parse_arrow_index(std::string_view text,
                                                                     const std::filesystem::path& path);

}  // namespace qel
