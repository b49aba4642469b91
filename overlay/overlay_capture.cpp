// Overlay capture: snapshots, their commit into the capture file and history,
// the addendum, the DMA hooks, the preserve queue and autocapture.
#include "overlay/overlay_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/file_util.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/crc32.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_loader.h"

// Saves guest code that has run, together with the addresses where it ran, as JSON before the
// evidence is lost. RAM and the execution bitmaps are copied into a CaptureJob, turned into text
// by overlay_capture_json and stored by write_and_commit. Two background threads write jobs: one
// drains a queue of snapshots taken before DMA overwrites code, the other writes the periodic
// snapshot that overlay_autocapture_tick starts and follows up with a code provider request.
// Nothing is captured until overlay_capture_on_dma has set s_active, and the capture path must be
// set before the history is configured.
static constexpr u32 k_ram_bytes = 0x200000u;
static constexpr u32 k_page_bytes = 4096;
static constexpr u32 k_pages = k_ram_bytes / k_page_bytes;
static constexpr u32 k_words_per_page = k_page_bytes / 4;
// This and k_page_bits count the u32 words of a bitmap, not its bits.
static constexpr u32 k_word_bits = PSX_RAM_WORD_BITMAP_WORDS;
static constexpr u32 k_page_bits = PSX_RAM_PAGE_BITMAP_WORDS;
static constexpr int k_dma_records_max = 4096;
static constexpr size_t k_preserve_queue_max = 8;
static constexpr u32 k_futility_max = 128;
static constexpr u64 k_signature_start = 0x14650FB0739D0383ull;
static constexpr u64 k_fnv_prime = 0x100000001B3ull;

// ---- configuration --------------------------------------------------------------------

static std::string s_path = "overlay_captures.json";
static int s_enabled;
// Set by the first DMA seen after the game has started, and cleared only by the test reset.
// Captures need it as well as, or instead of, s_enabled: write_current looks at s_active alone.
static int s_active;
// Controls only the addendum. The copies in the directory beside the capture file are written
// whether this is on or off.
static int s_history;
static std::string s_game_id = "UNKNOWN";
static std::string s_session;
static std::string s_persist_dir;
static std::string s_addendum_path;
static u32 s_addendum_seq;
static u64 s_last_appended_sig;
static std::atomic<int> s_fail_writes;  // test hook

// Numbered when a snapshot is taken, not when it is written, so that two writers finishing out of
// order can still tell which state is newer. The first snapshot gets 1.
static std::atomic<u32> s_snapshot_seq;
static u32 s_newest_committed_seq;
static bool s_any_committed;
static std::mutex s_commit_mutex;
static std::mutex s_addendum_mutex;

// ---- snapshots ------------------------------------------------------------------------

struct CaptureJob {
    std::vector<u8> ram;
    std::vector<u32> dispatch_bits, exec_bits;
    // One bit per 4 KB page: the pages to export, which the caller of job_from_live chooses.
    u32 pages[k_page_bits] = {};
    u64 signature = 0;
    u32 sequence = 0;
    u32 retries = 0;
    // Used by the periodic writer only; the preserve writer pauses in milliseconds instead of
    // waiting for a frame.
    u64 retry_frame = 0;
};

// Copies the whole 2 MB of RAM and both bitmaps, so a writer thread can work on the job while the
// guest goes on changing the originals. Allocation failure leaves as std::bad_alloc, which both
// callers catch.
static std::unique_ptr<CaptureJob> job_from_live(const u32 *pages) {
    std::unique_ptr<CaptureJob> job(new CaptureJob);
    const u8 *ram = memory_get_ram_ptr();
    job->ram.assign(ram, ram + k_ram_bytes);
    job->dispatch_bits.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + k_word_bits);
    job->exec_bits.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + k_word_bits);
    std::memcpy(job->pages, pages, sizeof job->pages);
    return job;
}

// Byte-wise XOR followed by a multiply that wraps at 64 bits. The result names the history files
// and detects repeated captures, so changing the start value or the order of the two steps makes
// old files unrecognisable as duplicates.
u64 overlay_capture_signature(const void *data, size_t size) {
    u64 h = k_signature_start;
    const u8 *p = (const u8 *)data;
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= k_fnv_prime;
    }
    return h;
}

static void base64_append(std::string &out, const u8 *p, size_t n) {
    static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const u32 v = (u32)p[i] << 16 | (u32)p[i + 1] << 8 | p[i + 2];
        const char q[4] = {k_alphabet[v >> 18], k_alphabet[(v >> 12) & 63], k_alphabet[(v >> 6) & 63],
                           k_alphabet[v & 63]};
        out.append(q, 4);
    }
    // One or two bytes are left over and are padded to four characters. For the single byte 0x4D,
    // v is 0x4D0000, which gives indices 19 and 16 and so "TQ==".
    if (i < n) {
        const u32 v = (u32)p[i] << 16 | (i + 1 < n ? (u32)p[i + 1] << 8 : 0);
        out += k_alphabet[v >> 18];
        out += k_alphabet[(v >> 12) & 63];
        out += i + 1 < n ? k_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

static bool bit(const u32 *bits, u32 index) { return (bits[index >> 5] >> (index & 31)) & 1; }

// Appends the addresses of the set bits as a quoted, comma-separated list. A bit index is a RAM
// word index: 0x4000 becomes 0x80010000. The longest item has 14 characters, which fits buf with
// its terminator.
static void pcs_append(std::string &out, const u32 *bits, u32 first_word, u32 end_word) {
    char buf[16];
    bool first = true;
    for (u32 w = first_word; w < end_word; w++) {
        if (!bit(bits, w)) continue;
        const int n = std::snprintf(buf, sizeof buf, "%s\"0x%08X\"", first ? "" : ", ", 0x80000000u | (w * 4));
        out.append(buf, (size_t)n);
        first = false;
    }
}

static bool any_bit(const u32 *bits, u32 first_word, u32 end_word) {
    for (u32 w = first_word; w < end_word; w++)
        if (bit(bits, w)) return true;
    return false;
}

std::string overlay_capture_json(const u8 *ram, const u32 *exec_bits, const u32 *dispatch_bits, const u32 *pages,
                                 u32 floor) {
    // A floor below 0x10000 is raised to page 16, which leaves the middle window empty; one beyond
    // RAM is cut to page 512, which empties the last.
    u32 floor_page = std::min(floor / k_page_bytes, k_pages);
    if (floor_page < 16) floor_page = 16;
    // Runs of pages are joined only inside a window. With a floor of 0x98000 the windows are pages
    // 0 to 15, 16 to 151 and 152 to 511, so code below and above the floor never shares a record
    // even when the pages touch.
    const u32 windows[3][2] = {{0, 16}, {16, floor_page}, {floor_page, k_pages}};
    std::string out = "[\n";
    bool first = true;
    char buf[96];
    for (const auto &win : windows) {
        u32 p = win[0];
        while (p < win[1]) {
            if (!bit(pages, p)) {
                p++;
                continue;
            }
            u32 last = p;
            while (last + 1 < win[1] && bit(pages, last + 1)) last++;
            const u32 start = p * k_page_bytes;
            u32 end = (last + 1) * k_page_bytes;
            // Takes one word beyond the run, so a branch in the last word keeps its delay slot.
            // Page 16 alone gives start 0x10000 and size 0x1004. A run that reaches the end of RAM
            // has no such word, and reading one would pass the buffer.
            if (end < k_ram_bytes) end += 4;
            p = last + 1;
            const u32 w0 = start / 4, w1 = end / 4;
            // A page can be selected merely because it was written to, as in write_current. Runs
            // without an executed or dispatched address are left out.
            if (!any_bit(exec_bits, w0, w1) && !any_bit(dispatch_bits, w0, w1)) continue;
            if (!first) out += ",\n";
            first = false;
            out += "  {\n    \"schema\": \"tolvane overlay capture v2\",\n";
            std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n", 0x80000000u | start,
                          end - start);
            out += buf;
            out += "    \"bytes_b64\": \"";
            base64_append(out, ram + start, end - start);
            out += "\",\n    \"executed_pcs\": [";
            pcs_append(out, exec_bits, w0, w1);
            out += "],\n    \"dispatch_entry_pcs\": [";
            pcs_append(out, dispatch_bits, w0, w1);
            out += "],\n    \"function_entry_pcs\": [],\n    \"seeds\": [";
            // The seeds repeat the dispatch entries, and the function entry list is always written
            // empty.
            pcs_append(out, dispatch_bits, w0, w1);
            out += "]\n  }";
        }
    }
    out += "\n]\n";
    return out;
}

// ---- commit ---------------------------------------------------------------------------

static std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bound of one byte more than expected limits the read of a large file while leaving room for
// a longer file to compare as different.
static bool file_equals(const std::string &path, const std::string &bytes) {
    std::string have;
    if (!read_file_bounded(path, &have, bytes.size() + 1)) return false;
    return have == bytes;
}

// The history name for a signature: the plain name, or the first -N name that
// is free or holds these bytes. identical says that the bytes are there.
static std::string history_name(const std::string &dir, u64 sig, const std::string &bytes, bool *identical) {
    // Tries the plain name, then -1, -2 and so on, so a file with the same signature but other
    // bytes is never overwritten. The caller holds s_commit_mutex, which stops the other writer
    // thread from taking the free name before it is written.
    char buf[64];
    for (u32 n = 0;; n++) {
        if (n == 0)
            std::snprintf(buf, sizeof buf, "/%016llX.json", (unsigned long long)sig);
        else
            std::snprintf(buf, sizeof buf, "/%016llX-%u.json", (unsigned long long)sig, n);
        const std::string name = dir + buf;
        struct stat st;
        // lstat does not follow links, so a dangling symbolic link counts as a name in use. Any
        // lstat failure is taken as a free name.
        if (lstat(name.c_str(), &st) != 0) {
            *identical = false;
            return name;
        }
        if (S_ISREG(st.st_mode) && file_equals(name, bytes)) {
            *identical = true;
            return name;
        }
    }
}

static bool write_whole(const std::string &path, const std::string &bytes) {
    if (s_fail_writes) return false;
    return atomic_write_file(path, bytes.data(), bytes.size()) != 0;
}

static void json_string_append(std::string &out, const std::string &s) {
    out += '"';
    char buf[8];
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and take
    // the control character branch. As it is they pass through unchanged.
    for (unsigned char c : s) {
        if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += (char)c;
        }
    }
    out += '"';
}

// The JSON text without white space outside strings.
static std::string json_compact(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    // escaped covers exactly one character after a backslash, so the quote in \" does not end the
    // string. The addendum holds one record per line, which is why the line breaks of the capture
    // text have to go.
    bool in_string = false, escaped = false;
    for (char c : s) {
        if (in_string) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

static bool append_addendum_line(const std::string &line) {
    const int fd = open(s_addendum_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    struct stat st;
    // An earlier append may have been cut short. Without the extra line break the new record would
    // be joined to that fragment and both would be unreadable. If the last byte can't be read, the
    // file is assumed to end properly.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        const int rfd = open_regular_file(s_addendum_path);
        char last = '\n';
        if (rfd >= 0) {
            if (pread(rfd, &last, 1, st.st_size - 1) != 1) last = '\n';
            close(rfd);
        }
        if (last != '\n') ok = write(fd, "\n", 1) == 1;
    }
    size_t off = 0;
    // write may accept only part of a long record, so the loop continues from the offset reached.
    // An interrupted call is repeated; a result of 0 ends it as a failure.
    while (ok && off < line.size()) {
        const ssize_t n = write(fd, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else off += (size_t)n;
    }
    if (ok && fsync(fd) != 0) ok = false;
    close(fd);
    return ok && !s_fail_writes;
}

static void append_history(const std::string &json, const std::string &history_file, u64 sig, const char *reason) {
    std::lock_guard<std::mutex> lock(s_addendum_mutex);
    // Only the last appended signature is compared: captures A, A, B, A give records for A, B and
    // A.
    if (sig == s_last_appended_sig) return;
    // The number is used up even when a later step fails, so the sequence in the addendum can have
    // gaps.
    const u32 seq = ++s_addendum_seq;
    char head[512];
    std::string line;
    if (!s_persist_dir.empty()) {
        char name[128];
        std::snprintf(name, sizeof name, "_%s_%04u_%016llX.json", s_session.c_str(), seq, (unsigned long long)sig);
        const std::string persisted = s_persist_dir + "/" + s_game_id + name;
        // The snapshot file is written before the line that names it. On failure the signature
        // isn't recorded, so a later capture with the same content is tried again.
        if (!write_whole(persisted, json)) {
            std::fprintf(stderr, "tolvane: failed to persist overlay capture snapshot %s\n", persisted.c_str());
            return;
        }
        std::snprintf(head, sizeof head,
                      "{\"schema\":\"tolvane overlay capture addendum v2\",\"game\":\"%s\",\"session\":\"%s\","
                      "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"snapshot\":",
                      s_game_id.c_str(), s_session.c_str(), seq, reason, (unsigned long long)sig);
        line = head;
        json_string_append(line, persisted);
    } else {
        std::snprintf(head, sizeof head,
                      "{\"schema\":\"tolvane overlay capture addendum v1\",\"game\":\"%s\",\"session\":\"%s\","
                      "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"captures\":",
                      s_game_id.c_str(), s_session.c_str(), seq, reason, (unsigned long long)sig);
        line = head;
        line += json_compact(json);
    }
    (void)history_file;
    line += "}\n";
    if (!append_addendum_line(line)) {
        std::fprintf(stderr, "tolvane: failed to append overlay capture history %s\n", s_addendum_path.c_str());
        return;
    }
    // Reached only after the line has been written and synced; setting it earlier would make a
    // failed record look like a duplicate.
    s_last_appended_sig = sig;
}

// Writes the snapshot's capture file: the temporary beside the capture file
// first, the history copy, then the temporary renamed over the capture file
// unless a newer snapshot was committed meanwhile. The signature, 0 on failure.
static u64 write_and_commit(const std::string &json, u32 sequence, const char *reason) {
    const std::string dir = dir_of(s_path);
    AtomicFile tmp;
    {
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return 0;
        // The large write to the temporary happens before s_commit_mutex is taken, so the two
        // writer threads hold each other up only for the history copy and the rename. A failure
        // here returns before the history is touched.
        if (s_fail_writes || !atomic_file_begin(dfd, base_of(s_path), s_path, &tmp) ||
            !atomic_file_write(&tmp, json.data(), json.size())) {
            atomic_file_discard(&tmp);
            return 0;
        }
    }
    const u64 sig = overlay_capture_signature(json.data(), json.size());
    bool history_ok = true;
    std::string hist;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        const std::string hdir = s_path + ".d";
        mkdir(hdir.c_str(), 0755);
        bool identical = false;
        hist = history_name(hdir, sig, json, &identical);
        if (!identical && !write_whole(hist, json)) {
            std::fprintf(stderr, "tolvane: ERROR: additive capture history write failed: %s\n", hist.c_str());
            history_ok = false;
        }
        // An older snapshot may finish late. If sequence 8 is committed and 7 arrives afterwards,
        // 7 stays in the history but must not replace the newer capture file.
        if (s_any_committed && s_newest_committed_seq > sequence) {
            atomic_file_discard(&tmp);
        } else if (atomic_file_commit(&tmp)) {
            s_newest_committed_seq = sequence;
            s_any_committed = true;
        } else {
            std::fprintf(stderr, "tolvane: ERROR: latest capture write failed: %s\n", s_path.c_str());
        }
    }
    // The history copy decides success. If only the rename failed, the bytes are still kept and
    // the signature is returned, so the writers don't retry; if the history copy failed, 0 makes
    // them retry even when the capture file was replaced.
    if (!history_ok) return 0;
    if (s_history) append_history(json, hist, sig, reason);
    return sig;
}

static u64 write_job(CaptureJob *job, const char *reason) {
    // The region floor is read when the job is written, not when it was taken, so a retry uses the
    // floor then in force.
    const std::string json = overlay_capture_json(job->ram.data(), job->exec_bits.data(), job->dispatch_bits.data(),
                                                  job->pages, g_overlay_region_floor);
    job->signature = write_and_commit(json, job->sequence, reason);
    return job->signature;
}

// Works on live RAM and bitmaps without a copy, on the calling thread, so the guest must not run
// meanwhile. It selects dirty pages, unlike the queued and periodic jobs, which select pages with
// executed code.
static u64 write_current(const char *reason) {
    if (!s_active) return 0;
    u32 pages[k_page_bits];
    for (u32 i = 0; i < k_page_bits; i++) pages[i] = dirty_ram_get_bitmap_word((int)i);
    const u32 seq = ++s_snapshot_seq;
    const std::string json = overlay_capture_json(memory_get_ram_ptr(), g_dirty_ram_exec_pc_bitmap,
                                                  g_dirty_ram_dispatch_pc_bitmap, pages, g_overlay_region_floor);
    return write_and_commit(json, seq, reason);
}

u64 overlay_capture_write_json() { return write_current("shutdown-or-manual"); }

// ---- configuration --------------------------------------------------------------------

static void preserve_start();

// Null or empty restores the default name; a path that is too long leaves the old one in place and
// returns 0. The addendum path isn't updated here: it is derived in
// overlay_capture_configure_history, which therefore has to come later.
int overlay_capture_set_path(const char *path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n > (size_t)OVERLAY_CAPTURE_PATH_MAX) {
        std::fprintf(stderr, "tolvane: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    s_path = n ? path : "overlay_captures.json";
    preserve_start();
    return 1;
}

void overlay_capture_init(const char *dir) {
    const std::string d = dir && *dir ? dir : ".";
    overlay_capture_set_path((d + "/overlay_captures.json").c_str());
}

void overlay_capture_set_out_dir(const char *dir) { overlay_capture_init(dir); }

void overlay_capture_set_enabled(int on) { s_enabled = on ? 1 : 0; }

std::string overlay_capture_path() { return s_path; }

void overlay_capture_configure_history(int on, const char *persist_dir, const char *game_id) {
    std::lock_guard<std::mutex> lock(s_addendum_mutex);
    s_persist_dir.clear();
    s_addendum_seq = 0;
    s_last_appended_sig = 0;
    s_history = on ? 1 : 0;
    s_game_id.clear();
    // Keeps letters, digits and '-', turns the rest into '_' and stops at 63 characters. The id is
    // put into file names and JSON text without escaping, so "A/B 1" has to become "A_B_1".
    for (const char *p = game_id; p && *p && s_game_id.size() < 63; p++) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        s_game_id += keep ? c : '_';
    }
    if (s_game_id.empty()) s_game_id = "UNKNOWN";
    if (persist_dir && *persist_dir) s_persist_dir = persist_dir;
    s_addendum_path = dir_of(s_path) + "/overlay_captures.addendum.jsonl";
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // The process id separates two runs that start within the same second.
    s_session = std::string(stamp) + "-p" + std::to_string((int)getpid());
    if (s_history)
        std::printf("tolvane: durable overlay capture history enabled (%s%s%s)\n", s_addendum_path.c_str(),
                    s_persist_dir.empty() ? "" : "; immutable dir=", s_persist_dir.c_str());
}

// ---- the DMA copy table ---------------------------------------------------------------

struct DmaCopy {
    u32 address;
    std::vector<u8> bytes;
};
static std::vector<DmaCopy> s_dma_copies;

void overlay_capture_on_dma(u32 address, u32 bytes, const u8 *ram) {
    if (!s_enabled || bytes == 0) return;
    // Transfers before the game starts are ignored, so they neither fill the table nor activate
    // capture.
    if (!fntrace_is_game_started()) return;
    s_active = 1;
    // One record per start address, holding the latest bytes. A repeated identical transfer
    // changes nothing. When the table is full, new addresses are dropped but known ones are still
    // updated.
    for (DmaCopy &c : s_dma_copies) {
        if (c.address != address) continue;
        if (c.bytes.size() == bytes && std::memcmp(c.bytes.data(), ram, bytes) == 0) return;
        c.bytes.assign(ram, ram + bytes);
        return;
    }
    if ((int)s_dma_copies.size() >= k_dma_records_max) return;
    s_dma_copies.push_back({address, std::vector<u8>(ram, ram + bytes)});
}

int overlay_capture_count() { return (int)s_dma_copies.size(); }

u32 overlay_capture_get_region_crc(u32 address, u32 size) {
    // Gaps between the copies count as zero bytes. A copy is used only if it starts inside the
    // region, and is cut at the region's end: with size 0x1000, a copy of 0x1000 bytes at offset
    // 0x800 supplies 0x800. Where copies overlap, the later table entry wins.
    std::vector<u8> buf(size, 0);
    for (const DmaCopy &c : s_dma_copies) {
        if (c.address < address || c.address - address >= size) continue;
        const u32 off = c.address - address;
        const size_t n = std::min<size_t>(c.bytes.size(), size - off);
        std::memcpy(buf.data() + off, c.bytes.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

// ---- preserve queue -------------------------------------------------------------------

static std::mutex s_queue_mutex;
static std::condition_variable s_queue_cv;
// Holds owning raw pointers. The queue, the stop and busy flags and s_preserve_running are guarded
// by s_queue_mutex.
static std::deque<CaptureJob *> s_queue;
static bool s_queue_stop;
static bool s_queue_busy;  // the writer holds a job
static std::thread s_preserve_thread;
static bool s_preserve_running;

static void preserve_writer() {
    // Linux allows 15 characters and a terminator for a thread name; this one uses them fully.
    pthread_setname_np(pthread_self(), "overlay-preserv");
    std::unique_lock<std::mutex> lock(s_queue_mutex);
    for (;;) {
        // After a stop request the loop still runs until the queue is empty, so waiting snapshots
        // are written before the thread ends.
        s_queue_cv.wait(lock, [] { return s_queue_stop || !s_queue.empty(); });
        if (s_queue.empty()) break;  // stop with nothing left
        CaptureJob *job = s_queue.front();
        s_queue.pop_front();
        s_queue_busy = true;
        // The lock is released during file output; otherwise overlay_capture_before_dma would wait
        // for the disk when it queues the next job.
        lock.unlock();
        const u64 sig = write_job(job, "preserve-outgoing");
        lock.lock();
        if (sig) {
            s_queue_busy = false;
            delete job;
            continue;
        }
        job->retries++;
        // While the program runs, a job is retried without limit. Only after a stop request is it
        // given up, once retries reaches 5, so that shutdown can finish.
        if (s_queue_stop && job->retries >= 5) {
            std::fprintf(stderr,
                         "tolvane: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            s_queue_busy = false;
            delete job;
            continue;
        }
        // The pauses are 100, 200 and 300 ms, then 1000 ms. s_queue_busy stays true during the
        // pause, so the job still counts against the queue limit.
        const u32 pause_ms = job->retries >= 4 ? 1000 : 100 * job->retries;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        lock.lock();
        s_queue_busy = false;
        // The job goes to the back, behind younger ones. That is harmless to the capture file
        // because write_and_commit compares sequence numbers.
        s_queue.push_back(job);
    }
}

static void capture_threads_at_exit();

static void preserve_start() {
    static bool s_exit_hook;
    if (!s_exit_hook) std::atexit(capture_threads_at_exit);  // joined before the thread objects are destroyed
    s_exit_hook = true;
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    if (s_preserve_running) return;
    s_queue_stop = false;
    try {
        s_preserve_thread = std::thread(preserve_writer);
        s_preserve_running = true;
    } catch (const std::system_error &) {
        s_preserve_running = false;
    }
}

static void preserve_stop() {
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        if (!s_preserve_running) return;
        s_queue_stop = true;
    }
    s_queue_cv.notify_all();
    // Joined without the lock, which the writer needs to drain the queue.
    s_preserve_thread.join();
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    s_preserve_running = false;
}

// Hands a job to the preserve writer; false when the writer is not running or
// the queue is full (the caller writes synchronously instead).
static bool preserve_queue(std::unique_ptr<CaptureJob> &job) {
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        // The job in the writer's hands counts too: seven waiting and one being written is full.
        // This bounds the memory, as a job carries a 2 MB copy of RAM.
        if (!s_preserve_running || s_queue_stop || s_queue.size() + (s_queue_busy ? 1 : 0) >= k_preserve_queue_max)
            return false;
        // Ownership passes only here. When false is returned the caller still has its job.
        s_queue.push_back(job.release());
    }
    s_queue_cv.notify_one();
    return true;
}

int overlay_capture_preserve_queued() {
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    return (int)s_queue.size() + (s_queue_busy ? 1 : 0);
}

static bool page_has_exec(u32 page) {
    if (page >= k_pages) return false;
    // A page has 1024 words and so 32 bitmap words: page 16 is covered by words 512 to 543.
    for (u32 w = page * k_words_per_page / 32; w < (page + 1) * k_words_per_page / 32; w++)
        if (g_dirty_ram_exec_pc_bitmap[w]) return true;
    return false;
}

// Has to run before the transfer changes RAM: it saves the code about to be overwritten and then
// forgets its execution marks. When none of the touched pages has executed code, nothing is saved
// or cleared.
void overlay_capture_before_dma(u32 address, u32 bytes) {
    if (!s_enabled || !s_active || bytes == 0) return;
    address &= k_ram_bytes - 1;
    const u32 first = address / k_page_bytes;
    const u64 end = (u64)address + bytes;
    // The end is 64 bits wide so that the sum can't wrap. Address 0x10000 with 0x1000 bytes
    // touches page 16 only, because the last byte decides. A transfer past the end of RAM is cut
    // at page 511 and not continued at page 0.
    const u32 last = end > k_ram_bytes ? k_pages - 1 : (u32)((end - 1) / k_page_bytes);
    bool executed = false;
    for (u32 p = first; p <= last && !executed; p++) executed = page_has_exec(p);
    if (!executed) return;

    u32 pages[k_page_bits] = {};
    // One neighbour on either side is saved as well if it has executed code, so code that crosses
    // a page boundary stays whole. The test for 0 keeps first - 1 from wrapping.
    for (u32 p = first == 0 ? 0 : first - 1; p <= last + 1 && p < k_pages; p++)
        if (page_has_exec(p)) pages[p >> 5] |= 1u << (p & 31);
    bool queued = false;
    try {
        std::unique_ptr<CaptureJob> job = job_from_live(pages);
        job->sequence = ++s_snapshot_seq;
        queued = preserve_queue(job);
    } catch (const std::bad_alloc &) {
        queued = false;
    }
    // A full queue, a missing writer or lack of memory leads to a synchronous write, which must
    // finish before the marks are cleared and the DMA proceeds.
    if (!queued && !write_current("preserve-sync-fallback"))
        std::fprintf(stderr, "tolvane: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");

    // Cleared even when saving failed, since the old marks would otherwise be attributed to the
    // new bytes. The neighbour pages keep their marks because their contents stay.
    for (u32 p = first; p <= last; p++) {
        const u32 w0 = p * k_words_per_page / 32, w1 = (p + 1) * k_words_per_page / 32;
        std::fill(g_dirty_ram_exec_pc_bitmap + w0, g_dirty_ram_exec_pc_bitmap + w1, 0u);
        std::fill(g_dirty_ram_dispatch_pc_bitmap + w0, g_dirty_ram_dispatch_pc_bitmap + w1, 0u);
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    }
}

// ---- autocapture ----------------------------------------------------------------------

enum : int { WRITER_IDLE = 0, WRITER_BUSY = 1, WRITER_DONE = 2 };

static int s_auto_enabled;
// The tick sets BUSY, the writer thread sets DONE, and whoever joins the thread sets IDLE. While
// it is BUSY the job and s_writer_failed belong to the thread.
static std::atomic<int> s_writer_state;
static std::thread s_writer_thread;
static std::unique_ptr<CaptureJob> s_writer_job;  // being written, or waiting for a retry
static bool s_writer_failed;
static u64 s_last_check_frame;
static u64 s_last_dispatches, s_last_insns;
static u64 s_dispatch_delta, s_insns_delta;
static u32 s_triggers;
static u64 s_next_allowed_frame;
static bool s_request_pending;
static u64 s_request_sig;
static u64 s_request_retry_frame;
static u32 s_request_attempts;
static u64 s_last_request_sig;
static int s_last_request_candidates = -1;
static u32 s_futile_count;
static u32 s_backoff_mult = 1;

// Grows by 6 frames per failure up to 60: three failures wait 18 frames, ten or more wait 60.
u32 overlay_capture_retry_frames(u32 failures) { return failures <= 10 ? 6 * failures : 60; }

void overlay_autocapture_set_enabled(int on) { s_auto_enabled = on ? 1 : 0; }

static void provider_request_try() {
    const u64 now = s_frame_count;
    const CodeProviderOps *p = code_provider_active();
    if (now < s_request_retry_frame) return;
    // A busy provider isn't counted as a failed attempt; the request simply stays pending for the
    // next tick.
    if (p->busy && p->busy()) return;
    const int candidates = overlay_loader_registered_count();
    // The same capture with the same number of registered entries as at the last accepted request
    // would bring nothing new. The wait doubles each time: 600 frames at first, then 1200, up to
    // 128 * 300 = 38400. An accepted request sets the multiplier back to 1.
    if (s_request_sig == s_last_request_sig && candidates == s_last_request_candidates) {
        s_futile_count++;
        s_backoff_mult = std::min(s_backoff_mult * 2, k_futility_max);
        s_request_pending = false;
        s_next_allowed_frame = now + (u64)s_backoff_mult * 300;
        return;
    }
    if (p->request && p->request()) {
        s_triggers++;
        s_backoff_mult = 1;
        s_last_request_sig = s_request_sig;
        s_last_request_candidates = candidates;
        s_request_pending = false;
        return;
    }
    s_request_attempts++;
    s_request_retry_frame = now + overlay_capture_retry_frames(s_request_attempts);
}

static void writer_run(CaptureJob *job) {
    // Must be stored before DONE, which is what lets the tick read the result and the job's
    // signature.
    s_writer_failed = write_job(job, "autocap") == 0;
    s_writer_state.store(WRITER_DONE);
}

static bool writer_start() {
    // Set before the thread exists. Set afterwards, it could overwrite the DONE of a quick writer,
    // and the tick would never collect the result.
    s_writer_state.store(WRITER_BUSY);
    try {
        // The thread only borrows the job, so s_writer_job must not be reset until the thread is
        // joined.
        CaptureJob *job = s_writer_job.get();
        s_writer_thread = std::thread([job] {
            pthread_setname_np(pthread_self(), "overlay-capture");
            writer_run(job);
        });
        return true;
    } catch (const std::system_error &) {
        s_writer_state.store(WRITER_IDLE);
        return false;
    }
}

// Moves the periodic capture on by one stage per call: collect a finished write, retry a failed
// one, ask the provider, or look for a reason to capture. The earlier stages return, so no new
// snapshot is taken while one is unwritten or its request is pending.
void overlay_autocapture_tick() {
    const u64 now = s_frame_count;
    if (s_writer_state.load() == WRITER_DONE) {
        s_writer_thread.join();
        s_writer_state.store(WRITER_IDLE);
        // The failed job is kept with its copied data. The live marks were cleared when it was
        // taken, so a fresh snapshot could not replace it.
        if (s_writer_failed) {
            s_writer_job->retries++;
            s_writer_job->retry_frame = now + overlay_capture_retry_frames(s_writer_job->retries);
            return;
        }
        s_request_pending = true;
        s_request_sig = s_writer_job->signature;
        s_request_attempts = 0;
        s_request_retry_frame = now;
        s_writer_job.reset();
        provider_request_try();
        return;
    }
    if (s_writer_job) {
        if (s_writer_state.load() == WRITER_IDLE && now >= s_writer_job->retry_frame && !writer_start()) {
            s_writer_job->retries++;
            s_writer_job->retry_frame = now + overlay_capture_retry_frames(s_writer_job->retries);
        }
        return;
    }
    if (s_request_pending) {
        provider_request_try();
        return;
    }
    if (!s_auto_enabled || !s_active || s_writer_state.load() != WRITER_IDLE) return;
    if (now - s_last_check_frame < 120) return;
    s_last_check_frame = now;
    // Activity since the previous check, at least 120 frames ago. The baselines advance even if a
    // later test returns, so activity during a disc load is not carried over to the next check.
    s_dispatch_delta = g_dirty_window_dispatches - s_last_dispatches;
    s_insns_delta = g_dirty_ram_insns_run - s_last_insns;
    s_last_dispatches = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    // Either measure is enough: 40 dispatches with 150000 interpreted instructions goes on, 40
    // with 50000 does not.
    if (s_dispatch_delta < 128 && s_insns_delta < 100000) return;
    if (cdrom_load_in_progress()) return;
    const CodeProviderOps *p = code_provider_active();
    if (p->busy && p->busy()) return;
    if (now < s_next_allowed_frame) return;
    // Claimed before the snapshot is made, so running out of memory or threads also waits 300
    // frames before another attempt.
    s_next_allowed_frame = now + 300;
    u32 pages[k_page_bits] = {};
    for (u32 pg = 0; pg < k_pages; pg++)
        if (page_has_exec(pg)) pages[pg >> 5] |= 1u << (pg & 31);
    try {
        s_writer_job = job_from_live(pages);
    } catch (const std::bad_alloc &) {
        return;
    }
    s_writer_job->sequence = ++s_snapshot_seq;
    if (!writer_start()) {
        s_writer_job.reset();
        return;
    }
    // Done only once the writer has its own copies. If the thread could not start, the marks stay
    // and the next snapshot includes them.
    std::fill(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + k_word_bits, 0u);
    std::fill(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + k_word_bits, 0u);
    std::fill(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + k_page_bits, 0u);
}

void overlay_autocapture_get_status(int *enabled, u32 *triggers, u64 *last_dispatch_delta) {
    if (enabled) *enabled = s_auto_enabled;
    if (triggers) *triggers = s_triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_dispatch_delta;
}

u64 overlay_autocapture_last_insns_delta() { return s_insns_delta; }

void overlay_autocapture_get_futility(u32 *multiplier, u32 *futile_count) {
    if (multiplier) *multiplier = s_backoff_mult;
    if (futile_count) *futile_count = s_futile_count;
}

// ---- shutdown -------------------------------------------------------------------------

void overlay_autocapture_shutdown() {
    // Does nothing for a job that is merely waiting for its retry. A running writer is joined and
    // its job dropped whatever the outcome; overlay_capture_wait_pending is the one that passes a
    // failed job on.
    if (s_writer_state.load() == WRITER_IDLE) return;
    s_writer_thread.join();
    s_writer_state.store(WRITER_IDLE);
    s_writer_job.reset();
}

void overlay_capture_wait_pending() {
    if (s_writer_state.load() != WRITER_IDLE) {
        s_writer_thread.join();
        s_writer_state.store(WRITER_IDLE);
        // A failed job is kept for the hand-over below.
        if (!s_writer_failed) s_writer_job.reset();
    }
    // Has to come before preserve_stop, after which the queue refuses jobs. Earlier failed
    // attempts stay counted in retries and reduce those left during shutdown.
    if (s_writer_job && !preserve_queue(s_writer_job)) {
        std::fprintf(stderr, "tolvane: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
        s_writer_job.reset();
    }
    preserve_stop();
}

// Every exit path: a periodic writer is joined and the preserve queue drained,
// so no thread is left joinable when the program ends.
static void capture_threads_at_exit() {
    // A writer in the DONE state has finished but is still joinable, and destroying a joinable
    // std::thread terminates the program.
    if (s_writer_state.load() != WRITER_IDLE) {
        s_writer_thread.join();
        s_writer_state.store(WRITER_IDLE);
    }
    preserve_stop();
}

// ---- test support ---------------------------------------------------------------------

void overlay_capture_fail_writes_for_tests(int on) { s_fail_writes = on; }

void overlay_capture_reset_for_tests() {
    if (s_writer_state.load() != WRITER_IDLE) s_writer_thread.join();
    s_writer_state.store(WRITER_IDLE);
    s_writer_job.reset();
    // The threads are stopped before the statics they use are cleared. Write failures are still
    // simulated at this point if switched on, so a queued job can take 100 + 200 + 300 + 1000 ms
    // before it is dropped.
    preserve_stop();
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        for (CaptureJob *j : s_queue) delete j;
        s_queue.clear();
        // The preserve writer is not restarted here; the next overlay_capture_set_path does that.
        s_queue_stop = false;
    }
    s_path = "overlay_captures.json";
    s_enabled = s_active = s_history = 0;
    s_game_id = "UNKNOWN";
    s_session.clear();
    s_persist_dir.clear();
    s_addendum_path.clear();
    s_addendum_seq = 0;
    s_last_appended_sig = 0;
    s_fail_writes = 0;
    s_snapshot_seq = 0;
    s_newest_committed_seq = 0;
    s_any_committed = false;
    s_dma_copies.clear();
    s_auto_enabled = 0;
    s_writer_failed = false;
    // The interpreter's own counters aren't reset, so the first check afterwards sees their full
    // totals as the delta.
    s_last_check_frame = s_last_dispatches = s_last_insns = s_dispatch_delta = s_insns_delta = 0;
    s_triggers = 0;
    s_next_allowed_frame = 0;
    s_request_pending = false;
    s_request_sig = s_request_retry_frame = 0;
    s_request_attempts = 0;
    s_last_request_sig = 0;
    s_last_request_candidates = -1;
    s_futile_count = 0;
    s_backoff_mult = 1;
}
