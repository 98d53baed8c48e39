/*
 * Checks and completes one section of an INI-like config text without touching a file. Both entry
 * points split the text into lines and run each through parse; check_section lists what is wrong,
 * and complete_section changes just the lines that need it and adds the missing keys. Lines are
 * views into the caller's text, which must outlive them. Names and values compare without regard
 * to ASCII case.
 */
#include "kvn_overlay/log_config_text.hpp"

#include <algorithm>
#include <optional>

namespace kvn::log_setup {

const std::vector<Setting> kPowerSettings = {
    {"LogLevel", "1"},
    {"FilePrinting", "true"},
    {"ConsolePrinting", "false"},
    {"ScreenPrinting", "false"},
    {"Verbose", "true"},
};
const std::vector<Setting> kLogSettings = {{"FileSizeLimit.Int", "-1"}};

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

// The end search cannot fail, because a non-blank character was found first. Text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Folds A to Z by hand, so the result does not depend on the process's locale.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// One line of the text: its content and its line ending ("", "\n" or "\r\n").
struct Line {
  std::string_view content;
  std::string_view ending;
};

// Joining content and ending of the lines gives back the exact text, on which complete_section
// relies. "a\r\nb" yields "a" with "\r\n" and "b" with no ending; a final newline adds no empty
// line.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back({text, {}});
      break;
    }
    const std::size_t end = nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl;
    out.push_back({text.substr(0, end), text.substr(end, nl + 1 - end)});
    text.remove_prefix(nl + 1);
  }
  return out;
}

// What a line is, for the parts of the INI form the game uses.
struct Parsed {
  enum class Kind { Other, Section, Key } kind = Kind::Other;
  std::string_view name;   // section or key name
  std::string_view value;  // Key: the value, trimmed
  std::size_t value_at = 0;  // Key: where the value starts in the line
};

Parsed parse(std::string_view content, bool first) {
  // A byte order mark can stand just before the first line and would hide its section or key. It
  // is skipped for parsing, then added back to value_at, which counts from the start of the whole
  // line.
  if (first && content.starts_with(kBom)) {
    Parsed p = parse(content.substr(kBom.size()), false);
    p.value_at += kBom.size();
    return p;
  }
  const std::string_view t = trim(content);
  if (t.empty() || t.front() == ';' || t.front() == '#') return {};
  if (t.front() == '[') {
    const auto close = t.find(']');
    if (close == std::string_view::npos) return {};
    return {Parsed::Kind::Section, trim(t.substr(1, close - 1)), {}, 0};
  }
  // In "Verbose = x" the sign is at 8 and value_at becomes 10. With nothing after the sign,
  // value_at is the length of the line, so a value can be appended there.
  const auto eq = content.find('=');
  if (eq == std::string_view::npos) return {};
  std::size_t at = eq + 1;
  while (at < content.size() && kBlanks.find(content[at]) != std::string_view::npos) ++at;
  return {Parsed::Kind::Key, trim(content.substr(0, eq)), trim(content.substr(eq + 1)), at};
}

const Setting* find_setting(const std::vector<Setting>& settings, std::string_view key) {
  for (const auto& s : settings) {
    if (iequals(s.key, key)) return &s;
  }
  return nullptr;
}

}  // namespace

// Sections of the same name count as one, and the last value of a repeated key is the one judged.
// A missing section is the sole problem reported, without a list of its keys.
SectionCheck check_section(std::string_view text, std::string_view section, const std::vector<Setting>& settings) {
  SectionCheck check;
  std::vector<std::optional<std::string_view>> values(settings.size());
  bool inside = false;
  bool first = true;
  for (const Line& line : split_lines(text)) {
    const Parsed p = parse(line.content, first);
    first = false;
    if (p.kind == Parsed::Kind::Section) {
      inside = iequals(p.name, section);
      check.section_found = check.section_found || inside;
    } else if (p.kind == Parsed::Kind::Key && inside) {
      for (std::size_t i = 0; i < settings.size(); ++i) {
        if (iequals(settings[i].key, p.name)) values[i] = p.value;
      }
    }
  }
  if (!check.section_found) {
    check.problems.push_back("section missing");
    return check;
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const auto& want = settings[i];
    if (!values[i]) {
      check.problems.push_back(std::string(want.key) + " missing");
    } else if (!iequals(*values[i], want.value)) {
      check.problems.push_back(std::string(want.key) + "=" + std::string(*values[i]) + " (wants " +
                               std::string(want.value) + ")");
    }
  }
  return check;
}

// Returns the text with the settings in place. Wrong values are corrected in every section of that
// name, while missing keys go into the first one, or into a new section at the end. A text that
// already passes comes back unchanged.
std::string complete_section(std::string_view text, std::string_view section, const std::vector<Setting>& settings) {
  if (check_section(text, section, settings).ok()) return std::string(text);
  const auto lines = split_lines(text);
  const std::string_view eol = !lines.empty() && lines.front().ending == "\r\n" ? "\r\n" : "\n";

  // Where the first matching section's settings end, and which keys it lacks.
  std::optional<std::size_t> insert_after;  // index of the line to insert after
  std::vector<bool> seen(settings.size(), false);
  bool inside = false;
  bool first_section_done = false;
  std::vector<std::string> rendered;
  rendered.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const Parsed p = parse(line.content, i == 0);
    std::string content(line.content);
    if (p.kind == Parsed::Kind::Section) {
      // The next header closes the first matching section, even one of the same name; from then on
      // insert_after stays put.
      if (inside) first_section_done = true;
      inside = iequals(p.name, section);
      if (inside && !first_section_done && !insert_after) insert_after = i;
    } else if (p.kind == Parsed::Kind::Key && inside) {
      if (const Setting* s = find_setting(settings, p.name)) {
        // find_setting returns a pointer into settings, so the difference is the index of the
        // setting.
        seen[static_cast<std::size_t>(s - settings.data())] = true;
        if (!iequals(p.value, s->value)) {
          // Keeps everything before the value, such as indentation, spelling and spaces: "verbose
          // = false" becomes "verbose = true". The rest of the line belongs to the value and is
          // replaced.
          content = std::string(line.content.substr(0, p.value_at)) + std::string(s->value);
        }
      }
      // Moves on with each key, known or not, so that added lines follow the last key and come
      // before any blank lines or comments that trail the section.
      if (!first_section_done) insert_after = i;
    }
    rendered.push_back(std::move(content));
  }

  std::string out;
  out.reserve(text.size() + 128);
  std::string added;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!seen[i]) added += std::string(settings[i].key) + "=" + std::string(settings[i].value) + std::string(eol);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += rendered[i];
    if (insert_after && *insert_after == i && !added.empty()) {
      // A last line without an ending needs one before the additions. "[Log]" alone becomes
      // "[Log]", a newline and the key; the final newline is then taken off again, so the text
      // still ends without one.
      out += lines[i].ending.empty() ? std::string(eol) : std::string(lines[i].ending);
      out += added;
      // The line that was last without an ending now ends with the added ones.
      if (lines[i].ending.empty()) out.erase(out.size() - eol.size());
    } else {
      out += lines[i].ending;
    }
  }
  // No section matched. The line before is ended if necessary, and a blank line is put in unless
  // the text already finishes with one.
  if (!insert_after) {
    if (!out.empty() && lines.back().ending.empty()) out += eol;
    if (!out.empty() && !trim(lines.back().content).empty()) out += eol;
    out += "[" + std::string(section) + "]" + std::string(eol) + added;
  }
  return out;
}

}  // namespace kvn::log_setup
