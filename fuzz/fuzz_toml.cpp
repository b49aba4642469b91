// game.toml, settings.toml and game_options.toml: the same bytes go to each of
// the three readers, from a project directory of their own. A settings file
// that reads is also written back, and what the writer wrote must read back to
// the same file.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/config_loader.h"
#include "fuzz/fuzz_support.h"

static std::string read_back(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_write(".git", nullptr, 0);  // the scratch directory is its own project root
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string game = fuzz_write("game.toml", data, size);
    try {
        TolvaneV4::load_game_config(game);
    } catch (const std::exception &) {
    }
    const std::string options = fuzz_write("game_options.toml", data, size);
    try {
        TolvaneV4::load_game_options(options);
    } catch (const std::exception &) {
    }
    const std::string settings = fuzz_write("settings.toml", data, size);
    const TolvaneV4::UserSettings s = TolvaneV4::load_user_settings(settings);
    if (s.load_failed) return 0;
    const std::string first = fuzz_scratch_dir() + "/settings.first.toml";
    const std::string second = fuzz_scratch_dir() + "/settings.second.toml";
    if (!TolvaneV4::save_user_settings(first, s)) std::abort();
    const TolvaneV4::UserSettings again = TolvaneV4::load_user_settings(first);
    if (again.load_failed || !TolvaneV4::save_user_settings(second, again)) std::abort();
    if (read_back(first) != read_back(second)) std::abort();
    return 0;
}
