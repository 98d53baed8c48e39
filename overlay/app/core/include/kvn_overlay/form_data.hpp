// Lenient decoding of application/x-www-form-urlencoded text, as a browser
// reads a query: a bad pair never hides the others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvn {

// "+" becomes a space, "%XX" the byte it names; a "%" not followed by two
// hex digits stays as it is.
std::string form_decode(std::string_view text);

// Splits on "&", skips empty pairs, splits each pair at its first "=" (a bare
// key has an empty value) and decodes both sides. Bytes are kept as decoded.
std::vector<std::pair<std::string, std::string>> parse_form_data(std::string_view query);

// The value of the first pair named `key`.
std::optional<std::string> form_value(std::string_view query, std::string_view key);

}  // namespace kvn
