#pragma once
// How a command's handler names the shared states it takes: as its parameters after the
// context. The registration gives each its key, and the handler receives them:
//
//   registry.immediate("set_auto_remove_empty", {"state", "serverState"},
//                      [](CommandContext& c, LineShowState& show_cell,
//                         LocalServerStateCell& server) -> Result { ... });
//
// A parameter after the context is one of:
//   T&                  the registered state of type T. While none is registered, the call ends
//                       before the handler runs, answering state_not_managed_text(key).
//   T*                  the same, or null while none is registered: a state the command can do
//                       without (one the shell lends only when it has it, say).
//   std::shared_ptr<T>  as T&, as a handle for work the handler leaves running when it answers.
//   States&             the whole registry, for what the handler hands on that finds states of
//                       its own (the show links' message handler). It has no key.
//   a state record R    a type whose static `R::from_states` has parameters of the kinds
//                       above: the handler receives R::from_states(those states).
// The keys come one per state in the order of the parameters, a record's in the order of its
// from_states. They name the states in the error text and in the command's declaration
// (Command::states), which start-up checks against the registry. States are obtained in that
// order, all of them before the handler starts, and so before it reads its arguments.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "app/states.hpp"

namespace orv::app {

class CommandContext;

// A shared state a command's handler takes, named for the start-up check that every state the
// table's commands need has been registered.
struct StateNeed {
  std::type_index type;
  std::string type_name;
  std::string key;        // the parameter it is taken as
  bool optional = false;  // taken as a pointer, null while not registered: nothing to check
};
using StateNeeds = std::vector<StateNeed>;

namespace detail {

// "orv::app::Foo" for T = orv::app::Foo (the compiler's own spelling of the type).
template <typename T>
std::string type_name() {
  std::string_view f = __PRETTY_FUNCTION__;
  const auto from = f.find("T = ") + 4;
  return std::string(f.substr(from, f.find_first_of(";]", from) - from));
}

// Ends the call with state_not_managed_text(key, command), before the handler runs.
[[noreturn]] void refuse_unmanaged_state(std::string_view key, std::string_view command);

// The context's registry of states, for obtaining a handler's states (CommandContext befriends
// it; handlers themselves never see the registry unless they declare it).
struct StateAccess {
  template <typename Context>
  static States& of(Context& c) {
    return c.states_;
  }
};

template <typename... P>
struct Params {};

// The result and parameters of a handler: a lambda, a function object or a function.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using params = Params<A...>;
};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};

template <typename R>
concept StateRecord = std::is_class_v<R> && requires {
  &R::from_states;
};

template <typename P>
inline constexpr bool kNotAState = false;

// How a handler parameter of type P is declared and obtained. `key` points at the key of its
// first state and is moved past the ones it uses.
template <typename P>
struct StateParam {
  static_assert(kNotAState<P>,
                "a handler's parameters after its context are states: T&, T*, std::shared_ptr<T>, "
                "States& or a state record");
};

template <typename T>
StateNeed state_need(const std::string& key, bool optional) {
  return StateNeed{std::type_index(typeid(T)), type_name<T>(), key, optional};
}

template <typename T>
struct StateParam<T&> {
  using S = std::remove_const_t<T>;
  static_assert(!StateRecord<S>, "a state record is taken by value");
  static constexpr std::size_t kKeys = 1;
  static void declare(StateNeeds& out, const std::string*& key) {
    out.push_back(state_need<S>(*key++, false));
  }
  static T& obtain(States& states, std::string_view command, const std::string*& key) {
    S* s = states.try_get<S>();
    if (s == nullptr) refuse_unmanaged_state(*key, command);
    ++key;
    return *s;
  }
};

template <typename T>
struct StateParam<T*> {
  using S = std::remove_const_t<T>;
  static constexpr std::size_t kKeys = 1;
  static void declare(StateNeeds& out, const std::string*& key) {
    out.push_back(state_need<S>(*key++, true));
  }
  static T* obtain(States& states, std::string_view, const std::string*& key) {
    ++key;
    return states.try_get<S>();
  }
};

template <typename T>
struct StateParam<std::shared_ptr<T>> {
  using S = std::remove_const_t<T>;
  static constexpr std::size_t kKeys = 1;
  static void declare(StateNeeds& out, const std::string*& key) {
    out.push_back(state_need<S>(*key++, false));
  }
  static std::shared_ptr<T> obtain(States& states, std::string_view command,
                                   const std::string*& key) {
    std::shared_ptr<S> s = states.shared<S>();
    if (!s) refuse_unmanaged_state(*key, command);
    ++key;
    return s;
  }
};

template <>
struct StateParam<States&> {
  static constexpr std::size_t kKeys = 0;
  static void declare(StateNeeds&, const std::string*&) {}
  static States& obtain(States& states, std::string_view, const std::string*&) { return states; }
};

template <typename R, typename P>
struct RecordParts;
template <typename R, typename... P>
struct RecordParts<R, Params<P...>> {
  static constexpr std::size_t kKeys = (std::size_t{0} + ... + StateParam<P>::kKeys);
  static void declare(StateNeeds& out, const std::string*& key) {
    (StateParam<P>::declare(out, key), ...);
  }
  static R obtain(States& states, std::string_view command, const std::string*& key) {
    // Braces, so the parts are obtained in their order.
    std::tuple<P...> parts{StateParam<P>::obtain(states, command, key)...};
    return std::apply(&R::from_states, std::move(parts));
  }
};

template <StateRecord R>
struct StateParam<R> : RecordParts<R, typename Signature<decltype(&R::from_states)>::params> {
  static_assert(std::is_same_v<typename Signature<decltype(&R::from_states)>::result, R>,
                "a state record's from_states makes the record");
};

template <typename P>
struct HandlerStates {
  static_assert(kNotAState<P>, "a handler takes its context first: CommandContext&");
};
template <typename... P>
struct HandlerStates<Params<CommandContext&, P...>> {
  static constexpr std::size_t kKeys = (std::size_t{0} + ... + StateParam<P>::kKeys);

  static StateNeeds declare(const std::string* keys) {
    StateNeeds out;
    (StateParam<P>::declare(out, keys), ...);
    return out;
  }

  template <typename F, typename Context>
  static auto call(F& handler, Context& c, const std::string* keys) {
    States& states = StateAccess::of(c);
    std::tuple<P...> taken{StateParam<P>::obtain(states, c.name(), keys)...};
    return std::apply([&](auto&&... s) { return handler(c, std::forward<decltype(s)>(s)...); },
                      std::move(taken));
  }
};

template <typename F>
using HandlerStatesOf = HandlerStates<typename Signature<F>::params>;

}  // namespace detail
}  // namespace orv::app
