// Memory-card images: creation, loading and refusal of card files, the
// formatted layout, sector access, failed and retried writes, crash safety of
// the card file, the launcher summary and the debug accessors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_harness.h"

using namespace sio_test;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a card that was
// never written shows up as a content mismatch against the expected image.
std::vector<u8> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::string &path, const std::vector<u8> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// lstat looks at the name itself, so a link whose target is missing still counts as existing. stat
// would follow the link and report nothing there.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The reference image comes from memcard_format, the code under test. Only FormattedLayout checks
// its bytes independently; the other tests compare against it.
std::vector<u8> formatted() {
    std::vector<u8> img(MEMCARD_SIZE);
    memcard_format(img.data());
    return img;
}

// Copies 128-byte frame n, e.g. frame 5 is bytes 640 to 767. n must be below 1024, since the
// iterators are not checked against the end of the image.
std::vector<u8> frame(const std::vector<u8> &img, u32 n) {
    return std::vector<u8>(img.begin() + n * 128, img.begin() + (n + 1) * 128);
}

TEST(MemcardTest, FormattedLayout) {
    std::vector<u8> img = formatted();
    std::vector<u8> header(128, 0), dir(128, 0), broken(128, 0);
    // Byte 127 is the XOR of bytes 0 to 126: 'M' ^ 'C' = 0x4D ^ 0x43 = 0x0E. In a directory frame
    // the two 0xFF bytes cancel, leaving 0xA0; in the frames at 16 to 35 six 0xFF bytes cancel to
    // 0, so byte 127 stays zero there.
    header[0] = 'M', header[1] = 'C', header[127] = 0x0E;
    dir[0] = 0xA0, dir[8] = dir[9] = 0xFF, dir[127] = 0xA0;
    for (int i : {0, 1, 2, 3, 8, 9}) broken[i] = 0xFF;
    struct {
        u32 first, last;
        std::vector<u8> content;
    } rows[] = {
        {0, 0, header},   {1, 15, dir},     {16, 35, broken}, {36, 62, std::vector<u8>(128, 0)},
        {63, 63, header}, {64, 1023, std::vector<u8>(128, 0xFF)},
    };
    // The ranges join up without gaps, so all 1024 frames are compared.
    for (auto &r : rows)
        for (u32 f = r.first; f <= r.last; ++f) EXPECT_EQ(frame(img, f), r.content) << "frame " << f;
}

TEST(MemcardTest, EmptyStateDirectoryCreatesBothCards) {
    ScratchDir scratch;
    std::string dir = scratch.file("state");  // created (one level)
    memcard_init(dir.c_str());
    for (int port = 0; port < 2; ++port) {
        std::string path = dir + "/card" + std::to_string(port + 1) + ".mcd";
        EXPECT_EQ(file_bytes(path), formatted()) << path;
        EXPECT_EQ(memcard_is_present(port), 1);
        char got_path[MEMCARD_PATH_MAX];
        u8 magic[2];
        // Both start at the opposite of the expected value, so an output that is left unwritten
        // fails the checks below.
        int present = 0, dirty = 1;
        ASSERT_EQ(memcard_debug_info(port, got_path, magic, &present, &dirty), 0);
        EXPECT_EQ(std::string(got_path), path);
        EXPECT_EQ(magic[0], 'M');
        EXPECT_EQ(magic[1], 'C');
        EXPECT_EQ(present, 1);
        EXPECT_EQ(dirty, 0);
    }
    // Ports are numbered 0 and 1. An invalid port is refused with -1 even when every output
    // pointer is null.
    EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(MemcardTest, ExistingCardIsLoaded) {
    ScratchDir scratch;
    std::vector<u8> img = formatted();
    // Byte 3 of directory frame 5 changes while its XOR byte 127 stays at 0xA0. The card must
    // still load as it is: a frame whose checksum no longer fits is no reason to refuse or
    // reformat the image.
    img[5 * 128 + 3] = 0x5A;
    write_bytes(scratch.file("card1.mcd"), img);
    memcard_init(scratch.path.c_str());
    u8 sector[128];
    ASSERT_EQ(memcard_read_sector(0, 5, sector), 0);
    EXPECT_EQ(sector[3], 0x5A);
    EXPECT_EQ(file_bytes(scratch.file("card1.mcd")), img);
}

// Files that are there but are no card: left exactly as they are, no card on the
// port, and a message that names the file.
TEST(MemcardTest, UnusableCardFilesAreLeftAlone) {
    struct Case {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers. An ASSERT
        // inside one leaves only that lambda, not the test; the lstat check after the call stops
        // the test if nothing was made.
        void (*make)(const std::string &path);
    } cases[] = {
        {"100,000 bytes", [](const std::string &p) { write_bytes(p, std::vector<u8>(100000, 0x42)); }},
        {"one byte too long",
         [](const std::string &p) {
             std::vector<u8> img = formatted();
             img.push_back(0x00);
             write_bytes(p, img);
         }},
        {"empty", [](const std::string &p) { write_bytes(p, {}); }},
        {"dangling link", [](const std::string &p) { ASSERT_EQ(symlink("nowhere.mcd", p.c_str()), 0); }},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case means port 2 starts without a file and gets a fresh card,
        // whatever the previous case left behind.
        ScratchDir scratch;
        std::string path = scratch.file("card1.mcd");
        c.make(path);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        // Only a regular file has contents to compare. For the link and the directory, inode and
        // mode have to do.
        std::vector<u8> bytes_before = S_ISREG(before.st_mode) ? file_bytes(path) : std::vector<u8>{};

        testing::internal::CaptureStderr();
        memcard_init(scratch.path.c_str());
        // The flush is part of the check: a refused file must not be overwritten later either,
        // when cards are saved.
        memcard_flush_all();
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_EQ(memcard_is_present(1), 1) << "port 2 is unaffected";
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_NE(err.find("port 1 has no card"), std::string::npos) << err;
        EXPECT_NE(std::string(memcard_problem(0)).find(path), std::string::npos) << "kept for the player's box";
        EXPECT_STREQ(memcard_problem(1), "");
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The inode would differ if the file had been deleted and made again, or replaced by a
        // rename, even with equal bytes. The mode also holds the file type, so a link turned into
        // a regular file is caught as well.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(file_bytes(path), bytes_before);
        }
        EXPECT_FALSE(exists(scratch.file("nowhere.mcd"))) << "nothing created behind a link";
        u8 sector[128];
        EXPECT_EQ(memcard_read_sector(0, 0, sector), -1);
    }
}

TEST(MemcardTest, UnreadableCardFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    ScratchDir scratch;
    std::string path = scratch.file("card1.mcd");
    write_bytes(path, formatted());
    // Mode 0 makes opening fail for an ordinary user although the file is a valid card. The mode
    // is restored further down because file_bytes could not read it either.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    testing::internal::CaptureStderr();
    memcard_init(scratch.path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_NE(err.find(path), std::string::npos);
    chmod(path.c_str(), 0644);
    EXPECT_EQ(file_bytes(path), formatted());
}

TEST(MemcardTest, ACardThatCannotBeCreatedSaysWhy) {
    ScratchDir scratch;
    const std::string path = scratch.file("missing-folder") + "/card1.mcd";
    // Each slot is a path and an on/off flag. The path is a borrowed pointer, so the string behind
    // it has to outlive the call. A null path on an enabled port selects the default name in the
    // state directory.
    MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, slots);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    const std::string problem = memcard_problem(0);
    // rfind with start position 0 can match only at the beginning, so this is a "starts with"
    // test.
    EXPECT_EQ(problem.rfind("cannot create a new card: ", 0), 0u) << problem;
    EXPECT_NE(problem.find("missing-folder"), std::string::npos) << problem;
    // The same text reaches both outputs: stderr carries the stored reason followed by the port's
    // fate. Messages count ports from 1, the functions from 0.
    EXPECT_NE(err.find(problem + "; port 1 has no card\n"), std::string::npos) << err;
    EXPECT_STREQ(memcard_problem(1), "") << "a switched-off port has no problem";
    // With a directory and no slot table both ports are enabled under their default names, so port
    // 0 now gets a card and its old reason must go.
    memcard_init_slots(scratch.path.c_str(), nullptr);
    EXPECT_STREQ(memcard_problem(0), "") << "start-up clears an earlier reason";
}

TEST(MemcardTest, SlotConfiguration) {
    ScratchDir scratch;
    std::string other = scratch.file("elsewhere.mcd");
    MemcardSlotConfig slots[2] = {{other.c_str(), 1}, {nullptr, 0}};
    std::string state = scratch.file("state");
    memcard_init_slots(state.c_str(), slots);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(file_bytes(other), formatted()) << "explicit path used as given";
    EXPECT_FALSE(exists(state + "/card1.mcd"));
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_FALSE(exists(state + "/card2.mcd")) << "a disabled port creates nothing";

    // Initialising again replaces the earlier setup: the card that port 0 held until here is gone
    // afterwards.
    memcard_init_slots(nullptr, nullptr);  // no directory: no default names, no cards
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
}

TEST(MemcardTest, OverlongPathsAreRefusedNotTruncated) {
    ScratchDir scratch;
    // The last path component alone has MEMCARD_PATH_MAX characters, so the explicit path exceeds
    // the limit however short the scratch directory is.
    std::string long_name = scratch.path + "/" + std::string(MEMCARD_PATH_MAX, 'x');
    MemcardSlotConfig slots[2] = {{long_name.c_str(), 1}, {nullptr, 1}};

    // A state directory whose card path would need exactly 512 bytes.
    std::string deep = scratch.path;
    // "/card2.mcd" has 10 characters, so the directory has to be 502 long for the card path to
    // reach 512. That leaves no room for the terminating zero, which makes this the shortest path
    // that must be refused.
    size_t want = MEMCARD_PATH_MAX - std::strlen("/card2.mcd");
    while (deep.size() < want) {
        // Components stay at 200 characters or fewer, below the usual 255-byte limit for a file
        // name. The 1 is the slash. From a 20-character start the length goes 221, 422, and then n
        // = 502 - 422 - 1 = 79 gives exactly 502.
        const size_t n = std::min<size_t>(200, want - deep.size() - 1);
        deep += '/';
        deep.append(n, 'd');
    }
    ASSERT_EQ(deep.size(), want);
    std::filesystem::create_directories(deep);

    testing::internal::CaptureStderr();
    memcard_init_slots(deep.c_str(), slots);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    // Nothing was created under a shortened name.
    std::error_code ec;
    // The directory must still be empty; a name cut to fit, such as one without its last letter,
    // would turn up here as an entry.
    for (const auto &e : std::filesystem::directory_iterator(deep, ec)) ADD_FAILURE() << e.path();
}

TEST(MemcardTest, SectorAccessBounds) {
    ScratchDir scratch;
    // Port 0 has a card and port 1 is switched off, so the table covers a good port, an empty one
    // and two numbers that do not exist.
    MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(scratch.path.c_str(), slots);
    u8 buf[128] = {};
    struct {
        int port;
        u32 sector;
        int result;
    } rows[] = {{0, 0, 0}, {0, 1023, 0}, {0, 1024, -1}, {1, 0, -1}, {2, 0, -1}, {-1, 0, -1}};
    // The read fills buf before the write uses it, so the successful rows put back what was there.
    // Sector 1023 is the last of 1024.
    for (auto &r : rows) {
        EXPECT_EQ(memcard_read_sector(r.port, r.sector, buf), r.result) << r.port << "/" << r.sector;
        EXPECT_EQ(memcard_write_sector(r.port, r.sector, buf), r.result) << r.port << "/" << r.sector;
    }
}

TEST(MemcardTest, FlushWritesOnlyDirtyCardsAndKeepsLinks) {
    ScratchDir scratch;
    std::string target = scratch.file("real.mcd");
    write_bytes(target, formatted());
    // The link target is relative, so it resolves within the scratch directory.
    ASSERT_EQ(symlink("real.mcd", scratch.file("card1.mcd").c_str()), 0);
    memcard_init(scratch.path.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);

    struct stat st0;
    ASSERT_EQ(stat(target.c_str(), &st0), 0);
    memcard_flush_all();
    struct stat st1;
    ASSERT_EQ(stat(target.c_str(), &st1), 0);
    // A save that replaces the file gives it a new inode, so an equal inode here shows that no
    // such replacement took place.
    EXPECT_EQ(st1.st_ino, st0.st_ino) << "a clean card is not rewritten";

    u8 data[128];
    std::memset(data, 0x33, sizeof data);
    ASSERT_EQ(memcard_write_sector(0, 100, data), 0);
    memcard_flush(0);
    memcard_flush_all();  // waits for the writer thread
    std::vector<u8> want = formatted();
    // Only sector 100, bytes 12800 to 12927, may differ from the formatted image.
    std::memset(want.data() + 100 * 128, 0x33, 128);
    EXPECT_EQ(file_bytes(target), want) << "written through to the link's target";
    struct stat lst;
    ASSERT_EQ(lstat(scratch.file("card1.mcd").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the link stays a link";
}

// The state directory disappears under a running game: the guest's save still
// gets its answer, the failure is reported once, and the next save and the exit
// flush write it.
TEST(MemcardTest, FailedWriteIsReportedOnceAndRetried) {
    ScratchDir scratch;
    std::string dir = scratch.file("state"), away = scratch.file("away");
    // The card is created and loaded while the directory exists. Renaming the directory afterwards
    // takes the path away without touching the image in memory.
    memcard_init(dir.c_str());
    sio_init();
    ASSERT_EQ(rename(dir.c_str(), away.c_str()), 0);

    u8 a[128], b[128];
    std::memset(a, 0xA1, sizeof a);
    std::memset(b, 0xB2, sizeof b);
    testing::internal::CaptureStderr();
    // These saves go through the serial protocol instead of memcard_write_sector, because the
    // reply the guest sees is under test. The final byte 'G' must arrive although the host file
    // cannot be written.
    std::vector<u8> rx1 = rx_of(transact(0, card_write_cmd(3, a, sector_checksum(3, a)), card_byte));
    std::vector<u8> rx2 = rx_of(transact(0, card_write_cmd(4, b, sector_checksum(4, b)), card_byte));
    memcard_flush_all();  // the writer's attempts are over (this one fails too)
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rx1.back(), 'G');
    EXPECT_EQ(rx2.back(), 'G');
    size_t first = err.find("cannot save");
    ASSERT_NE(first, std::string::npos) << err;
    // Searching again from one past the first hit finds a second message if there is one. Two
    // saves and a flush all fail here, and still only one may be printed.
    EXPECT_EQ(err.find("cannot save", first + 1), std::string::npos) << "one message per episode:\n" << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    int dirty = 0;
    // Outputs that are not wanted may be passed as null. The card has to stay dirty after the
    // failure, or the next flush would skip it and lose both sectors.
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);

    ASSERT_EQ(rename(away.c_str(), dir.c_str()), 0);
    testing::internal::CaptureStderr();
    memcard_flush_all();  // the exit flush
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("written after earlier failures"), std::string::npos) << err;
    std::vector<u8> want = formatted();
    // Both sectors must arrive, including the first one, whose own write had failed: a retry saves
    // everything changed since the last success.
    std::memcpy(want.data() + 3 * 128, a, 128);
    std::memcpy(want.data() + 4 * 128, b, 128);
    EXPECT_EQ(file_bytes(dir + "/card1.mcd"), want);
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);

    // A new failure is a new episode with its own message.
    ASSERT_EQ(rename(dir.c_str(), away.c_str()), 0);
    memcard_write_sector(0, 5, a);
    testing::internal::CaptureStderr();
    memcard_flush(0);
    // Waiting for the writer before the captured text is read matters, since memcard_flush alone
    // may return before the message is printed.
    memcard_flush_all();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot save"), std::string::npos);
    // Putting the directory back and flushing lets the pending sector 5 reach the file before the
    // test ends.
    ASSERT_EQ(rename(away.c_str(), dir.c_str()), 0);
    memcard_flush_all();
}

// Generation g fills every sector with its own pattern, the generation in the
// first four bytes of each.
void fill_generation(u32 gen, u32 sector, u8 *out) {
    std::memcpy(out, &gen, 4);
    for (u32 i = 4; i < 128; ++i) out[i] = (u8)(gen * 131 + sector * 7 + i);
}

// The card a guest had at some moment while saving generation after generation
// sector by sector: sectors below k hold generation g + 1, the rest g. Returns g,
// or -1 for a card file that is torn, short or anything else.
long generation_of(const std::vector<u8> &img) {
    if (img.size() != MEMCARD_SIZE) return -1;
    u32 last;
    // Sectors are saved in ascending order, so the last one is the last to change and names the
    // older of the two generations.
    std::memcpy(&last, img.data() + (MEMCARD_SECTORS - 1) * 128, 4);
    u8 want[128];
    bool newer = true;  // still in the prefix of generation last + 1
    for (u32 s = 0; s < MEMCARD_SECTORS; ++s) {
        fill_generation(last + 1, s, want);
        if (newer && std::memcmp(want, img.data() + s * 128, 128) == 0) continue;
        // There is no way back once a sector is not of the newer generation: a newer sector after
        // an older one is not a state the guest ever had, and it ends in -1.
        newer = false;
        fill_generation(last, s, want);
        if (std::memcmp(want, img.data() + s * 128, 128) != 0) return -1;
    }
    return last;
}

// A process saving whole cards sector by sector, as the card protocol hands them
// to the writer thread, is killed at arbitrary moments: each time the card file
// is a whole card the guest had (never torn or short), at least as new as the
// last one confirmed written, and the next process loads it.
TEST(MemcardCrashTest, KilledDuringSavesLeavesAWholeCard) {
    ScratchDir scratch;
    std::string card = scratch.file("card1.mcd");
    std::vector<u8> first(MEMCARD_SIZE);
    // The file starts as a complete generation 0, so the first process, saving generation 1,
    // already has a known card beneath it.
    for (u32 s = 0; s < MEMCARD_SECTORS; ++s) fill_generation(0, s, first.data() + s * 128);
    write_bytes(card, first);
    u32 next_gen = 1;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves only through _exit or the kill, so it never runs the parent's test code
        // or exit handlers. Exit codes 3 and 4 stand for a card that did not load and a pipe that
        // failed.
        if (pid == 0) {
            close(fds[0]);
            MemcardSlotConfig slots[2] = {{card.c_str(), 1}, {nullptr, 0}};
            memcard_init_slots(nullptr, slots);
            if (!memcard_is_present(0)) _exit(3);
            for (u32 gen = next_gen;; ++gen) {
                u8 sector[128];
                for (u32 s = 0; s < MEMCARD_SECTORS; ++s) {
                    fill_generation(gen, s, sector);
                    memcard_write_sector(0, s, sector);
                    // Flushing after every sector requests a save for each intermediate state,
                    // which gives the kill many chances to land in the middle of a file write.
                    memcard_flush(0);
                }
                memcard_flush_all();
                // The number is sent only after memcard_flush_all has returned, so a generation
                // the parent reads from the pipe is one the card file already held in full.
                if (write(fds[1], &gen, sizeof gen) != (ssize_t)sizeof gen) _exit(4);
            }
        }
        // The parent has to give up its own write end. Otherwise read would never see the end of
        // the pipe after the child is gone, and the draining loop below would hang.
        close(fds[1]);
        u32 confirmed = next_gen - 1, got = 0;
        // Waits for one, two or three confirmed generations depending on the round, so the kill
        // does not always hit the first save after loading.
        for (int i = 0; i <= round % 3; ++i) {
            ASSERT_EQ(read(fds[0], &got, sizeof got), (ssize_t)sizeof got) << "the writer stopped early";
            confirmed = got;
        }
        // The delay grows from 0 to 11.9 ms over the eight rounds, which moves the kill to
        // different points.
        usleep((useconds_t)(round * 1700));  // somewhere inside the next generation's saves
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Proves that the signal ended the child; had it exited by itself with 3 or 4, the round
        // would have tested nothing.
        EXPECT_TRUE(WIFSIGNALED(status));
        while (read(fds[0], &got, sizeof got) == (ssize_t)sizeof got) confirmed = got;
        close(fds[0]);

        long gen = generation_of(file_bytes(card));
        // One more than confirmed is allowed because the kill can fall between the finished flush
        // and the pipe write: the file then holds generation 5 while the last number received is
        // 4. An older generation would mean a confirmed save was lost.
        EXPECT_TRUE(gen == (long)confirmed || gen == (long)confirmed + 1)
            << "card holds generation " << gen << " (and part of the next), confirmed " << confirmed;
        // The next generation number is derived from this one, so after a failed check there is
        // nothing to continue with.
        if (gen < 0) break;
        // The next process starts a whole generation beyond whatever the file holds.
        next_gen = (u32)gen + 2;
        // The file may hold a mix, say 5 with some sectors at 6. Refilling it completely with 6
        // and starting the next child at 7 keeps it to two neighbouring generations, which is all
        // that generation_of accepts.
        for (u32 s = 0; s < MEMCARD_SECTORS; ++s) fill_generation(next_gen - 1, s, first.data() + s * 128);
        write_bytes(card, first);
    }
}

TEST(MemcardTest, Summary) {
    ScratchDir scratch;
    std::vector<u8> img = formatted();
    // Byte 127 of these frames keeps its formatted value and no longer fits the XOR, so the count
    // must rest on the first byte and not on the checksum.
    img[3 * 128] = 0x51;   // frame 3: first block of a save
    img[9 * 128] = 0x53;   // frame 9: in use
    img[10 * 128] = 0xA1;  // free, not counted
    write_bytes(scratch.file("used.mcd"), img);
    write_bytes(scratch.file("fresh.mcd"), formatted());
    write_bytes(scratch.file("tiny.mcd"), std::vector<u8>(10, 'M'));

    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path(scratch.file("fresh.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used, 0);
    EXPECT_EQ(s.slot_count, 15);
    EXPECT_EQ(s.bytes_read, (i64)MEMCARD_SIZE);
    EXPECT_GT(s.mtime, 0);

    ASSERT_EQ(memcard_summary_path(scratch.file("used.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.used, 2);
    // Index i stands for frame i + 1, because frame 0 is the header: frames 3 and 9 are entries 2
    // and 8.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(s.in_use[i], (i == 2 || i == 8) ? 1 : 0) << "frame " << i + 1;

    ASSERT_EQ(memcard_summary_path(scratch.file("tiny.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.present, 1);
    // A file of the wrong size is present but not valid, and the call itself still succeeds.
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.bytes_read, 10);

    // A missing file and a null path are ordinary answers with return value 0. Only a missing
    // place for the result is an error.
    ASSERT_EQ(memcard_summary_path(scratch.file("missing.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.present, 0);
    EXPECT_EQ(s.slot_count, 15);
    EXPECT_EQ(memcard_summary_path(nullptr, &s), 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

TEST(MemcardTest, FormatFileAndDebugReads) {
    ScratchDir scratch;
    std::string path = scratch.file("blank.mcd");
    // Formatting on request overwrites what is there, even a 5-byte file that start-up would
    // refuse and leave alone.
    write_bytes(path, std::vector<u8>(5, 1));
    EXPECT_EQ(memcard_format_file(path.c_str()), 0);
    EXPECT_EQ(file_bytes(path), formatted());
    EXPECT_EQ(memcard_format_file(""), -1);
    EXPECT_EQ(memcard_format_file(nullptr), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_format_file(scratch.file("no/such/dir.mcd").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no/such/dir.mcd"), std::string::npos);

    MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, slots);
    std::vector<u8> dst(1000, 0xEE);
    struct {
        int port;
        u32 offset, len;
        u8 *dst;
        u32 copied;
    } rows[] = {
        {0, 131000, 1000, dst.data(), 72}, {0, 0, 2, dst.data(), 2},      {0, 131072, 4, dst.data(), 0},
        {0, 0, 0, dst.data(), 0},          {0, 0, 4, nullptr, 0},         {1, 0, 4, dst.data(), 0},
        {2, 0, 4, dst.data(), 0},
    };
    for (auto &r : rows)
        EXPECT_EQ(memcard_debug_read_buffer(r.port, r.offset, r.len, r.dst), r.copied)
            << r.port << " " << r.offset << " " << r.len;
    // The second row must run after the first: that one puts 0xFF bytes from the last frame at the
    // start of dst, and reading offset 0 then replaces the first two with the header letters.
    EXPECT_EQ(dst[0], 'M');
    EXPECT_EQ(dst[1], 'C');
}

}  // namespace
