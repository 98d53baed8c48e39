/*
 * Imitates a desktop in memory: requests are logged, window geometry and callbacks are plain
 * fields, and a test drives both sides. A window operation first goes through check, which logs or
 * counts it and looks for an injected failure, and only then reads or changes state. App calls
 * look up failures by operation name in the same way. The window and the app each guard their
 * fields with their own non-recursive mutex, so helpers that lock are called before the caller
 * takes that lock. Callbacks are copied or moved out and run with the lock released, so they may
 * call back into the app.
 */
#include "kvn_shell/memory.hpp"

#include <cmath>

namespace kvn_shell::memory {

namespace {
// Rounds halves away from zero and clamps to the target range, since casting an out-of-range
// double to an integer is undefined. -2.5 gives -3 and 3e9 gives INT32_MAX. The negated comparison
// also catches NaN, which becomes INT32_MIN.
std::int32_t round_i32(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}
// Same scheme for sizes: negative values and NaN fail the comparison and become 0, so -5 gives 0,
// while 5e9 gives UINT32_MAX.
std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(r);
}
}  // namespace

// ---------------------------------------------------------------- window

MemoryWindow::MemoryWindow(MemoryApp& app, WindowOptions options)
    : app_(app), options_(std::move(options)), visible_(options_.visible) {
  // Without a requested position the origin stays at 0,0. Logical values are taken over unscaled
  // here because a new window starts with a scale of 1.0.
  if (options_.position) {
    position_ = {round_i32(options_.position->x), round_i32(options_.position->y)};
  }
  size_ = {round_u32(options_.inner_size.width), round_u32(options_.inner_size.height)};
}

// Common entry of the window operations. The request is logged before the failure lookup, so a
// call that is made to fail still shows up in the log. An injected failure stays in force until
// succeed removes it.
Status MemoryWindow::check(const std::string& op, Json args, bool record) {
  // Must come before the window's lock is taken: record locks the app's mutex, and this order
  // avoids holding both at once.
  if (record) app_.record({options_.label, op, std::move(args)});
  std::lock_guard lock(mutex_);
  // Queries pass record = false and are only counted, which keeps the request log free of reads.
  if (!record) ++queries_[op];
  if (auto it = failures_.find(op); it != failures_.end()) return Error{it->second};
  return ok_status();
}

Status MemoryWindow::show() {
  if (auto e = check("show", nullptr)) return e;
  std::lock_guard lock(mutex_);
  visible_ = true;
  return ok_status();
}
Status MemoryWindow::hide() {
  if (auto e = check("hide", nullptr)) return e;
  std::lock_guard lock(mutex_);
  visible_ = false;
  // A hidden window cannot keep the focus; showing it again does not bring the focus back.
  focused_ = false;
  return ok_status();
}
Status MemoryWindow::set_focus() {
  if (auto e = check("set_focus", nullptr)) return e;
  std::lock_guard lock(mutex_);
  focused_ = true;
  return ok_status();
}
Result<bool> MemoryWindow::is_visible() {
  // Unwraps the Status so that its Error converts to the failed form of Result; the other queries
  // do the same.
  if (auto e = check("is_visible", nullptr, false)) return *e;
  std::lock_guard lock(mutex_);
  return visible_;
}
Result<PhysicalPosition> MemoryWindow::outer_position() {
  if (auto e = check("outer_position", nullptr, false)) return *e;
  std::lock_guard lock(mutex_);
  return position_;
}
Result<PhysicalSize> MemoryWindow::outer_size() {
  if (auto e = check("outer_size", nullptr, false)) return *e;
  std::lock_guard lock(mutex_);
  return size_;
}
Result<double> MemoryWindow::scale_factor() {
  if (auto e = check("scale_factor", nullptr, false)) return *e;
  std::lock_guard lock(mutex_);
  return scale_;
}
Result<std::optional<Monitor>> MemoryWindow::current_monitor() {
  if (auto e = check("current_monitor", nullptr, false)) return *e;
  std::lock_guard lock(mutex_);
  return current_monitor_;
}
Result<std::vector<Monitor>> MemoryWindow::available_monitors() {
  if (auto e = check("available_monitors", nullptr, false)) return *e;
  // The monitor list belongs to the app and is shared by its windows, whereas the current monitor
  // is set for each window separately.
  return app_.monitors();
}
Status MemoryWindow::set_position(LogicalPosition p) {
  // The braces build a two-element JSON array, so the log holds the logical values as asked for,
  // before scaling.
  if (auto e = check("set_position", {p.x, p.y})) return e;
  std::lock_guard lock(mutex_);
  // Logical points become pixels with the scale in force now: x = 100.5 at scale 1.5 is 150.75 and
  // is stored as 151. A later set_scale leaves the stored pixels as they are.
  position_ = {round_i32(p.x * scale_), round_i32(p.y * scale_)};
  return ok_status();
}
Status MemoryWindow::set_physical_position(PhysicalPosition p) {
  if (auto e = check("set_physical_position", {p.x, p.y})) return e;
  std::lock_guard lock(mutex_);
  position_ = p;
  return ok_status();
}
Status MemoryWindow::set_size(LogicalSize s) {
  if (auto e = check("set_size", {s.width, s.height})) return e;
  std::lock_guard lock(mutex_);
  size_ = {round_u32(s.width * scale_), round_u32(s.height * scale_)};
  return ok_status();
}
Status MemoryWindow::set_opacity(double opacity) {
  // The opacity is kept only as the argument of the logged request; there is no field to read it
  // back from.
  return check("set_opacity", opacity);
}
Status MemoryWindow::float_above_fullscreen() {
  if (auto e = check("float_above_fullscreen", nullptr)) return e;
  std::lock_guard lock(mutex_);
  panel_ = true;
  return ok_status();
}
bool MemoryWindow::is_panel() const {
  std::lock_guard lock(mutex_);
  return panel_;
}
Status MemoryWindow::order_out() {
  if (auto e = check("order_out", nullptr)) return e;
  std::lock_guard lock(mutex_);
  visible_ = false;
  focused_ = false;
  return ok_status();
}

void MemoryWindow::set_geometry(PhysicalPosition position, PhysicalSize size) {
  std::lock_guard lock(mutex_);
  position_ = position;
  size_ = size;
}
void MemoryWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}
// Changes the flag directly, with no logged request, no failure lookup and no effect on the focus.
void MemoryWindow::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}
void MemoryWindow::set_current_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  current_monitor_ = std::move(monitor);
}
void MemoryWindow::fail(const std::string& op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(message);
}
void MemoryWindow::succeed(const std::string& op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}
std::size_t MemoryWindow::query_count(const std::string& op) const {
  std::lock_guard lock(mutex_);
  auto it = queries_.find(op);
  // A name that was not queried gives 0, as do requests such as "show", which go to the log
  // instead.
  return it == queries_.end() ? 0 : it->second;
}
bool MemoryWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

// ---------------------------------------------------------------- app

MemoryApp::MemoryApp() : main_thread_(std::this_thread::get_id()) {}

void MemoryApp::record(Request request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// Returns a copy of the text and releases the lock, so callers can lock the mutex again
// afterwards.
std::optional<std::string> MemoryApp::failure(const std::string& op) const {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find(op); it != failures_.end()) return it->second;
  return std::nullopt;
}

// An emission made to fail is not stored. Successful ones go to the emitted list, not to the
// request log.
Status MemoryApp::emit(std::string_view event, const Json& payload) {
  if (auto f = failure("emit")) return Error{*f};
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload});
  }
  // Wakes wait_for_emitted after the lock is released, so the waiter can take it at once.
  changed_.notify_all();
  return ok_status();
}

// Looks up the failure name "emit", so one injected failure stops both kinds of emission.
Status MemoryApp::emit_kept(std::string_view event, const Json& payload, bool restart) {
  if (auto f = failure("emit")) return Error{*f};
  {
    std::lock_guard lock(mutex_);
    auto& kept = kept_[std::string(event)];
    // Only the kept list starts anew; the emitted list retains everything. Sending A with restart,
    // B, then C with restart leaves just C kept but three emissions recorded.
    if (restart) kept.clear();
    kept.push_back(payload);
    emitted_.push_back({std::string(event), payload});
  }
  changed_.notify_all();
  return ok_status();
}

std::vector<Json> MemoryApp::kept(std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(event);
  return it == kept_.end() ? std::vector<Json>{} : it->second;
}

void MemoryApp::exit(int code) {
  // Logged before locking, because record takes the same mutex. The process goes on running; the
  // code is merely stored for exit_code.
  record({"", "exit", code});
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

Result<std::filesystem::path> MemoryApp::config_dir() {
  if (auto f = failure("config_dir")) return Error{*f};
  std::lock_guard lock(mutex_);
  // Until set_dirs_root is called the root is empty, and the three directory queries fail this
  // way. The returned path is only composed, not created on disk.
  if (root_.empty()) return Error{"no home directory"};
  return root_ / "config";
}
Result<std::filesystem::path> MemoryApp::cache_dir() {
  if (auto f = failure("cache_dir")) return Error{*f};
  std::lock_guard lock(mutex_);
  if (root_.empty()) return Error{"no home directory"};
  return root_ / "cache";
}
Result<std::filesystem::path> MemoryApp::data_dir() {
  if (auto f = failure("data_dir")) return Error{*f};
  std::lock_guard lock(mutex_);
  if (root_.empty()) return Error{"no home directory"};
  return root_ / "data";
}

Status MemoryApp::open_url(std::string_view url) {
  record({"", "open_url", std::string(url)});
  if (auto f = failure("open_url")) return Error{*f};
  return ok_status();
}

Status MemoryApp::open_folder(const std::filesystem::path& folder) {
  record({"", "open_folder", folder.string()});
  if (auto f = failure("open_folder")) return Error{*f};
  return ok_status();
}

void MemoryApp::choose_folder(std::string, std::optional<std::string> start,
                              std::function<void(std::optional<std::string>)> done) {
  record({"", "choose_folder", start ? Json(*start) : Json(nullptr)});
  std::optional<std::string> choice;
  {
    std::lock_guard lock(mutex_);
    choice = folder_choice_;
  }
  // Runs on the calling thread before choose_folder returns, with the lock released so that it may
  // use the app.
  done(std::move(choice));
}

void MemoryApp::set_folder_choice(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  folder_choice_ = std::move(folder);
}

std::shared_ptr<Window> MemoryApp::get_window(std::string_view label) { return window(label); }

Result<std::shared_ptr<Window>> MemoryApp::create_window(const WindowOptions& options) {
  record({"", "create_window", options.label});
  if (auto f = failure("create_window")) return Error{*f};
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the insertion, so two threads cannot both create the same
  // label.
  if (windows_.count(options.label)) return Error{"a window with label `" + options.label + "` already exists"};
  // The window keeps a plain reference to this app, so the app must outlive every use of the
  // window, even through a shared pointer held elsewhere.
  auto w = std::make_shared<MemoryWindow>(*this, options);
  windows_.emplace(options.label, w);
  return std::shared_ptr<Window>(w);
}

void MemoryApp::run_on_main(std::function<void()> task) {
  // The task only waits in the queue; nothing runs until a test calls run_pending.
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(task));
}

// The main thread is the one that constructed the app.
bool MemoryApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status MemoryApp::register_hotkey(std::string_view accelerator,
                                  std::function<void(std::string_view, KeyState)> on_key) {
  record({"", "register_hotkey", std::string(accelerator)});
  if (auto f = failure("register_hotkey")) return Error{*f};
  std::lock_guard lock(mutex_);
  // There is a single slot: a later successful registration replaces the accelerator and its
  // callback. The text is stored without being parsed.
  hotkey_ = std::string(accelerator);
  on_key_ = std::move(on_key);
  return ok_status();
}

Status MemoryApp::create_tray(const TrayIcon& icon, std::function<void(std::string_view)> on_click) {
  // The log gets only the icon's id; the full menu is available through tray.
  record({"", "create_tray", icon.id});
  if (auto f = failure("create_tray")) return Error{*f};
  std::lock_guard lock(mutex_);
  tray_ = icon;
  on_tray_ = std::move(on_click);
  return ok_status();
}

void MemoryApp::on_deep_links(std::function<void(std::string_view)> listener) {
  record({"", "on_deep_links", nullptr});
  std::lock_guard lock(mutex_);
  on_deep_links_ = std::move(listener);
}

void MemoryApp::set_dirs_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  root_ = std::move(root);
}
void MemoryApp::fail(const std::string& op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(message);
}
void MemoryApp::succeed(const std::string& op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}
std::shared_ptr<MemoryWindow> MemoryApp::add_window(WindowOptions options) {
  auto w = std::make_shared<MemoryWindow>(*this, options);
  std::lock_guard lock(mutex_);
  // Replaces a window already stored under this label, unlike create_window, and neither logs a
  // request nor looks up a failure.
  windows_[options.label] = w;
  return w;
}
std::shared_ptr<MemoryWindow> MemoryApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}
void MemoryApp::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Drops the app's own reference; a caller still holding the window keeps it alive.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}
void MemoryApp::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}
std::vector<Monitor> MemoryApp::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}
std::vector<Request> MemoryApp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
std::vector<Request> MemoryApp::requests_of(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (r.target == target) out.push_back(r);
  return out;
}
void MemoryApp::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}
std::vector<Emitted> MemoryApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}
std::vector<Emitted> MemoryApp::emitted(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Emitted> out;
  for (const auto& e : emitted_)
    if (e.event == event) out.push_back(e);
  return out;
}
void MemoryApp::clear_emitted() {
  std::lock_guard lock(mutex_);
  // The payloads kept for reloads are not touched.
  emitted_.clear();
}
bool MemoryApp::wait_for_emitted(std::string_view event, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Recounts the whole list at each wake-up, so emissions made before the call count too and a
  // count of 0 succeeds at once. Returns false if the timeout passes first.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : emitted_) n += e.event == event;
    return n >= count;
  });
}
std::optional<int> MemoryApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
// Drains the queue in order and returns how many tasks ran.
std::size_t MemoryApp::run_pending() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return n;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    // Run unlocked, so a task may queue another one, which this same loop then runs: one task that
    // queues one more gives 2. A task that keeps queuing itself would keep the loop from ending.
    task();
    ++n;
  }
}

void MemoryApp::press_hotkey(KeyState state) {
  std::function<void(std::string_view, KeyState)> cb;
  std::string accel;
  {
    std::lock_guard lock(mutex_);
    cb = on_key_;
    accel = hotkey_.value_or("");
  }
  // The accelerator is passed as a view of a local string, valid only during the callback. With
  // nothing registered the press does nothing.
  if (cb) cb(accel, state);
}
std::optional<std::string> MemoryApp::hotkey() const {
  std::lock_guard lock(mutex_);
  return hotkey_;
}
std::optional<TrayIcon> MemoryApp::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}
void MemoryApp::click_tray(std::string_view id) {
  std::function<void(std::string_view)> cb;
  {
    std::lock_guard lock(mutex_);
    cb = on_tray_;
  }
  // The id is passed on without being looked up in the menu, so disabled or unknown items reach
  // the callback as well.
  if (cb) cb(id);
}
void MemoryApp::open_deep_links(std::string_view report_json) {
  std::function<void(std::string_view)> cb;
  {
    std::lock_guard lock(mutex_);
    cb = on_deep_links_;
  }
  // The text is forwarded as given, without parsing; without a listener it is dropped, not saved
  // for a later one.
  if (cb) cb(report_json);
}

}  // namespace kvn_shell::memory
