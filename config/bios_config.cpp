// The BIOS configuration file: a TOML file in game.toml's style for the console
// BIOS, read into a BiosConfig for the recompiler's tools. Nothing at start-up
// calls it; no state.
//
// As strict as game.toml: its checks run in a fixed order and the first failure
// ends the load with an exception whose message begins with the file's absolute
// path; the TOML library's errors (a missing required key, a wrong type) pass
// through unchanged. Unlike game.toml it prefers [program] over [game] and reads
// no executable header. Vector-table and alias entries are taken as written (no
// alignment, range or duplicate checks).
#include <fmt/format.h>

#include <stdexcept>

#include "config/config_loader.h"
#include "config/config_toml.h"

namespace fs = std::filesystem;

namespace TolvaneV4 {

static void read_bios_vectors(const toml::value &rec, BiosConfig &cfg) {
    for (const toml::value &e : config_at(rec, "bios_vectors").as_array()) {
        BiosVectorTable t;
        t.ram_addr = config_hex(e, "ram_addr", "bios_vectors.ram_addr");
        t.index_reg = (u32)config_int(e, "index_reg");
        t.table_rom_addr = config_hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        t.table_count = (u32)config_int(e, "table_count");
        if (config_has(e, "table_ram_addr"))
            t.table_ram_addr = config_hex(e, "table_ram_addr", "bios_vectors.table_ram_addr");
        cfg.bios_vectors.push_back(t);
    }
}

static void read_bios_aliases(const toml::value &rec, BiosConfig &cfg) {
    for (const toml::value &e : config_at(rec, "bios_aliases").as_array()) {
        BiosAlias a;
        a.ram_addr = config_hex(e, "ram_addr", "bios_aliases.ram_addr");
        a.target_key = config_hex(e, "target_key", "bios_aliases.target_key");
        cfg.bios_aliases.push_back(a);
    }
}

BiosConfig load_bios_config(const fs::path &file) {
    BiosConfig cfg;
    cfg.config_path = fs::absolute(file);
    const std::string where = cfg.config_path.string();
    if (fs::symlink_status(cfg.config_path).type() == fs::file_type::not_found)
        throw std::runtime_error(fmt::format("config file not found: {}", where));
    cfg.project_root = find_project_root(cfg.config_path);
    const toml::value root = config_read_strict(cfg.config_path);

    const char *program_key = config_has(root, "program") ? "program" : config_has(root, "game") ? "game" : nullptr;
    if (!program_key) throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", where));
    const toml::value &program = config_at(root, program_key);

    cfg.name = config_string(program, "name");
    if (config_has(program, "id")) cfg.id = config_string(program, "id");

    std::string rom_text;
    if (config_has(program, "rom"))
        rom_text = config_string(program, "rom");
    else if (config_has(program, "exe"))
        rom_text = config_string(program, "exe");
    else
        throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    cfg.rom_path = resolve_path(cfg.project_root, rom_text);

    cfg.load_address = config_hex(program, "load_address", "program.load_address");
    cfg.entry_pc =
        config_has(program, "entry_pc") ? config_hex(program, "entry_pc", "program.entry_pc") : cfg.load_address;
    cfg.text_size = config_hex(program, "text_size", "program.text_size");

    if (!config_has(root, "recompiler")) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rec = config_at(root, "recompiler");
    if (!config_has(rec, "seeds"))
        throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds_path = resolve_path(cfg.project_root, config_string(rec, "seeds"));
    cfg.out_dir_path =
        resolve_path(cfg.project_root, config_has(rec, "out_dir") ? config_string(rec, "out_dir") : "generated");
    config_read_bool(rec, "strict", cfg.strict);
    cfg.out_stem = config_has(rec, "out_stem") ? config_string(rec, "out_stem")
                                                : derive_out_stem(fs::path(rom_text).filename().string());

    if (config_has(rec, "bios_vectors")) read_bios_vectors(rec, cfg);
    if (config_has(rec, "bios_aliases")) read_bios_aliases(rec, cfg);

    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    return cfg;
}

}  // namespace TolvaneV4
