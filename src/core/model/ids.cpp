#include "core/model/ids.hpp"

#include <algorithm>

#include "platform/regex/regex.hpp"

namespace qel {
namespace {

QEL_REGEX_STATIC(GIT_SHA_PATTERN, "^[0-9a-f]{7,40}$")
QEL_REGEX_STATIC(SEGMENT_ID_PATTERN, "^[a-z](?:[a-z0-9-]*[a-z0-9])?$")

bool is_id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_spec_id_shaped(std::string_view text) noexcept {
  // Read by hand rather than by the engine: a backtracking engine keeps state for every repeat of
  // the hyphen group, so an id of a few thousand groups would outgrow its stack, and ids have no
  // length limit.
  if (text.empty() || text[0] < 'A' || text[0] > 'Z') return false;
  std::size_t i = 1;
  while (i < text.size() && is_id_char(text[i])) ++i;
  bool grouped = false;
  while (i < text.size()) {
    if (text[i] != '-' || i + 1 == text.size() || !is_id_char(text[i + 1])) return false;
    i += 2;
    while (i < text.size() && is_id_char(text[i])) ++i;
    grouped = true;
  }
  return grouped;
}

std::expected<SpecId, CoreError> spec_id_new(std::string_view text) {
  if (!is_spec_id_shaped(text)) {
    return std::unexpected(CoreError{CoreError::InvalidSpecId{
        std::string(text), "expected pattern ^[A-Z][A-Z0-9]*(-[A-Z0-9]+)+$"}});
  }
  if (std::ranges::none_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(
        CoreError{CoreError::InvalidSpecId{std::string(text), "must contain at least one digit"}});
  }
  return SpecIdTag::make(text);
}

std::expected<GitSha, CoreError> git_sha_new(std::string_view text) {
  if (!GIT_SHA_PATTERN().is_match(text)) {
    return std::unexpected(CoreError{CoreError::InvalidGitSha{
        std::string(text), "expected 7..=40 lowercase hexadecimal characters"}});
  }
  return GitShaTag::make(text);
}

std::expected<SegmentId, CoreError> segment_id_new(std::string_view text) {
  if (!SEGMENT_ID_PATTERN().is_match(text)) {
    return std::unexpected(CoreError{CoreError::InvalidSegmentId{
        std::string(text), "expected kebab-case: ^[a-z]([a-z0-9-]*[a-z0-9])?$"}});
  }
  return SegmentIdTag::make(text);
}

}  // namespace qel
