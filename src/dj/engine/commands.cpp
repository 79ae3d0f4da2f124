/*
 * Maps each crossfader curve to its fixed text name, with constant_power also covering values
 * outside the enum.
 */
#include "dj/engine/commands.hpp"

namespace orv::dj {

std::string_view curve_name(CrossfaderCurve curve) {
  switch (curve) {
    case CrossfaderCurve::Sharp:
      return "sharp";
    case CrossfaderCurve::Linear:
      return "linear";
    case CrossfaderCurve::ConstantPower:
      break;
  }
  return "constant_power";
}

}  // namespace orv::dj
