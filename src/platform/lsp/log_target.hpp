#pragma once
#include <string_view>

namespace qel::lsp {

// Target of the protocol layer's own log events.
inline constexpr std::string_view LOG_TARGET = "qel_lsp::lsp";

}  // namespace qel::lsp
