/*
 * Stores finished games and answers questions about them on two task queues, one for writes and
 * one for reads, so that callers do not wait for the database. Each queue has its own store
 * connection, and the connection, log position and unsaved games are touched only from their
 * queue's thread, without a lock. `mutex_` guards what both sides and outside callers share: the
 * notice, the opening error and the import state. Result callbacks run on a queue's thread, not on
 * the caller's.
 */
#include "kvn_overlay/history.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <map>

#include <kvn_parser/parser.hpp>
#include <kvn_parser/watch.hpp>

#include "kvn_overlay/game_state.hpp"

namespace kvn {

namespace fs = std::filesystem;
using kvn_shell::Json;

// The thread holds its own reference to the shared state, so the state survives when the
// destructor has to detach the thread.
TaskQueue::TaskQueue() : thread_(&TaskQueue::loop, shared_) {}

// When a task releases the last owner, this runs on the queue's own thread, which cannot join
// itself. The waiting tasks are then dropped and the loop ends once the current task returns.
TaskQueue::~TaskQueue() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
      shared_->tasks.clear();
    }
    thread_.detach();
    return;
  }
  stop();
}

// Tasks already queued still run before the join returns. A second call finds nothing to join and
// does no harm.
void TaskQueue::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    // After a stop the task is dropped silently, so a callback it carries is never called.
    if (shared_->stopping) return;
    shared_->tasks.push_back(std::move(task));
  }
  shared_->wake.notify_one();
}

void TaskQueue::loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
      // Empty here means stopping; with tasks left the loop goes on until they are done.
      if (shared->tasks.empty()) return;
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A failed task must not stop the history; its caller hears of it.
    }
  }
}

History::History(fs::path db_file, fs::path logs_dir, Emit emit)
    : db_file_(std::move(db_file)), logs_dir_(std::move(logs_dir)), emit_(std::move(emit)) {}

History::~History() = default;

// Writes finish first, then reads. A reopening that a late query posts to the stopped write queue
// is dropped.
void History::stop() {
  writes_.stop();
  reads_.stop();
}

// For the write queue only. Opens the store on first use and again after a reset; null means it
// did not open, and the next call tries anew. An earlier notice stays when a later opening has
// none, whereas the opening error is cleared by a success.
history::Store* History::writer() {
  if (!write_store_) {
    std::string error;
    write_store_ = history::Store::open(db_file_, &error);
    std::lock_guard lock(mutex_);
    if (write_store_ && !write_store_->notice().empty()) notice_ = write_store_->notice();
    open_error_ = write_store_ ? "" : error;
  }
  return write_store_.get();
}

history::Store* History::reader() {
  // The writer opens (and, when needed, repairs) the file first.
  if (!read_store_) {
    read_store_ = history::Store::open(db_file_, nullptr, true);
    // Only successful openings count, since `version` uses the number to tell connections apart.
    if (read_store_) ++read_opens_;
  }
  return read_store_.get();
}

void History::start() {
  writes_.post([this] {
    std::error_code ec;
    // Asked before `writer()` opens the store, as the file may exist afterwards.
    const bool first = !fs::exists(db_file_, ec);
    const bool repaired = [&] {
      writer();
      std::lock_guard lock(mutex_);
      return !notice_.empty();
    }();
    // A new or repaired database is filled from the logs still on disk.
    if (first || repaired) run_import(history::session_logs(logs_dir_));
  });
}

void History::game_over(std::optional<std::string> active_comp) {
  writes_.post([this, comp = std::move(active_comp)] {
    if (const auto log = kvn_parser::newest_power_log(logs_dir_)) {
      auto games = live_.read_new(*log);
      for (std::size_t i = 0; i < games.size(); ++i) {
        // The comp belongs to the game that has just ended. If three games are read at once, the
        // first two are stored without one.
        const bool newest = i + 1 == games.size();
        unsaved_.push_back({std::move(games[i]), newest ? comp : std::nullopt});
      }
    }
    save_unsaved();
  });
}

// A game leaves the queue only after `add` returns, so an exception keeps it at the front for the
// next attempt. Listeners are told once, however many games were added.
void History::save_unsaved() {
  std::size_t added = 0;
  // A database locked by another process past the store's own wait gets a few
  // more tries; what still fails waits for the next game's end.
  for (int attempt = 0; attempt < 3 && !unsaved_.empty(); ++attempt) {
    try {
      auto* store = writer();
      if (!store) break;
      while (!unsaved_.empty()) {
        if (store->add(unsaved_.front().record, unsaved_.front().comp)) ++added;
        unsaved_.pop_front();
      }
    } catch (const std::exception&) {
      write_store_.reset();  // reopened (and repaired when unreadable) on the next try
    }
  }
  if (added) emit_("kvn://history-changed", nullptr);
}

Json History::import_status() {
  std::lock_guard lock(mutex_);
  return import_;
}

// The lock is released before emitting, so a listener may call back into `import_status`.
void History::set_import(Json status) {
  {
    std::lock_guard lock(mutex_);
    import_ = status;
  }
  emit_("kvn://history-import", status);
}

void History::import_logs_folder() {
  {
    // Checked and set under one lock, before the task is posted, so a second request is ignored
    // while an import waits or runs.
    std::lock_guard lock(mutex_);
    if (importing_) return;
    importing_ = true;
  }
  writes_.post([this] { run_import(history::session_logs(logs_dir_)); });
}

void History::follow_logs_dir(fs::path logs_dir) {
  // The folder is compared and changed on the write queue, so work posted earlier still uses the
  // old one. The fresh `LiveLog` drops the reading position of the old folder's log.
  writes_.post([this, dir = std::move(logs_dir)] {
    if (dir == logs_dir_) return;
    logs_dir_ = dir;
    live_ = history::LiveLog();
    run_import(history::session_logs(logs_dir_));
  });
}

// Runs on the write queue and announces progress after each file. Files are imported one at a
// time, so an exception is counted as an error of that file and the next one is still tried.
void History::run_import(const std::vector<fs::path>& files) {
  {
    std::lock_guard lock(mutex_);
    importing_ = true;
  }
  auto status = [&](bool running, std::size_t done, const history::ImportCount& c) {
    Json s = Json::object();
    s["running"] = running;
    s["done"] = done;
    s["total"] = files.size();
    s["added"] = c.added;
    s["existing"] = c.existing;
    s["errors"] = c.errors.size();
    return s;
  };
  history::ImportCount count;
  set_import(status(true, 0, count));
  std::size_t done = 0;
  for (const auto& file : files) {
    try {
      auto* store = writer();
      if (!store) break;
      const auto one = history::import_files(*store, {file});
      count.added += one.added;
      count.existing += one.existing;
      count.errors.insert(count.errors.end(), one.errors.begin(), one.errors.end());
    } catch (const std::exception& e) {
      count.errors.push_back(file.string() + ": " + e.what());
      write_store_.reset();  // reopened (and repaired when unreadable) for the next file
    }
    set_import(status(true, ++done, count));
  }
  {
    // Cleared before the last status goes out, so that a listener answering it with a new import
    // request is not ignored.
    std::lock_guard lock(mutex_);
    importing_ = false;
  }
  set_import(status(false, files.size(), count));
  if (count.added) emit_("kvn://history-changed", nullptr);
}

// Calls `done` with the games, a notice or null, and the import state, also when reading fails.
// Games read before an exception stay in the answer. The store's own notice comes before an
// opening error, and that before this query's error.
void History::query(std::function<void(Json)> done) {
  reads_.post([this, done = std::move(done)] {
    Json games = Json::array();
    std::string error;
    try {
      auto* store = reader();
      std::error_code ec;
      // A database file that does not exist is no error: there are simply no games yet.
      if (!store && fs::exists(db_file_, ec)) {
        error = "the database does not open";
        // The writer reopens it, moving it aside when it is unreadable.
        writes_.post([this] {
          write_store_.reset();
          writer();
        });
      }
      if (store) {
        for (const auto& g : store->games()) {
          Json j = history::history_json(g);
          j["session_date"] = g.record.session_date;
          j["first_timestamp"] = g.record.first_timestamp;
          j["trinkets_offered"] = g.record.trinkets_offered;
          j["comp"] = g.comp ? Json(*g.comp) : Json(nullptr);
          games.push_back(std::move(j));
        }
      }
    } catch (const std::exception& e) {
      error = e.what();
      read_store_.reset();  // reopen next time
    }
    Json out = Json::object();
    out["games"] = std::move(games);
    {
      std::lock_guard lock(mutex_);
      if (!notice_.empty()) {
        out["notice"] = notice_;
      } else if (!open_error_.empty() || !error.empty()) {
        out["notice"] = "The history cannot be read: " + (open_error_.empty() ? error : open_error_);
      } else {
        out["notice"] = nullptr;
      }
      out["import"] = import_;
    }
    done(std::move(out));
  });
}

// Gives a string to compare with an earlier one, such as "2:17" for the second opened connection
// at data version 17, or "none" when the store cannot be read.
void History::version(std::function<void(std::string)> done) {
  reads_.post([this, done = std::move(done)] {
    std::string v = "none";
    try {
      // A new connection counts anew: its number goes with the version.
      if (auto* store = reader()) v = std::to_string(read_opens_) + ":" + std::to_string(store->data_version());
    } catch (const std::exception&) {
      read_store_.reset();
    }
    done(std::move(v));
  });
}

// Answers in the order of `heroes`, with null for a hero without a placed game. Stored and
// requested ids both go through `base_hero`, so ids it maps to the same hero share one record.
void History::hero_records(std::vector<std::string> heroes, std::function<void(Json)> done) {
  reads_.post([this, heroes = std::move(heroes), done = std::move(done)] {
    std::map<std::string, std::pair<int, int>, std::less<>> by_hero;  // games, placement sum
    try {
      if (auto* store = reader()) {
        for (const auto& g : store->games()) {
          if (!g.record.placement || g.record.hero.empty()) continue;
          auto& [n, sum] = by_hero[std::string(kvn_parser::base_hero(g.record.hero))];
          ++n;
          sum += *g.record.placement;
        }
      }
    } catch (const std::exception&) {
      read_store_.reset();
    }
    Json out = Json::array();
    for (const auto& id : heroes) {
      const auto it = by_hero.find(kvn_parser::base_hero(id));
      if (it == by_hero.end()) {
        out.push_back(nullptr);
        continue;
      }
      Json r = Json::object();
      r["games"] = it->second.first;
      // Rounded to one decimal: placements 1, 2 and 2 sum to 5, 50 / 3 is 16.67, rounded 17, which
      // gives 1.7.
      r["average"] = std::round(10.0 * it->second.second / it->second.first) / 10.0;
      out.push_back(std::move(r));
    }
    done(std::move(out));
  });
}

void History::save_csv(std::string csv, fs::path dir, std::function<void(bool, std::string)> done) {
  writes_.post([csv = std::move(csv), dir = std::move(dir), done = std::move(done)] {
    std::error_code ec;
    // The error is not looked at here: without the folder the file does not open, and the check
    // below reports it.
    fs::create_directories(dir, ec);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::strftime(name, sizeof name, "korvane-history-%Y%m%d-%H%M%S.csv", &tm);
    const fs::path file = dir / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << csv;
    // Closed before the check, because a write error may only show when the buffer is flushed.
    out.close();
    if (!out) return done(false, "cannot write " + file.string());
    done(true, file.string());
  });
}

// Tasks run in order, so all writes posted earlier are finished when this one is. Call it before
// `stop()` and never from the write queue itself, which would wait for its own next task.
void History::wait_for_writes() {
  std::promise<void> done;
  auto future = done.get_future();
  writes_.post([&done] { done.set_value(); });
  future.wait();
}

void history_on_event(kvn_shell::App& app, const kvn_parser::Event& event) {
  if (!std::holds_alternative<kvn_parser::GameOver>(event)) return;
  auto history = app.try_state<History>();
  if (!history) return;
  std::optional<std::string> comp;
  // Taken now, on the event, because the player may choose another comp before the queued task
  // runs.
  if (auto active = app.try_state<ActiveComp>()) {
    std::lock_guard lock(active->mutex);
    comp = active->slug;
  }
  history->game_over(std::move(comp));
}

void start_history(kvn_shell::App& app, const fs::path& logs_dir) {
  auto data = app.data_dir();
  if (!data) return;  // no data folder: the overlay runs without a history
  // The app holds the history, so an owning pointer back to the app would keep both alive for
  // good.
  std::weak_ptr<kvn_shell::App> weak = app.weak_from_this();
  auto history = std::make_shared<History>(*data / history::kFileName, logs_dir,
                                           [weak](std::string_view event, const Json& payload) {
                                             if (auto a = weak.lock()) (void)a->emit(event, payload);
                                           });
  // Started only when the app accepted it, so a refused second history touches no database.
  if (app.manage(history)) history->start();
}

}  // namespace kvn
