// Runs a test inside its own scratch directory (test_scratch_dir), for code that
// writes its reports into the current directory: tests run in parallel from one
// shared folder.
#pragma once

#include <string>

class ScopedWorkDir {
public:
    ScopedWorkDir();   // enters the running test's fresh scratch directory
    ~ScopedWorkDir();  // goes back to where it was
    ScopedWorkDir(const ScopedWorkDir &) = delete;
    ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;

private:
    std::string previous_;
};
