#pragma once
// The tip links phones show, built from the host's handles.
#include <string>
#include <string_view>
#include <vector>

#include "link/views.hpp"
#include "show/show_state.hpp"

namespace orv::show {

// At most four links, in the order Venmo, PayPal, Cash App, the host's own link. A handle goes
// into its address as one percent-encoded path segment, so it cannot reach another page.
std::vector<link::TipMethodView> tip_methods(const TipConfig& tips);

}  // namespace orv::show
