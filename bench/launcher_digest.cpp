// The launcher's digests over one 64 MiB image, against the system's sha256sum
// and sha1sum run on the same file (from the page cache) in the same process run.
// Compare the bytes/s columns:
//   Digest/Sha256, Digest/Sha1, Digest/Crc32    the digest of the image in memory
//   DigestFile/Sha256, DigestFile/Sha1          the file read whole, then digested
//                                               (what the launcher does with a ROM)
//   Tool/sha256sum, Tool/sha1sum                the system tool on the same file
//                                               (wall time of the child process)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_util.h"
#include "launcher/launcher_digest.h"

extern char **environ;

namespace {

constexpr size_t k_size = 64u << 20;

// The image: xorshift bytes, written once to the temporary directory and removed
// at exit.
struct Image {
    std::vector<u8> bytes;
    std::string path;
    Image() : bytes(k_size) {
        u64 x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < k_size; i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            for (int b = 0; b < 8; b++) bytes[i + b] = (u8)(x >> (8 * b));
        }
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvane_bench_digest_" + std::to_string(getpid()) + ".bin";
        if (!atomic_write_file(path, bytes.data(), bytes.size())) path.clear();
    }
    ~Image() {
        if (!path.empty()) unlink(path.c_str());
    }
};

const Image &image() {
    static Image s_image;
    return s_image;
}

enum Digest { SHA256, SHA1, CRC32 };

void run_digest(Digest which, const u8 *data, size_t size) {
    u8 digest[32];
    if (which == SHA256) mirelui_sha256_compute(data, size, digest);
    else if (which == SHA1) mirelui_sha1_compute(data, size, digest);
    else {
        const u32 crc = mirelui_crc32_compute(data, size);
        std::memcpy(digest, &crc, 4);
    }
    benchmark::DoNotOptimize(digest);
}

void BM_Digest(benchmark::State &state, Digest which) {
    const Image &img = image();
    for (auto _ : state) run_digest(which, img.bytes.data(), img.bytes.size());
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k_size);
}
BENCHMARK_CAPTURE(BM_Digest, Sha256, SHA256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Digest, Sha1, SHA1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Digest, Crc32, CRC32)->Unit(benchmark::kMillisecond);

void BM_DigestFile(benchmark::State &state, Digest which) {
    const Image &img = image();
    if (img.path.empty()) {
        state.SkipWithError("cannot write the bench image");
        return;
    }
    std::string data;
    for (auto _ : state) {
        if (!read_file_bounded(img.path, &data, k_size)) {
            state.SkipWithError("cannot read the bench image");
            return;
        }
        run_digest(which, reinterpret_cast<const u8 *>(data.data()), data.size());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k_size);
}
BENCHMARK_CAPTURE(BM_DigestFile, Sha256, SHA256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DigestFile, Sha1, SHA1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One run of the tool on the image, its output discarded; false when it could not
// run or failed.
bool run_tool(const char *tool, const std::string &path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(tool), const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Tool(benchmark::State &state, const char *tool) {
    const Image &img = image();
    if (img.path.empty()) {
        state.SkipWithError("cannot write the bench image");
        return;
    }
    for (auto _ : state)
        if (!run_tool(tool, img.path)) {
            state.SkipWithError("the tool is not installed or failed");
            return;
        }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k_size);
}
BENCHMARK_CAPTURE(BM_Tool, sha256sum, "sha256sum")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, sha1sum, "sha1sum")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
