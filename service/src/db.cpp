/*
 * Hands out pooled connections, the last returned first, and picks the engine from the URL's
 * prefix.
 */
#include "db.hpp"

namespace kvn_service {

Database::Lease Database::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  // Connects with the lock released, so a slow open delays no other lease.
  return Lease(*this, connect());
}

void Database::give_back(std::unique_ptr<Connection> c) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(c));
}

std::unique_ptr<Database> open_database(const std::string& url) {
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) return open_postgresql(url);
  if (url.starts_with("sqlite:")) return open_sqlite(url.substr(7));
  if (url.find("://") != std::string::npos) throw DbError("unsupported database URL (sqlite:PATH or postgresql://...)");
  return open_sqlite(url);
}

}  // namespace kvn_service
