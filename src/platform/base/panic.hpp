#pragma once
// A broken invariant: not an expected failure, so not an error value.
// Where it is caught decides what it ends: the process, a blocking job or a task.
#include <source_location>
#include <stdexcept>
#include <string>

namespace qel {

class Panic : public std::runtime_error {
 public:
  // `where` defaults to the throw site, which the fault report names.
  explicit Panic(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  explicit Panic(const char* message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

}  // namespace qel
