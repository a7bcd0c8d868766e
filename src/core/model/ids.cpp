#include "core/model/ids.hpp"

#include <algorithm>

#include "platform/regex/regex.hpp"

namespace qel {
namespace {

QEL_REGEX_STATIC(GIT_SHA_PATTERN, "^[0-9a-f]{7,40}$")
QEL_REGEX_STATIC(SPEC_ID_PATTERN, "^[A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+$")
QEL_REGEX_STATIC(SEGMENT_ID_PATTERN, "^[a-z](?:[a-z0-9-]*[a-z0-9])?$")

}  // namespace

std::expected<SpecId, CoreError> spec_id_new(std::string_view text) {
  // Every citation found in a repository comes through here. The pattern is ASCII, so any other
  // byte fails it, and an all-ASCII text needs no encoding check by the engine.
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii || !SPEC_ID_PATTERN().is_match(text, regex::Utf8::Valid)) {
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
