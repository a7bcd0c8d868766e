/*
 * Keeps the open documents in one map behind a mutex. Each operation holds the lock only for its
 * own work and hands out shared pointers, so a reader's record outlives any later replacement or
 * removal. FileLookup builds on get and list: it tries the exact URI first. Only after a miss, and
 * once per lookup object, does it turn every open URI into a path and a file identity, then match
 * by path and then by file.
 */
#include "server/documents.hpp"

#include <utility>

#include "platform/url/url.hpp"

namespace qel::server {

std::shared_ptr<const OpenDocument> DocumentStore::upsert(std::string uri, std::string text,
                                                          std::int32_t version) {
  auto shared_uri = std::make_shared<const std::string>(std::move(uri));
  auto doc = std::make_shared<const OpenDocument>(
      OpenDocument{shared_uri, std::make_shared<const std::string>(std::move(text)), version});
  std::shared_ptr<const OpenDocument> previous;  // released after the lock
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing key string in place and only the value is swapped. previous is
  // declared before the lock guard, so the old document is destroyed after the mutex is released.
  auto [it, inserted] = map_.try_emplace(*shared_uri, doc);
  if (!inserted) {
    previous = std::move(it->second);
    it->second = doc;
  }
  return doc;
}

std::shared_ptr<const OpenDocument> DocumentStore::get(std::string_view uri) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(uri);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<const OpenDocument> DocumentStore::remove(std::string_view uri) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(uri);
  if (it == map_.end()) return nullptr;
  auto doc = std::move(it->second);
  map_.erase(it);
  return doc;
}

std::vector<std::shared_ptr<const OpenDocument>> DocumentStore::list() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<const OpenDocument>> out;
  out.reserve(map_.size());
  for (const auto& [key, doc] : map_) out.push_back(doc);
  return out;
}

DocumentStore::FileLookup DocumentStore::by_file() const { return FileLookup(*this); }

std::shared_ptr<const OpenDocument> DocumentStore::FileLookup::find_by_file(const std::filesystem::path& path,
                                                                            std::string_view url) {
  // A hit under the exact URI avoids the scan over all open documents.
  if (auto doc = store_->get(url)) return doc;
  // The scan runs once per FileLookup and later lookups reuse named_, so documents opened after it
  // are not seen.
  if (!named_) {
    named_.emplace();
    for (auto& doc : store_->list()) {
      auto parsed = url::parse(*doc->uri);
      // URIs that do not parse, or name no file path, are left out of named_.
      if (!parsed) continue;
      if (auto named = url::to_file_path(*parsed)) {
        FileIdentity file(*named);
        named_->push_back(Named{std::move(*named), std::move(file), std::move(doc)});
      }
    }
  }
  if (named_->empty()) return nullptr;
  // Paths are first compared as text, which touches no disk. Only when that fails is `path` looked
  // at once, and its identity compared with those taken at scan time. An unknown identity equals
  // nothing.
  for (const auto& open : *named_) {
    if (open.path == path) return open.doc;
  }
  const FileIdentity file(path);
  for (const auto& open : *named_) {
    if (open.file == file) return open.doc;
  }
  return nullptr;
}

}  // namespace qel::server
