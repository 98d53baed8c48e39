// Arbitrary bytes as a log.config or client.config: the check and the
// completion must not crash, and what the completion writes must hold their
// promises: the section then checks out, a second pass changes nothing, a
// file that was set up stays byte for byte, and no line of the file is lost.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_overlay/log_config_text.hpp"

namespace {

using kvn::log_setup::Setting;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Same line, or the same key whose value was rewritten.
bool kept(std::string_view before, std::string_view after) {
  if (before == after) return true;
  if (!after.empty() && after.back() == '\r' && before == after.substr(0, after.size() - 1)) return true;
  const auto eq = before.find('=');
  return eq != std::string_view::npos && after.substr(0, eq + 1) == before.substr(0, eq + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string_view kSections[] = {"Power", "Log", "power"};
  const std::string_view section = kSections[data[0] % 3];
  const std::vector<Setting>& settings =
      section == "Log" ? kvn::log_setup::kLogSettings : kvn::log_setup::kPowerSettings;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto check = kvn::log_setup::check_section(text, section, settings);
  const std::string done = kvn::log_setup::complete_section(text, section, settings);
  if (check.ok() && done != text) std::abort();
  if (!check.ok() && check.problems.empty()) std::abort();
  if (!kvn::log_setup::check_section(done, section, settings).ok()) std::abort();
  if (kvn::log_setup::complete_section(done, section, settings) != done) std::abort();

  // Every line of the file is still there, in order.
  const auto before = lines_of(text);
  const auto after = lines_of(done);
  std::size_t j = 0;
  for (const auto line : before) {
    while (j < after.size() && !kept(line, after[j])) ++j;
    if (j == after.size()) std::abort();
    ++j;
  }
  return 0;
}
