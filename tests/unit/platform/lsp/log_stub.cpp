// Stands in for the process log until its implementation is linked: same line shape without the
// timestamp, written to standard error, every level enabled.
#include <cstdio>
#include <string>

#include "platform/log/log.hpp"

namespace qel::log {

Field text(std::string_view name, std::string_view value) {
  return {name, "\"" + std::string(value) + "\""};
}
Field display(std::string_view name, std::string_view value) { return {name, std::string(value)}; }
Field number(std::string_view name, long long value) { return {name, std::to_string(value)}; }
void install(const Config&) {}
Config config_from_environment() { return {}; }
bool enabled(Level, std::string_view) noexcept { return true; }

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  static constexpr const char* LEVELS[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  std::string line = "0000-00-00T00:00:00.000000Z ";
  line += LEVELS[static_cast<int>(level)];
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qel::log
