#pragma once
// One loaded repository: complete, immutable once built, shared by reference counting.
#include <filesystem>
#include <vector>

#include "core/model/records.hpp"

namespace qel {

struct RepoSnapshot {
  std::filesystem::path root;  // canonical folder that holds docs/arrows/index.yaml
  ArrowIndex index;
  std::vector<SpecFile> spec_files;      // path order
  std::vector<DesignDoc> design_docs;    // path order
  std::vector<ArrowDoc> arrow_docs;      // path order
  std::vector<Citation> citations;       // walk order
  std::vector<Decision> decisions;       // path order
};

}  // namespace qel
