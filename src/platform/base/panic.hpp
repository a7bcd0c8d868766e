#pragma once
// A broken invariant: not an expected failure, so not an error value.
// Where it is caught decides what it ends: the process, a blocking job or a task.
#include <stdexcept>

namespace qel {

class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qel
