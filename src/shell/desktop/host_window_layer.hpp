/*
 * Passes window calls straight to the host and returns its results unchanged, keeping nothing but
 * a reference to it. Only the existence check is worked out here, from the host's list of labels.
 */
#pragma once
// The window layer over the desktop shell's real windows.
#include <algorithm>

#include "core/shell/window_host.hpp"
#include "core/shell/window_layer.hpp"

namespace orv::shell::desktop {

class HostWindowLayer final : public WindowLayer {
 public:
  // `host` must outlive the layer.
  explicit HostWindowLayer(WindowHost& host) : host_(host) {}

  // Looks for an exact match among the labels. The list is held in a local so that both iterators
  // come from the same container.
  bool has_window(std::string_view label) override {
    const auto labels = host_.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }
  Result<bool> is_visible(std::string_view label) override { return host_.is_visible(label); }
  Result<void> show(std::string_view label) override { return host_.show(label); }
  Result<void> hide(std::string_view label) override { return host_.hide(label); }
  Result<void> set_focus(std::string_view label) override { return host_.set_focus(label); }
  Result<bool> is_fullscreen(std::string_view label) override { return host_.is_fullscreen(label); }
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override {
    return host_.set_fullscreen(label, fullscreen);
  }

 private:
  WindowHost& host_;
};

}  // namespace orv::shell::desktop
