#pragma once
// The editor's open documents, keyed by the normalised text of their URI.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/file_identity.hpp"

namespace qel::server {

// One open document as the editor last reported it; replaced whole, never edited.
struct OpenDocument {
  std::shared_ptr<const std::string> uri;  // the normalised URL text, equal to the map's key
  std::shared_ptr<const std::string> text;
  std::int32_t version;
};

// Any thread may use it; a lock is held only inside one operation, never across a wait,
// and readers keep the record they obtained whatever happens to the map afterwards.
class DocumentStore {
 public:
  // Stores or replaces the document under `uri`; an existing key object stays.
  std::shared_ptr<const OpenDocument> upsert(std::string uri, std::string text, std::int32_t version);
  [[nodiscard]] std::shared_ptr<const OpenDocument> get(std::string_view uri) const;
  // Removes and returns the document, or null when it was not open.
  std::shared_ptr<const OpenDocument> remove(std::string_view uri);
  // Every open document, in the map's own order.
  [[nodiscard]] std::vector<std::shared_ptr<const OpenDocument>> list() const;

  class FileLookup;
  // Looks documents up by the file they name (see FileLookup).
  [[nodiscard]] FileLookup by_file() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const OpenDocument>, Hash, std::equal_to<>> map_;
};

// Finds the open document of a file when it may be open under a URI other than the one we form
// from its path. Editors spell file URLs their own way (escapes in lower case, more characters
// escaped) and name a file by the path they opened it under, while the repository's paths run
// through the canonical root (a linked folder, /tmp on some systems).
//
// Made for one stretch of work that does not wait, such as one rename: the path and file of each
// open document are worked out once, on the first lookup that misses by URI, and are not looked at
// again. The store must outlive it.
class DocumentStore::FileLookup {
 public:
  explicit FileLookup(const DocumentStore& store) : store_(&store) {}

  // The open document of the file at `path`, whose URI we form as `url`: the one stored under
  // `url`, else one whose URI names `path`, else one whose URI names the same file (through a
  // linked folder, a link or a hard link). Null when none is open.
  [[nodiscard]] std::shared_ptr<const OpenDocument> find_by_file(const std::filesystem::path& path,
                                                                 std::string_view url);

 private:
  struct Named {
    std::filesystem::path path;
    FileIdentity file;
    std::shared_ptr<const OpenDocument> doc;
  };
  const DocumentStore* store_;
  std::optional<std::vector<Named>> named_;  // the open documents whose URI names a file path
};

}  // namespace qel::server
