/*
 * Moves the process into the test's scratch directory for the object's lifetime, then back; a
 * failed return is ignored, as a destructor must not throw.
 */
#include "support/work_dir.h"

#include <filesystem>

#include "support/disc_fixture.h"

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(test_scratch_dir());
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}
