/*
 * Makes test inputs in two ways: by running the disc builder as a child process, or by laying out
 * raw-sector, WAVE and ISO 9660 bytes by hand. The builder goes through run_program, which merges
 * the child's output into one pipe and turns its end into an exit status. The ISO functions write
 * in place into one image vector and do not grow it, so the blank image comes first and must
 * already cover each offset used.
 */
#include "support/disc_fixture.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char **environ;

namespace fs = std::filesystem;

// A second call within one test wipes what the first call's directory held.
std::string test_scratch_dir() {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no_test";
    // Parameterised tests carry slashes in their names; left in, "A/B.C/0" would become nested
    // directories instead of "A_B.C_0".
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(TOLVANE_BINARY_DIR) / "testwork" / "scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// argv must not be empty, since its first element is the program. A child ended by a signal gives
// -1.
int run_program(const std::vector<std::string> &argv, std::string *output) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the read loop would never see end of file.
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(pipefd[0]);
    // posix_spawnp returns its error code, so the message comes from rc and not from errno.
    if (output) *output = rc == 0 ? text : argv[0] + ": " + std::strerror(rc);
    if (rc != 0) return -1;
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_mkdisc(const std::vector<std::string> &args, std::string *output) {
    std::vector<std::string> argv = {TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tools/mkdisc.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, output) == 0;
}

void write_bytes(const std::string &path, const std::vector<u8> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    // A failed open is caught here too, because the stream stays in its failed state.
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string &path, const std::string &text) {
    write_bytes(path, std::vector<u8>(text.begin(), text.end()));
}

// A file that cannot be opened reads as empty.
std::vector<u8> read_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

std::vector<u8> raw_sector_head(u32 lba, u8 mode) {
    // 75 sectors make a second and 4500 a minute: lba 16 gives 166, which is 00:02:16, stored as
    // bytes 00 02 16 hex.
    const u32 a = lba + 150;
    auto bcd = [](u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); };
    const u8 head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                         bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75), mode};
    return std::vector<u8>(head, head + 16);
}

std::vector<u8> wav_file(const std::vector<u8> &pcm, u16 channels, u32 rate, u16 bits) {
    std::vector<u8> w;
    auto put = [&](u32 v, int bytes) {
        for (int i = 0; i < bytes; i++) w.push_back((u8)(v >> (8 * i)));
    };
    auto tag = [&](const char *t) {
        for (int i = 0; i < 4; i++) w.push_back((u8)t[i]);
    };
    tag("RIFF");
    // Counts what follows this field: "WAVE" 4, LIST chunk 10, format chunk 24, data header 8,
    // then the samples. Four sample bytes give 50.
    put((u32)(4 + 10 + 24 + 8 + pcm.size()), 4);
    tag("WAVE");
    tag("LIST");  // a chunk a reader must skip
    put(2, 4);
    put(0, 2);
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    // Bytes per second, then bytes per sample frame: the default format gives 176400 and 4.
    put(rate * channels * bits / 8, 4);
    put((u32)(channels * bits / 8), 2);
    put(bits, 2);
    tag("data");
    put((u32)pcm.size(), 4);
    w.insert(w.end(), pcm.begin(), pcm.end());
    return w;
}

// Little-endian copy first, then big-endian: 0x12345678 becomes 78 56 34 12 12 34 56 78.
static void put_both32(u8 *p, u32 v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (u8)(v >> (8 * i));
        p[7 - i] = (u8)(v >> (8 * i));
    }
}

std::vector<u8> iso_blank_image(u32 sectors) { return std::vector<u8>((size_t)sectors * 2048, 0); }

// The image needs at least 17 sectors, as the descriptor fills sector 16.
void iso_put_pvd(std::vector<u8> &image, const std::string &volume_id, u32 root_lba, u32 root_size) {
    u8 *pvd = image.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, volume_id.data(), std::min<size_t>(volume_id.size(), 32));
    put_both32(pvd + 80, (u32)(image.size() / 2048));
    // The root's identifier is a single zero byte, so its record is 33 + 1 = 34 bytes. The string
    // is built by count because a plain literal would end at the zero.
    iso_put_record(image, 16 * 2048 + 156, root_lba, root_size, true, std::string(1, '\0'), 34);
}

u32 iso_put_record(std::vector<u8> &image, size_t offset, u32 lba, u32 size, bool is_dir, const std::string &ident,
                   u32 record_len, int id_len_override) {
    // An even identifier length gets a padding byte to keep the record even: 4 and 5 characters
    // both give 38.
    if (record_len == 0) record_len = (u32)(33 + ident.size() + (ident.size() % 2 == 0 ? 1 : 0));
    u8 *r = image.data() + offset;
    std::memset(r, 0, record_len);
    r[0] = (u8)record_len;
    put_both32(r + 2, lba);
    put_both32(r + 10, size);
    r[25] = is_dir ? 0x02 : 0x00;
    // An override changes just this byte; the identifier itself is still copied at its real
    // length.
    r[32] = (u8)(id_len_override >= 0 ? id_len_override : (int)ident.size());
    // The copy stops at the record's end, so a record length of 33 or less stores no identifier.
    std::memcpy(r + 33, ident.data(), std::min<size_t>(ident.size(), record_len > 33 ? record_len - 33 : 0));
    return record_len;
}
