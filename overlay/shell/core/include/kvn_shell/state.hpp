// Managed state: at most one instance per type for the life of the process.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace kvn_shell {

// Thread-safe. The registry's lock is held only during a lookup or an insert,
// never while the caller uses the object.
class StateRegistry {
 public:
  // Registers `value` unless an instance of T is already present, in which
  // case the existing one stays. Returns whether `value` was registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered instance of T, or null.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Drops every instance (tests only; the app never unregisters).
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(objects_);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace kvn_shell
