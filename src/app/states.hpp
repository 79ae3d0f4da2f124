#pragma once
// The shared states of the application, one per type. The setup routine registers each once;
// commands and holders of the registry fetch them by type for the rest of the process.
#include <expected>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace orv::app {

class States {
 public:
  // Registers `value` as the state of type T. A second registration of the same type is refused
  // (false) and the first value stays.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <typename T, typename... Args>
  bool emplace(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The registered state of type T, or null. States are never unregistered, so the pointer stays
  // valid for the life of the registry.
  template <typename T>
  T* try_get() const {
    return static_cast<T*>(find(std::type_index(typeid(T))).get());
  }
  // Whether a state of the type is registered.
  bool contains(std::type_index type) const { return find(type) != nullptr; }
  // The same, as a shared handle for threads that keep the state beyond the registry.
  template <typename T>
  std::shared_ptr<T> shared() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

 private:
  bool put(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The text a command answers when a state it takes has not been registered.
std::string state_not_managed_text(std::string_view key, std::string_view command);

class CommandRegistry;

// Every state that the table's commands take is registered, but for those they take as a
// pointer and those in `lent` (the states the shell lends only when it has them: a command that
// needs one answers that it is not managed); else the text that names each command and state
// missing, for start-up to refuse with.
std::expected<void, std::string> check_command_states(const CommandRegistry& commands,
                                                      const States& states,
                                                      std::span<const std::type_index> lent = {});

}  // namespace orv::app
