#pragma once
// How a run ends: the exit status it reports, and the end without unwinding once a step of the
// exit was left running.
namespace orv::app {

// The exit status when the show's last save failed: the changes since the previous save are
// lost, and whatever started the program should know.
inline constexpr int kShowNotSavedExit = 1;

// `code`, when every step of the exit finished. A step that did not finish in time left a
// thread running that still uses the objects the caller would now destroy: the program ends
// here instead, with `code`, after saying so.
int end_without_unwinding_if_left_behind(int code);

}  // namespace orv::app
