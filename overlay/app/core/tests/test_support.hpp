#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <kvn_shell/memory.hpp>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/game_state.hpp"
#include "kvn_overlay/settings.hpp"

namespace kvn::test {

using kvn_shell::Json;
using kvn_shell::memory::MemoryApp;
using kvn_shell::memory::MemoryWindow;

// A fresh temporary directory, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view text);
// What `run` printed to the stream it was given, and what it returned.
std::pair<int, std::string> printed(const std::function<int(std::FILE*)>& run);

// A MemoryApp with directories under a temp dir, a window "main" and the
// managed state that the setup step registers (no saver thread unless asked).
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Registers SharedSettings (loaded from disk), FramePersist, GameState, ActiveComp.
  void register_state(bool with_saver = false, std::chrono::milliseconds settle = settings::kSettleTime);

  // Calls a command and waits for its answer (async ones included).
  kvn_shell::Reply call(const std::string& command, Json args = Json::object(), const std::string& window = "main");
  // The command must not be one of ours.
  bool handled(const std::string& command);

  std::filesystem::path settings_file() const { return dir.path() / "config" / "settings.json"; }

  TempDir dir;
  std::shared_ptr<MemoryApp> app;
  std::shared_ptr<MemoryWindow> main;
};

}  // namespace kvn::test
