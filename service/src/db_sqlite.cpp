// SQLite engine: one file in WAL mode, a connection per worker thread.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "db.hpp"
#include "log.hpp"

namespace kvn_service {
namespace {

// The database file the connections were opened on. Connections keep writing
// to the file they opened even once its path was removed or names another
// file, so a write is acknowledged only while the path still names that file.
// A file found damaged refuses writes until the service is restarted on a
// repaired one.
class SqliteFile {
 public:
  explicit SqliteFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Records the file the path names now (after the first open).
  void pin() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) throw DbError("cannot stat " + path_ + ": " + std::strerror(errno));
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  // Throws unless the path still names the file that was opened.
  void check_same() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
      throw DbError("database file " + path_ + " is gone (" + std::strerror(errno) + "); writes are refused");
    }
    if (st.st_dev != dev_ || st.st_ino != ino_) {
      throw DbError("database file " + path_ + " was replaced by another file; writes are refused");
    }
  }

  void set_damaged(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (damaged_.exchange(true)) return;
    damage_ = "database file " + path_ + " is damaged (" + why + "); writes are refused until it is repaired";
    log_line(damage_);
  }
  std::optional<std::string> damage() const {
    if (!damaged_) return std::nullopt;
    std::lock_guard lock(mutex_);
    return damage_;
  }

 private:
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::atomic<bool> damaged_{false};
  mutable std::mutex mutex_;
  std::string damage_;
};

class SqliteConnection final : public Connection {
 public:
  // Only the first connection may create the file: a later one finding it
  // gone must not start an empty database in its place.
  SqliteConnection(SqliteFile& file, bool create) : file_(file) {
    const std::string& path = file.path();
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw DbError("cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 10000);
    query("PRAGMA journal_mode=WAL", {});
    query("PRAGMA synchronous=NORMAL", {});
    query("PRAGMA foreign_keys=ON", {});
  }
  ~SqliteConnection() override {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  Rows query(const std::string& sql, const std::vector<Value>& params) override {
    sqlite3_stmt* st = prepare(sql);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (std::size_t i = 0; i < params.size(); ++i) {
      int idx = static_cast<int>(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(st, idx);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(st, idx, v);
            else return sqlite3_bind_text(st, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          },
          params[i]);
      if (rc != SQLITE_OK) fail("bind");
    }
    Rows rows;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(st);
        fail(sql.substr(0, 60));
      }
      int n = sqlite3_column_count(st);
      Row row;
      row.reserve(n);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row.emplace_back(std::string(text, sqlite3_column_bytes(st, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(st);
    return rows;
  }

  void begin_write() override {
    if (auto damage = file_.damage()) throw DbError(*damage);
    file_.check_same();
    query("BEGIN IMMEDIATE", {});
  }
  // Checked after the commit too: the path may have gone during the
  // transaction, and what went into a removed file must not be acknowledged.
  void commit() override {
    query("COMMIT", {});
    file_.check_same();
  }
  bool read_only() { return sqlite3_db_readonly(db_, "main") == 1; }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) query("ROLLBACK", {});
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
      fail("prepare");
    }
    cache_.emplace(sql, st);
    return st;
  }
  [[noreturn]] void fail(const std::string& what) {
    const int code = sqlite3_errcode(db_);
    std::string msg = "sqlite " + what + ": " + sqlite3_errmsg(db_);
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) file_.set_damaged(msg);
    throw DbError(msg);
  }

  SqliteFile& file_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(std::string path) : file_(std::move(path)) {
    if (file_.path().empty()) throw DbError("empty SQLite path");
    // Opening once up front reports a bad path at start, not at the first request.
    auto first = std::make_unique<SqliteConnection>(file_, true);
    file_.pin();
    check_at_start(*first);
    Lease(*this, std::move(first));
  }
  Engine engine() const override { return Engine::sqlite; }
  std::string id_column() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
  std::string migration_lock() const override { return ""; }
  std::optional<std::string> refused_writes() const override { return file_.damage(); }

 protected:
  std::unique_ptr<Connection> connect() override {
    auto c = std::make_unique<SqliteConnection>(file_, false);
    // Reads on a file put in the old one's place would answer from another database.
    file_.check_same();
    return c;
  }

 private:
  // A damaged file is served for reading (what can still be read) but not
  // written to, where new rows would be built on broken pages.
  void check_at_start(SqliteConnection& c) {
    if (c.read_only()) {
      log_line("database file " + file_.path() + " is read-only; writes will fail");
    }
    std::string verdict;
    try {
      auto rows = c.query("PRAGMA integrity_check(20)", {});
      for (const auto& row : rows) verdict += (verdict.empty() ? "" : "; ") + row.at(0).value_or("");
    } catch (const DbError& e) {
      verdict = e.what();
    }
    if (verdict != "ok") file_.set_damaged("integrity check: " + verdict.substr(0, 300));
  }
  SqliteFile file_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path) {
  // Each connection belongs to one worker at a time, so SQLite's own locks are
  // not needed; its allocation statistics would add a global lock that every
  // worker's statements take and contend on.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  return std::make_unique<SqliteDatabase>(path);
}

}  // namespace kvn_service
