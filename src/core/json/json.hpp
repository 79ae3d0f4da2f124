#pragma once
// The whole JSON library: reader, conversions, descriptors, writer, passthrough values.
#include "core/json/any.hpp"
#include "core/json/codec.hpp"
#include "core/json/decoder.hpp"
#include "core/json/error.hpp"
#include "core/json/number_format.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
