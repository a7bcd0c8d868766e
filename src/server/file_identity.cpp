/*
 * Builds the identity of a path: its canonical path on Windows, its device and file number from
 * stat elsewhere. The identity stays empty when the path cannot be looked at or names neither a
 * regular file nor a directory.
 */
#include "server/file_identity.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace qel::server {

FileIdentity::FileIdentity(const std::filesystem::path& path) {
#if defined(_WIN32)
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status))) return;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) key_ = std::move(canonical);
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    key_ = std::pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  }
#endif
}

}  // namespace qel::server
