#pragma once
// The source tree the tests were built from, for the fixtures and test suites kept in it. Only
// source_dir.cpp is compiled with the tree's folder, so the other test files compile the same
// in every clone and come from the compiler cache.
#include <filesystem>

namespace orv::testing {

std::filesystem::path source_dir();

}  // namespace orv::testing
