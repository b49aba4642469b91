#include "support/work_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path().string()) {
    std::string templ = previous_ + "/wd.XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error(templ + ": mkdtemp: " + std::strerror(errno));
    path_ = templ;
    std::filesystem::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}
