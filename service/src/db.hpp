// A small SQL layer under the storage: one statement at a time with bound
// values, text results. Two engines (SQLite, PostgreSQL) implement it so the
// storage's SQL is written once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kvn_service {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One connection; not thread-safe. SQL uses "?" placeholders.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Rows query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
  // Starts a transaction that will write (SQLite takes the write lock at once,
  // so two writers never deadlock upgrading a read lock).
  virtual void begin_write() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
};

enum class Engine { sqlite, postgresql };

// A pool of connections to one database.
class Database {
 public:
  virtual ~Database() = default;
  virtual Engine engine() const = 0;
  // Column type of an auto-numbered primary key in this engine's dialect.
  virtual std::string id_column() const = 0;
  // Statement that serialises migrations between processes inside a
  // transaction (empty when the write transaction already does).
  virtual std::string migration_lock() const = 0;
  // Why the database takes no writes (a damaged file), or nothing.
  virtual std::optional<std::string> refused_writes() const { return std::nullopt; }

  class Lease {
   public:
    Lease(Database& db, std::unique_ptr<Connection> c) : db_(&db), c_(std::move(c)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;
    ~Lease() {
      if (c_) db_->give_back(std::move(c_));
    }
    Connection* operator->() { return c_.get(); }
    Connection& operator*() { return *c_; }
    // A connection that failed mid-use is not handed back.
    void discard() { c_.reset(); }

   private:
    Database* db_;
    std::unique_ptr<Connection> c_;
  };

  Lease lease();

 protected:
  virtual std::unique_ptr<Connection> connect() = 0;

 private:
  void give_back(std::unique_ptr<Connection> c);
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// "sqlite:PATH", a bare path (SQLite), or "postgresql://..." / "postgres://...".
std::unique_ptr<Database> open_database(const std::string& url);

std::unique_ptr<Database> open_sqlite(const std::string& path);
std::unique_ptr<Database> open_postgresql(const std::string& conninfo);

// Runs `body` in a write transaction, committing when it returns and rolling
// back when it throws.
template <typename F>
auto in_write_transaction(Connection& c, F&& body) {
  c.begin_write();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      c.commit();
    } else {
      auto result = body();
      c.commit();
      return result;
    }
  } catch (...) {
    try {
      c.rollback();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace kvn_service
