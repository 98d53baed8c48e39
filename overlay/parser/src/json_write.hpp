// Writing JSON by hand for the parser's own records (events, game records):
// no allocation beyond the output, and the exact text the golden files hold.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kvn_parser::json {

// A JSON string: quotes and backslashes escaped, control characters as their
// short escape or \u00XX; other bytes as they are.
inline void put_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

template <class T>
void put_number(std::string& out, T value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

inline void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// A number, or null.
template <class T>
void put_optional(std::string& out, const std::optional<T>& value) {
  if (value) {
    put_number(out, *value);
  } else {
    out += "null";
  }
}

// A string, or null.
template <class T>
void put_optional_string(std::string& out, const std::optional<T>& value) {
  if (value) {
    put_string(out, *value);
  } else {
    out += "null";
  }
}

inline void put_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    put_string(out, items[i]);
  }
  out += ']';
}

// The name of an object's member after its first: `,"name":`.
inline void key(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// A value written by its type: a bool, a number, a list of strings, a string,
// or an optional one of those (null when empty).
template <class T>
void put_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    put_bool(out, value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    put_number(out, value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    put_list(out, value);
  } else if constexpr (is_optional<T>) {
    if (value) {
      put_value(out, *value);
    } else {
      out += "null";
    }
  } else {
    put_string(out, value);
  }
}

// A member after an object's first, `,"name":value`, and its first, without
// the comma.
template <class T>
void field(std::string& out, std::string_view name, const T& value) {
  key(out, name);
  put_value(out, value);
}
template <class T>
void first_field(std::string& out, std::string_view name, const T& value) {
  out += '"';
  out += name;
  out += "\":";
  put_value(out, value);
}

}  // namespace kvn_parser::json
