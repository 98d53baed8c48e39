/*
 * Exercises decode_bridge_message, which turns JSON text into one of several message types held in
 * a variant. Bad input comes back as a BadMessage with a fixed error text rather than as an
 * exception, so the tests compare that text or the type held. They go from malformed messages
 * through valid ones to stored inputs and deep nesting.
 */
#include "kvn_shell_gtk/bridge_decode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace kvn_shell_gtk;

// Gives an empty string for any good message. The expected errors are never empty, so a bad
// message that is wrongly accepted fails the comparison; elsewhere the text explains an unexpected
// refusal.
std::string error_of(const BridgeMessage& m) {
  auto* bad = std::get_if<BadMessage>(&m);
  return bad ? bad->error : "";
}

TEST(BridgeMessage, MalformedMessagesAreAnsweredWithAnError) {
  // The texts tell the stages apart. A missing or wrongly typed op is a "bad message", while a
  // string op such as setPosition is "not allowed". 1e300 is a valid number but out of range, so
  // it is an "invalid size"; 1e999 does not fit a double, so the whole message is bad.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "bad message"},
      {"not json", "bad message"},
      {"{\"k\":\"invoke\",", "bad message"},
      {"null", "bad message"},
      {"[]", "bad message"},
      {"\"invoke\"", "bad message"},
      {"{}", "bad message"},
      {"{\"k\":7}", "bad message"},
      {"{\"k\":null}", "bad message"},
      {"{\"k\":\"nope\"}", "bad message"},
      {"{\"k\":\"invoke\"}", "bad message"},
      {"{\"k\":\"invoke\",\"cmd\":42}", "bad message"},
      {"{\"k\":\"invoke\",\"cmd\":null}", "bad message"},
      {"{\"k\":\"invoke\",\"cmd\":[\"get_settings\"]}", "bad message"},
      {"{\"k\":\"invoke\",\"cmd\":\"get_settings\",\"args\":[1]}", "command arguments must be an object"},
      {"{\"k\":\"invoke\",\"cmd\":\"get_settings\",\"args\":\"x\"}", "command arguments must be an object"},
      {"{\"k\":\"invoke\",\"cmd\":\"get_settings\",\"args\":null}", "command arguments must be an object"},
      {"{\"k\":\"win\"}", "bad message"},
      {"{\"k\":\"win\",\"op\":1}", "bad message"},
      {"{\"k\":\"win\",\"op\":\"setPosition\",\"x\":1}", "not allowed"},
      // setSize({}) and setSize({width: NaN}): the bridge sends null for NaN.
      {"{\"k\":\"win\",\"op\":\"setSize\"}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":null,\"height\":null}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":null,\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":\"300\",\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":true,\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":{},\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":0,\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":-5,\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":300,\"height\":1e300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":32768,\"height\":300}", "invalid size"},
      {"{\"k\":\"win\",\"op\":\"setSize\",\"width\":1e999,\"height\":300}", "bad message"},
  };
  for (const auto& c : cases) {
    BridgeMessage m = decode_bridge_message(c.text);
    EXPECT_EQ(error_of(m), c.error) << c.text;
  }
}

TEST(BridgeMessage, WellFormedMessagesDecodeByType) {
  auto m = decode_bridge_message(R"({"k":"invoke","cmd":"set_overlay_token","args":{"token":"a"}})");
  ASSERT_TRUE(std::holds_alternative<InvokeMessage>(m)) << error_of(m);
  EXPECT_EQ(std::get<InvokeMessage>(m).cmd, "set_overlay_token");
  // dump writes compact JSON, so the arguments can be compared as exact text.
  EXPECT_EQ(std::get<InvokeMessage>(m).args.dump(), R"({"token":"a"})");

  m = decode_bridge_message(R"({"k":"invoke","cmd":"get_settings"})");
  ASSERT_TRUE(std::holds_alternative<InvokeMessage>(m));
  // Leaving args out must still yield an object, although an explicit null is refused in the table
  // above.
  EXPECT_TRUE(std::get<InvokeMessage>(m).args.is_object());

  // Unknown fields are ignored and do not spoil a message.
  EXPECT_TRUE(std::holds_alternative<ReadyMessage>(decode_bridge_message(R"({"k":"ready","extra":[1]})")));

  struct Win {
    const char* text;
    WinOp op;
  } ops[] = {
      {R"({"k":"win","op":"scaleFactor"})", WinOp::ScaleFactor},
      {R"({"k":"win","op":"innerSize"})", WinOp::InnerSize},
      {R"({"k":"win","op":"startDragging"})", WinOp::StartDragging},
      {R"({"k":"win","op":"startResizeDragging"})", WinOp::StartResizeDragging},
  };
  for (const auto& c : ops) {
    auto w = decode_bridge_message(c.text);
    // Asserted before the std::get below, which would throw on any other alternative.
    ASSERT_TRUE(std::holds_alternative<WinMessage>(w)) << c.text;
    EXPECT_EQ(std::get<WinMessage>(w).op, c.op) << c.text;
  }

  // 32767 is the last whole size accepted, as 32768 is refused above. A fraction is kept, not
  // rounded, and 300.5 is exact in a double, so plain equality works.
  m = decode_bridge_message(R"({"k":"win","op":"setSize","width":300.5,"height":32767})");
  ASSERT_TRUE(std::holds_alternative<WinMessage>(m)) << error_of(m);
  EXPECT_EQ(std::get<WinMessage>(m).width, 300.5);
  EXPECT_EQ(std::get<WinMessage>(m).height, 32767);
}

// Inputs the fuzzer found or that once broke the decoder: none may throw.
TEST(BridgeMessage, FuzzFindingsDecodeWithoutThrowing) {
  // The macro must expand to a string naming the folder with the stored inputs.
  const std::string dir = KVN_BRIDGE_FUZZ_CASES;
  for (const char* name : {"deep-nesting.json", "invalid-utf8.json"}) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    // Stops the test if a file cannot be opened; otherwise it would decode empty text and pass
    // without testing anything.
    ASSERT_TRUE(f) << name;
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW((void)decode_bridge_message(text)) << name;
  }
  // Puts depth arrays inside the arguments, so the total is depth + 2 levels: nested(2) ends in
  // "args":{"a":[[]]}} and has four.
  auto nested = [](int depth) {
    return std::string(R"({"k":"invoke","cmd":"x","args":{"a":)") + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  // Two levels are the message and its arguments.
  EXPECT_TRUE(std::holds_alternative<InvokeMessage>(decode_bridge_message(nested(kMaxNesting - 2))));
  // One array more makes kMaxNesting + 1 levels, the first count over the limit.
  EXPECT_EQ(error_of(decode_bridge_message(nested(kMaxNesting - 1))), "message nested too deeply");
  EXPECT_EQ(error_of(decode_bridge_message(nested(20000))), "message nested too deeply");
  // Brackets inside strings do not count.
  auto quoted = std::string(R"({"k":"invoke","cmd":"x","args":{"a":")") + std::string(500, '[') + R"(\"["}})";
  // The string also holds an escaped quote followed by a bracket. A scan that took that quote for
  // the end of the string would count the bracket after it.
  EXPECT_TRUE(std::holds_alternative<InvokeMessage>(decode_bridge_message(quoted))) << error_of(decode_bridge_message(quoted));
}

}  // namespace
