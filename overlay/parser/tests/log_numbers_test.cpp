// The log's one number reader: digits and an optional sign, and nothing that
// does not fit the type.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "log_numbers.hpp"

namespace {

TEST(LogNumbers, ReadWhatFitsAndNothingElse) {
  using kvn_parser::to_i64;
  using kvn_parser::to_unsigned;
  // Each text goes to all three readers, and nullopt means that the reader must refuse it. The
  // rows sit on both sides of each type's limits: 255 fits eight bits and 256 does not.
  const struct {
    std::string_view text;
    std::optional<std::uint8_t> u8;
    std::optional<std::uint32_t> u32;
    // The only signed reader, so -3 is a number here and refused by the other two. Leading zeros
    // must not count as overflow, while 18446744073709551616 is 2 to the 64th, which would wrap to
    // 0 in unchecked 64-bit arithmetic.
    std::optional<std::int64_t> i64;
  } cases[] = {
      {"0", 0, 0, 0},
      {"+7", 7, 7, 7},
      {"255", 255, 255, 255},
      {"256", std::nullopt, 256, 256},
      {"4294967295", std::nullopt, 4294967295u, 4294967295},
      {"4294967296", std::nullopt, std::nullopt, 4294967296},
      {"0000000000000000000000042", 42, 42, 42},
      {"9223372036854775807", std::nullopt, std::nullopt, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-3", std::nullopt, std::nullopt, -3},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"PLAY", std::nullopt, std::nullopt, std::nullopt},
  };
  // Printing the text with each check names the failing row, since the rows have no names.
  for (const auto& c : cases) {
    EXPECT_EQ(to_unsigned<std::uint8_t>(c.text), c.u8) << c.text;
    EXPECT_EQ(to_unsigned<std::uint32_t>(c.text), c.u32) << c.text;
    EXPECT_EQ(to_i64(c.text), c.i64) << c.text;
  }
}

}  // namespace
