// Any byte string must come back as an index or as one error with a message: never a crash,
// a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/parse/index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = qel::parse_arrow_index(text, "docs/arrows/index.yaml");
  if (!index && index.error().message().empty()) __builtin_trap();
  return 0;
}
