// Shard files on Linux: directory listing, the pre-mapping check, dlopen
// through /proc/self/fd and the .dynsym walk.
//
// glibc recognises an already loaded library by the name it was opened with
// before it looks at the file, and a library opened as /proc/self/fd/N keeps
// that name after N is closed. Opening another file under the same number
// would then hand back the old library. Each open therefore maps through a
// descriptor number whose name no loaded library carries (probed with
// RTLD_NOLOAD while the number is free), under one lock; a library that is
// already loaded from the same file is still found through its device and
// inode, as it should be.
#include "overlay/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/psx_types.h"
#include "overlay/overlay_path_canon.h"

struct OverlayLib {
    void *dl = nullptr;
    std::string path;  // canonical
    bool has_symtab = false;
    std::vector<std::string> exports;
};

static std::mutex s_open_lock;

// ---- listing ------------------------------------------------------------------------

static bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Every entry name of dir (without "." and ".."); 0 when it cannot be read.
static int list_dir(const std::string &dir, std::vector<std::string> *names) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 0;
    }
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return 1;
}

int psx_overlay_posix_scan_cache_dir(const std::string &dir, std::vector<std::string> *names) {
    std::vector<std::string> all;
    if (!list_dir(dir, &all)) return 0;
    for (const std::string &n : all) {
        const size_t us = n.find('_');
        if (us != std::string::npos && us + 3 < n.size() && ends_with(n, ".so")) names->push_back(n);
    }
    return 1;
}

int psx_overlay_posix_find_other_cache_tag(const std::string &backend_dir, const std::string &own,
                                           std::vector<std::string> *others) {
    std::vector<std::string> all;
    if (!list_dir(backend_dir, &all)) return 0;
    for (const std::string &n : all) {
        if (n.rfind("cg", 0) != 0 || n == own) continue;
        std::vector<std::string> libs;
        if (psx_overlay_posix_scan_cache_dir(backend_dir + "/" + n, &libs) && !libs.empty()) others->push_back(n);
    }
    return 1;
}

// ---- the check ----------------------------------------------------------------------

static int refuse(std::string *err, const char *path, const std::string &why) {
    if (err) *err = std::string("refusing ") + path + ": " + why;
    return -1;
}

static bool read_at(int fd, void *buf, u64 size, u64 offset) {
    u64 done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, (char *)buf + done, size - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (u64)n;
    }
    return true;
}

// Why the file is not a library the dynamic loader can map without touching
// bytes past its end; empty when it is. A copy cut short keeps its headers but
// loses the tail of its segments, and mapping that tail faults with SIGBUS
// inside dlopen, so every program header and every segment's file bytes must
// lie inside the file.
static std::string elf_layout_problem(int fd, u64 size) {
    Elf64_Ehdr eh;
    unsigned char magic[SELFMAG];
    if (size >= SELFMAG && read_at(fd, magic, SELFMAG, 0) && std::memcmp(magic, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (size < sizeof eh || !read_at(fd, &eh, sizeof eh, 0)) return "cut short: no complete ELF header";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_X86_64)
        return "not a 64-bit little-endian x86-64 ELF file";
    if (eh.e_type != ET_DYN) return "not a shared object";
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM)
        return "malformed program header table";
    const u64 table = (u64)eh.e_phnum * sizeof(Elf64_Phdr);
    if (eh.e_phoff > size || table > size - eh.e_phoff)
        return "cut short: its program headers lie past the end of the file (" + std::to_string(size) + " bytes)";
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!read_at(fd, ph.data(), table, eh.e_phoff)) return "its program headers cannot be read";
    bool loadable = false;
    for (const Elf64_Phdr &p : ph) {
        if (p.p_type == PT_NULL) continue;
        loadable |= p.p_type == PT_LOAD;
        if (p.p_type == PT_LOAD && p.p_filesz > p.p_memsz) return "malformed segment: more file bytes than memory";
        if (p.p_offset > size || p.p_filesz > size - p.p_offset)
            return "cut short: a segment lies past the end of the file (" + std::to_string(size) + " bytes)";
    }
    if (!loadable) return "no loadable segment";
    return "";
}

// Opens and checks path; the descriptor (close-on-exec) or -1 with err set.
static int checked_open(const char *path, const char *root, std::string *canonical, std::string *err) {
    if (!root || root[0] != '/') return refuse(err, path, "the cache root does not canonicalize");
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        return refuse(err, path, e == ELOOP ? "it is a symbolic link" : std::string("cannot open: ") + strerror(e));
    }
    struct stat st;
    std::string why;
    char canon[PATH_MAX];
    if (fstat(fd, &st) != 0) why = std::string("cannot stat: ") + strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) why = "writable by group or others";
    else if (st.st_uid != geteuid() && st.st_uid != 0)
        why = "owned by uid " + std::to_string(st.st_uid) + ", not by this user or root";
    else if (!overlay_path_canonicalize_handle(fd, canon, sizeof canon)) why = "its canonical path cannot be read";
    else if (!overlay_path_strictly_under(root, canon))
        why = std::string("it resolves to ") + canon + ", outside the cache root " + root;
    if (why.empty()) why = elf_layout_problem(fd, (u64)st.st_size);
    if (why.empty()) {
        const std::string dir(canon, std::strrchr(canon, '/') - canon);
        struct stat ds;
        if (stat(dir.c_str(), &ds) != 0) why = "its directory " + dir + " cannot be read: " + strerror(errno);
        else if (ds.st_mode & (S_IWGRP | S_IWOTH)) why = "its directory " + dir + " is writable by group or others";
    }
    if (!why.empty()) {
        close(fd);
        return refuse(err, path, why);
    }
    if (canonical) *canonical = canon;
    return fd;
}

int psx_overlay_posix_check_file(const char *path, const char *canonical_root, std::string *canonical,
                                 std::string *err) {
    const int fd = checked_open(path, canonical_root, canonical, err);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// ---- the dynamic symbol table ---------------------------------------------------------------

static constexpr u64 k_symtab_max = 64u << 20;

static bool section_fits(const Elf64_Shdr &s, u64 file_size) {
    return s.sh_size <= k_symtab_max && s.sh_offset <= file_size && s.sh_size <= file_size - s.sh_offset;
}

// The defined, visible functions of the file's .dynsym; false when it has none
// (or the headers that lead to it are malformed).
static bool read_dynsym_functions(int fd, std::vector<std::string> *names) {
    struct stat st;
    Elf64_Ehdr eh;
    if (fstat(fd, &st) != 0 || !read_at(fd, &eh, sizeof eh, 0)) return false;
    const u64 size = (u64)st.st_size;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0)
        return false;
    const u64 table = (u64)eh.e_shnum * sizeof(Elf64_Shdr);
    if (eh.e_shoff > size || table > size - eh.e_shoff) return false;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!read_at(fd, sh.data(), table, eh.e_shoff)) return false;
    for (const Elf64_Shdr &s : sh) {
        if (s.sh_type != SHT_DYNSYM) continue;
        if (s.sh_entsize != sizeof(Elf64_Sym) || s.sh_link >= sh.size() || !section_fits(s, size)) return false;
        const Elf64_Shdr &str = sh[s.sh_link];
        if (str.sh_type != SHT_STRTAB || !section_fits(str, size)) return false;
        std::vector<Elf64_Sym> syms(s.sh_size / sizeof(Elf64_Sym));
        std::vector<char> strings(str.sh_size);
        if (!read_at(fd, syms.data(), syms.size() * sizeof(Elf64_Sym), s.sh_offset) ||
            !read_at(fd, strings.data(), strings.size(), str.sh_offset))
            return false;
        for (const Elf64_Sym &sym : syms) {
            const int bind = ELF64_ST_BIND(sym.st_info), type = ELF64_ST_TYPE(sym.st_info);
            const int vis = ELF64_ST_VISIBILITY(sym.st_other);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || (vis != STV_DEFAULT && vis != STV_PROTECTED)) continue;
            if (sym.st_name >= strings.size()) continue;
            const char *name = strings.data() + sym.st_name;
            const size_t left = strings.size() - sym.st_name;
            if (std::memchr(name, 0, left)) names->push_back(name);
        }
        return true;
    }
    return false;
}

// ---- mapping ----------------------------------------------------------------------------

static void proc_fd_name(int n, char *buf, size_t size) { std::snprintf(buf, size, "/proc/self/fd/%d", n); }

// 1 when a loaded library carries the name /proc/self/fd/n; n must not be open.
static int fd_name_in_use(int n) {
    char name[40];
    proc_fd_name(n, name, sizeof name);
    void *h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return 0;
    dlclose(h);
    return 1;
}

// Allows more descriptor numbers once, when the numbers below the soft limit
// all carry names of loaded libraries.
static bool raise_descriptor_limit() {
    static bool raised = false;
    struct rlimit rl;
    if (raised || getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return false;
    raised = true;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(rl.rlim_max, 65536);
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// A duplicate of fd under a number whose /proc/self/fd name is free; -1 when
// none is left. Called with s_open_lock held.
static int dup_with_free_name(int fd) {
    int from = 3;
    for (int tries = 0; tries < 1 << 17; tries++) {
        const int n = fcntl(fd, F_DUPFD_CLOEXEC, from);
        if (n < 0) {
            if ((errno == EMFILE || errno == EINVAL) && raise_descriptor_limit()) continue;
            return -1;
        }
        close(n);
        if (fd_name_in_use(n)) {
            from = n + 1;
            continue;
        }
        const int m = fcntl(fd, F_DUPFD_CLOEXEC, n);
        if (m == n) return m;
        if (m >= 0) close(m);  // another thread took n meanwhile: look again from there
        from = n;
    }
    errno = EMFILE;
    return -1;
}

OverlayLib *psx_overlay_posix_library_open(const char *path, const char *canonical_root, int flags,
                                           std::string *err) {
    std::string canonical;
    const int fd = checked_open(path, canonical_root, &canonical, err);
    if (fd < 0) return nullptr;
    OverlayLib *lib = new OverlayLib;
    lib->path = canonical;
    if (flags & OVERLAY_LIB_EXPORTS) lib->has_symtab = read_dynsym_functions(fd, &lib->exports);
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(s_open_lock);
        const int n = dup_with_free_name(fd);
        if (n < 0) {
            failure = std::string("no free descriptor number: ") + strerror(errno);
        } else {
            char name[40];
            proc_fd_name(n, name, sizeof name);
            lib->dl = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!lib->dl) {
                const char *e = dlerror();
                failure = e ? e : "unknown error";
            }
            close(n);
        }
    }
    close(fd);
    if (!lib->dl) {
        if (err) *err = std::string("dlopen(") + path + ") failed: " + failure;
        delete lib;
        return nullptr;
    }
    return lib;
}

void *psx_overlay_posix_library_symbol(OverlayLib *lib, const char *name) {
    return lib && lib->dl ? dlsym(lib->dl, name) : nullptr;
}

int psx_overlay_posix_library_entry(OverlayLib *lib, size_t index, const char **name, void **address) {
    if (!lib || !lib->has_symtab) return -1;
    if (index >= lib->exports.size()) return 0;
    if (name) *name = lib->exports[index].c_str();
    if (address) *address = dlsym(lib->dl, lib->exports[index].c_str());
    return 1;
}

const char *psx_overlay_posix_library_path(const OverlayLib *lib) { return lib ? lib->path.c_str() : ""; }

void psx_overlay_posix_library_close(OverlayLib *lib) {
    if (!lib) return;
    if (lib->dl) {
        std::lock_guard<std::mutex> lock(s_open_lock);
        dlclose(lib->dl);
    }
    delete lib;
}
