// The operating-system layer of the shard loader: listing the shard cache,
// the check every shard file passes before it is mapped, and the dynamic
// library operations (dlopen, dlsym, the exported functions of the library's
// dynamic symbol table, dlclose).
//
// Mapping a library runs its initialisers, so nothing is mapped by path: a
// library is opened once with O_NOFOLLOW, checked on that descriptor (a
// regular file, not writable by group or others, owned by this user or root,
// its directory not writable by group or others, its canonical path strictly
// under the canonical cache root, a 64-bit x86-64 ELF shared object whose
// program headers and segments all lie inside the file, so that a copy cut
// short is refused instead of faulting) and that same file is then mapped through
// /proc/self/fd/N. Callable from any thread; library opens are serialised.
#pragma once

#include <string>
#include <vector>

struct OverlayLib;

// Listing. The names in dir matching "*_*.so", sorted (0 when dir cannot be
// read); and the directories under backend_dir named "cg*", other than own,
// that hold at least one such name.
int psx_overlay_posix_scan_cache_dir(const std::string &dir, std::vector<std::string> *names);
int psx_overlay_posix_find_other_cache_tag(const std::string &backend_dir, const std::string &own,
                                           std::vector<std::string> *others);

// The check alone (the cache scan): 1 when path may be mapped, with its
// canonical path; else 0 and err = "refusing <path>: <reason>".
int psx_overlay_posix_check_file(const char *path, const char *canonical_root, std::string *canonical,
                                 std::string *err);

// Opening a library: the check, then dlopen(RTLD_NOW | RTLD_LOCAL) of that same
// file. With OVERLAY_LIB_EXPORTS the names of the functions it exports are read
// from its dynamic symbol table first. Null on failure, err holding the check's
// refusal or "dlopen(<path>) failed: <reason>". Opening a library that is
// already mapped returns the same module (the system counts references).
enum : int { OVERLAY_LIB_EXPORTS = 1 };
OverlayLib *psx_overlay_posix_library_open(const char *path, const char *canonical_root, int flags,
                                           std::string *err);
void *psx_overlay_posix_library_symbol(OverlayLib *lib, const char *name);
// Exported function number index: 1 with its name and address, 0 past the
// last, -1 when the library has no dynamic symbol table (or was opened
// without OVERLAY_LIB_EXPORTS).
int psx_overlay_posix_library_entry(OverlayLib *lib, size_t index, const char **name, void **address);
// The canonical path the library was opened from.
const char *psx_overlay_posix_library_path(const OverlayLib *lib);
void psx_overlay_posix_library_close(OverlayLib *lib);
