// The history as the running overlay keeps it: every database access runs on
// the history's own threads (one writer, one reader), never on the caller's.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kvn_parser/event.hpp>
#include <kvn_shell/app.hpp>

#include "kvn_overlay/history_import.hpp"
#include "kvn_overlay/history_store.hpp"

namespace kvn {

// Runs queued tasks in order on one thread of its own.
class TaskQueue {
 public:
  TaskQueue();
  // Finishes the queued tasks, then stops. Run by one of its own tasks (the
  // last owner let go there), it drops what is still queued instead.
  ~TaskQueue();
  void post(std::function<void()> task);
  void stop();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  static void loop(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

// Managed state. Events it emits: "kvn://history-changed" (null) when games were
// added; "kvn://history-import" with the import's progress.
class History {
 public:
  using Emit = std::function<void(std::string_view event, const kvn_shell::Json& payload)>;
  History(std::filesystem::path db_file, std::filesystem::path logs_dir, Emit emit);
  ~History();

  // Opens the database; on its first start (no file yet) imports the logs folder.
  void start();
  // A game over was read: records what the followed log finished since last time,
  // the newest game with the comp open in the comp guide.
  void game_over(std::optional<std::string> active_comp);
  // Imports every session folder's Power.log of the logs folder; ignored while one runs.
  void import_logs_folder();
  // Another game folder was chosen: its logs folder is the one read from now on,
  // and its finished games are imported (those already recorded are skipped).
  void follow_logs_dir(std::filesystem::path logs_dir);
  // The window's view: {"games":[...],"notice":..,"import":{..}}.
  void query(std::function<void(kvn_shell::Json)> done);
  // A text that changes whenever the store was written, by this process or
  // another (an import from the command line): the window reloads on a change.
  void version(std::function<void(std::string)> done);
  // For the hero pick: per offered id, {"games":n,"average":x} or null.
  void hero_records(std::vector<std::string> heroes, std::function<void(kvn_shell::Json)> done);
  // Writes `csv` into `dir` (made when missing); answers the file's path or an error text.
  void save_csv(std::string csv, std::filesystem::path dir, std::function<void(bool, std::string)> done);

  const std::filesystem::path& db_file() const { return db_file_; }
  // Blocks until the writes queued so far are done (tests; never the main thread).
  void wait_for_writes();
  // Finishes the queued work and stops both threads (tests).
  void stop();

 private:
  kvn_shell::Json import_status();
  void set_import(kvn_shell::Json status);
  history::Store* writer();  // writer thread only
  history::Store* reader();  // reader thread only
  void run_import(const std::vector<std::filesystem::path>& files);
  void save_unsaved();  // writer thread only

  std::filesystem::path db_file_;
  std::filesystem::path logs_dir_;
  Emit emit_;

  std::mutex mutex_;  // guards the fields below
  kvn_shell::Json import_ = kvn_shell::Json::object();
  bool importing_ = false;
  std::string notice_;
  std::string open_error_;

  // Thread-confined.
  std::unique_ptr<history::Store> write_store_;
  std::unique_ptr<history::Store> read_store_;
  std::uint64_t read_opens_ = 0;  // connections the reader opened so far
  history::LiveLog live_;
  std::deque<history::StoredGame> unsaved_;  // finished live games not yet written

  // Last: destroyed first, so no task outlives the fields it uses.
  TaskQueue reads_;
  TaskQueue writes_;
};

// The watcher's hook: on a game over, hands the end to the history when it is managed.
void history_on_event(kvn_shell::App& app, const kvn_parser::Event& event);

// Registers the managed History for the app's data folder and starts it.
void start_history(kvn_shell::App& app, const std::filesystem::path& logs_dir);

}  // namespace kvn
