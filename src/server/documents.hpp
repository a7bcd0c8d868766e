#pragma once
// The editor's open documents, keyed by the normalised text of their URI.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const OpenDocument>, Hash, std::equal_to<>> map_;
};

}  // namespace qel::server
