#pragma once
// The program under test. Only orvella_exe.cpp is compiled with its path, so the other test
// files compile the same in every clone and come from the compiler cache.

namespace orv::testing {

const char* orvella_exe();

}  // namespace orv::testing
