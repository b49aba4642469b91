// A private working directory for one test, for code that writes its reports
// into the current directory: tests run in parallel from one shared folder.
#pragma once

#include <string>

class ScopedWorkDir {
public:
    ScopedWorkDir();   // creates a fresh directory under the current one and enters it
    ~ScopedWorkDir();  // goes back and removes it with everything in it
    ScopedWorkDir(const ScopedWorkDir &) = delete;
    ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;

private:
    std::string previous_;
    std::string path_;
};
