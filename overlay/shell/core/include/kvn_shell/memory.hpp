// In-memory shell for tests: records every request, lets a test set window
// geometry and monitors, and can make any call fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kvn_shell/shell.hpp"

namespace kvn_shell::memory {

// One recorded request: the window label ("" for app-level calls), the
// operation name (the method's name) and its arguments.
struct Request {
  std::string target;
  std::string op;
  Json args;
  bool operator==(const Request&) const = default;
};

struct Emitted {
  std::string event;
  Json payload;
};

class MemoryApp;

class MemoryWindow final : public Window {
 public:
  MemoryWindow(MemoryApp& app, WindowOptions options);

  std::string label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Status set_position(LogicalPosition position) override;
  Status set_physical_position(PhysicalPosition position) override;
  Status set_size(LogicalSize size) override;
  Status set_opacity(double opacity) override;
  Status float_above_fullscreen() override;
  bool is_panel() const override;
  Status order_out() override;

  // Test controls. Logical set_* requests also move these (rounded).
  void set_geometry(PhysicalPosition position, PhysicalSize size);
  void set_scale(double scale);
  void set_visible(bool visible);
  void set_current_monitor(std::optional<Monitor> monitor);
  // Makes the operation named `op` (a method name) fail with `message`.
  void fail(const std::string& op, std::string message = "failed");
  void succeed(const std::string& op);

  const WindowOptions& options() const { return options_; }
  bool focused() const;
  // How many times the query named `op` was asked.
  std::size_t query_count(const std::string& op) const;

 private:
  Status check(const std::string& op, Json args, bool record = true);

  MemoryApp& app_;
  const WindowOptions options_;
  mutable std::mutex mutex_;
  PhysicalPosition position_;
  PhysicalSize size_;
  double scale_ = 1.0;
  bool visible_;
  bool focused_ = false;
  bool panel_ = false;
  std::optional<Monitor> current_monitor_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::size_t> queries_;
};

class MemoryApp final : public App {
 public:
  MemoryApp();

  Status emit(std::string_view event, const Json& payload) override;
  Status emit_kept(std::string_view event, const Json& payload, bool restart) override;
  void exit(int code) override;
  Result<std::filesystem::path> config_dir() override;
  Result<std::filesystem::path> cache_dir() override;
  Result<std::filesystem::path> data_dir() override;
  Status open_url(std::string_view url) override;
  Status open_folder(const std::filesystem::path& folder) override;
  void choose_folder(std::string title, std::optional<std::string> start,
                     std::function<void(std::optional<std::string>)> done) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  void run_on_main(std::function<void()> task) override;
  bool is_main_thread() const override;
  Status register_hotkey(std::string_view accelerator,
                         std::function<void(std::string_view, KeyState)> on_key) override;
  Status create_tray(const TrayIcon& icon, std::function<void(std::string_view)> on_click) override;
  void on_deep_links(std::function<void(std::string_view)> listener) override;

  // --- test controls ---
  // Root under which config/, cache/ and data/ live.
  void set_dirs_root(std::filesystem::path root);
  // Makes the app-level operation `op` fail (e.g. "emit", "config_dir",
  // "create_window", "open_url", "open_folder", "register_hotkey", "create_tray").
  void fail(const std::string& op, std::string message = "failed");
  void succeed(const std::string& op);
  // What the folder chooser answers from now on (nullopt: the player cancels);
  // each choice is recorded as a request "choose_folder" with the start folder.
  void set_folder_choice(std::optional<std::string> folder);
  // Adds a window as if the shell configuration had declared it.
  std::shared_ptr<MemoryWindow> add_window(WindowOptions options);
  std::shared_ptr<MemoryWindow> window(std::string_view label);
  void remove_window(std::string_view label);
  // Monitors reported by every window's available_monitors().
  void set_monitors(std::vector<Monitor> monitors);
  std::vector<Monitor> monitors() const;

  std::vector<Request> requests() const;
  std::vector<Request> requests_of(std::string_view target) const;
  void clear_requests();
  std::vector<Emitted> emitted() const;
  std::vector<Emitted> emitted(std::string_view event) const;
  void clear_emitted();
  // What a reloaded document would be handed again for `event`.
  std::vector<Json> kept(std::string_view event) const;
  // Waits until at least `count` emissions of `event` were recorded.
  bool wait_for_emitted(std::string_view event, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::optional<int> exit_code() const;
  // Runs the tasks queued with run_on_main, on the calling thread.
  std::size_t run_pending();

  void press_hotkey(KeyState state);
  std::optional<std::string> hotkey() const;
  std::optional<TrayIcon> tray() const;
  void click_tray(std::string_view id);
  void open_deep_links(std::string_view report_json);

  // Used by MemoryWindow.
  void record(Request request);
  std::optional<std::string> failure(const std::string& op) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread::id main_thread_;
  std::filesystem::path root_;
  std::map<std::string, std::shared_ptr<MemoryWindow>, std::less<>> windows_;
  std::vector<Monitor> monitors_;
  std::map<std::string, std::string> failures_;
  std::vector<Request> requests_;
  std::vector<Emitted> emitted_;
  std::map<std::string, std::vector<Json>, std::less<>> kept_;
  std::optional<int> exit_code_;
  std::deque<std::function<void()>> pending_;
  std::optional<std::string> hotkey_;
  std::optional<std::string> folder_choice_;
  std::function<void(std::string_view, KeyState)> on_key_;
  std::optional<TrayIcon> tray_;
  std::function<void(std::string_view)> on_tray_;
  std::function<void(std::string_view)> on_deep_links_;
};

}  // namespace kvn_shell::memory
