// The debug server's PNG encoder (checked byte for byte, with zlib and with
// stb_image) and the output-path rule for files that commands write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/debug_files.h"
#include "png_decode.h"
#include "support/work_dir.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

// Asks stb_image for 3 channels, so the result is packed RGB whatever the file holds. It returns
// an empty vector when the data does not decode. It stands outside the unnamed namespace because
// other tests link to it through png_decode.h.
std::vector<u8> test_png_decode(const std::vector<u8> &file, int *w, int *h) {
    int n = 0;
    u8 *pixels = stbi_load_from_memory(file.data(), (int)file.size(), w, h, &n, 3);
    if (!pixels) return {};
    // The pixels are copied out before stb_image's own buffer is freed. The size_t casts keep the
    // product from overflowing int on large images.
    std::vector<u8> out(pixels, pixels + (size_t)*w * (size_t)*h * 3);
    stbi_image_free(pixels);
    return out;
}

namespace {

// Runs the encoder on an in-memory stream, so no file is needed. An empty result means that
// png_write_rgb returned 0.
std::vector<u8> encode(const std::vector<u8> &rgb, int w, int h) {
    char *mem = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&mem, &size);
    const int ok = png_write_rgb(f, rgb.data(), w, h);
    // open_memstream sets mem and size only on a flush or close, so the stream must be closed
    // before they are read.
    std::fclose(f);
    std::vector<u8> out(mem, mem + size);
    std::free(mem);
    if (!ok) out.clear();
    return out;
}

// PNG lengths and CRCs, and zlib's Adler-32, are stored most significant byte first: 00 00 01 02
// gives 258. The casts keep a top byte of 0x80 or more out of an int's sign bit.
u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

struct Chunk {
    std::string type;
    std::vector<u8> data;
    // As stored in the file; the tests compare it with zlib_crc.
    u32 crc;
};

// The chunks after the signature; fails the test on a framing error.
std::vector<Chunk> chunks_of(const std::vector<u8> &png) {
    std::vector<Chunk> out;
    size_t o = 8;
    // A chunk takes at least 12 bytes: length, type and CRC at 4 each. An empty IEND at the very
    // end still passes.
    while (o + 12 <= png.size()) {
        const u32 len = be32(&png[o]);
        // A chunk that claims more than is left ends the walk with o short of the file size, which
        // the check after the loop reports.
        if (o + 12 + len > png.size()) break;
        Chunk c{std::string((const char *)&png[o + 4], 4), std::vector<u8>(&png[o + 8], &png[o + 8] + len),
                be32(&png[o + 8 + len])};
        out.push_back(c);
        o += 12 + len;
    }
    EXPECT_EQ(o, png.size()) << "chunks do not end at the end of the file";
    return out;
}

// zlib's CRC-32 of a chunk's type and data (a null buffer would restart it).
u32 zlib_crc(const char *type, const std::vector<u8> &data) {
    // The CRC covers the type and the data but not the length field.
    uLong crc = crc32(0, (const Bytef *)type, 4);
    return data.empty() ? (u32)crc : (u32)crc32(crc, data.data(), (uInt)data.size());
}

// Pixel k holds 22k, 22k + 7 and 22k + 14 modulo 256, so swapped channels or a shift by one pixel
// show up in the comparison.
std::vector<u8> pattern(int w, int h) {
    std::vector<u8> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (u8)(i * 7 + i / 3);
    return rgb;
}

// ---- PNG --------------------------------------------------------------------------------

TEST(Png, OnePixelIsByteExact) {
    const std::vector<u8> png = encode({0x12, 0x34, 0x56}, 1, 1);
    std::vector<u8> expected = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends length, type, data and CRC to the expected file. The CRC comes from zlib, so the
    // encoder is not checked against its own sum.
    auto chunk = [&](const char *type, std::vector<u8> data) {
        const u32 len = (u32)data.size();
        for (int s = 24; s >= 0; s -= 8) expected.push_back((u8)(len >> s));
        expected.insert(expected.end(), type, type + 4);
        expected.insert(expected.end(), data.begin(), data.end());
        const u32 crc = zlib_crc(type, data);
        for (int s = 24; s >= 0; s -= 8) expected.push_back((u8)(crc >> s));
    };
    // Width 1, height 1, 8 bits per channel, colour type 2 (RGB), then compression, filter and
    // interlace methods 0.
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
    // zlib header, one final stored block of 4 bytes (LEN 4, NLEN 0xFFFB), the
    // filter byte and the pixel, and the Adler-32 (s2 = 248, s1 = 157).
    chunk("IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x00, 0xF8, 0x00, 0x9D});
    chunk("IEND", {});
    EXPECT_EQ(png, expected);
}

// A stored block's length field has 16 bits, so 65,535 is its maximum. The rows cover an exact
// fit, which must not add an empty last block, one byte more, and a full frame: 480 x 1,921 =
// 922,080 = 14 x 65,535 + 4,590.
TEST(Png, StoredBlocksSplitAt65535Bytes) {
    struct Row {
        int w, h;
        std::vector<size_t> blocks;  // stored block lengths
    } rows[] = {
        {1456, 15, {65535}},    // raw data 15 x (1 + 4368) = 65,535
        {1, 16384, {65535, 1}}, // raw data 16,384 x 4 = 65,536
        {640, 480, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
                    4590}},
    };
    for (const Row &r : rows) {
        const std::vector<u8> rgb = pattern(r.w, r.h);
        const std::vector<u8> png = encode(rgb, r.w, r.h);
        const std::vector<Chunk> cs = chunks_of(png);
        // Fatal, because the code below indexes the chunks; it also requires all blocks to share
        // one IDAT.
        ASSERT_EQ(cs.size(), 3u);
        EXPECT_EQ(cs[0].type, "IHDR");
        EXPECT_EQ(cs[1].type, "IDAT");
        EXPECT_EQ(cs[2].type, "IEND");
        for (const Chunk &c : cs) EXPECT_EQ(c.crc, zlib_crc(c.type.c_str(), c.data)) << c.type << " " << r.w << "x" << r.h;

        const std::vector<u8> &z = cs[1].data;
        // Skips the two-byte zlib header.
        size_t o = 2;
        for (size_t b = 0; b < r.blocks.size(); b++) {
            // Each block starts with five bytes: the flag byte, LEN and NLEN. The assertion stops
            // the test before it reads past a stream with too few blocks.
            ASSERT_LT(o + 5, z.size());
            EXPECT_EQ(z[o], b + 1 == r.blocks.size() ? 1 : 0) << "BFINAL of block " << b;
            // Unlike the chunk fields these are little-endian. For the 4,590-byte block LEN is
            // 0x11EE and NLEN its complement, 0xEE11.
            const size_t len = z[o + 1] | z[o + 2] << 8, nlen = z[o + 3] | z[o + 4] << 8;
            EXPECT_EQ(len, r.blocks[b]) << "block " << b;
            EXPECT_EQ(nlen, (~len) & 0xFFFF) << "block " << b;
            o += 5 + len;
        }
        EXPECT_EQ(o + 4, z.size()) << "the Adler-32 follows the last block";

        // zlib checks the stream and its Adler-32; the rows come back filter 0.
        std::vector<u8> raw((size_t)r.h * (r.w * 3 + 1));
        // In: the room in raw; out: the bytes produced. Too long a stream makes uncompress fail,
        // and too short a one is caught by the length check.
        uLongf raw_len = (uLongf)raw.size();
        ASSERT_EQ(uncompress(raw.data(), &raw_len, z.data(), (uLong)z.size()), Z_OK);
        ASSERT_EQ(raw_len, raw.size());
        EXPECT_EQ(be32(&z[z.size() - 4]), (u32)adler32(adler32(0, nullptr, 0), raw.data(), (uInt)raw.size()));

        int w = 0, h = 0;
        EXPECT_EQ(test_png_decode(png, &w, &h), rgb) << "stb_image reads it";
        EXPECT_EQ(w, r.w);
        EXPECT_EQ(h, r.h);
    }
}

TEST(Png, Adler32MatchesZlibOverLongRuns) {
    // Bytes of 0xFF make the sums grow fastest. 5,552 is the longest run zlib adds up before it
    // must reduce them to stay within 32 bits, so 5,553 crosses that limit; size 0 must give the
    // start value 1.
    for (size_t size : {0u, 1u, 5552u, 5553u, 1000000u}) {
        const std::vector<u8> data(size, 0xFF);
        EXPECT_EQ(png_adler32(data.data(), data.size()), (u32)adler32(adler32(0, nullptr, 0), data.data(),
                                                                      (uInt)data.size()))
            << size;
    }
}

TEST(Png, EmptyImagesAreRefused) {
    EXPECT_TRUE(encode({}, 0, 1).empty());
    EXPECT_TRUE(encode({}, 1, 0).empty());
}

// ---- output paths -------------------------------------------------------------------------

class OutputPaths : public ::testing::Test {
protected:
    // The absolute path is kept because a test changes the current directory later. "outside" lies
    // within the root but is reached in the path table only through links or an absolute path.
    void SetUp() override {
        root_ = fs::current_path();
        fs::create_directories("sub");
        fs::create_directories("outside");
        std::string err;
        ASSERT_TRUE(debug_output_root_open(&err)) << err;
    }
    void TearDown() override { debug_output_root_close(); }

    // Writes text through the rule; the reason when refused, "" when written.
    static std::string write(const std::string &path, const std::string &text) {
        DebugOutputFile f;
        std::string err;
        // An empty reason becomes "refused", so a failed open cannot look like a successful write.
        if (!debug_output_open(path.c_str(), &f, &err)) return err.empty() ? "refused" : err;
        std::fputs(text.c_str(), f.fp);
        if (!debug_output_commit(&f, &err)) return err;
        return "";
    }
    // A missing file reads as "", so callers compare with text that is not empty.
    static std::string read(const fs::path &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ScopedWorkDir dir_;
    fs::path root_;
};

TEST_F(OutputPaths, OnlyPlainPathsInsideTheFolderAreWritten) {
    fs::create_directory_symlink(root_ / "outside", "link");
    fs::create_symlink(root_ / "outside" / "victim.txt", "target.txt");
    std::ofstream(root_ / "outside" / "victim.txt") << "victim";
    const std::string abs = (root_ / "outside" / "abs.txt").string();
    // "sub/../up.txt" is refused although it would resolve inside the folder, and abs although it
    // names a place below it. The 600-character name exceeds the usual 255-byte limit.
    struct Row {
        std::string path;
        bool written;
        const char *file;  // where it lands, relative to the folder
    } rows[] = {
        {"plain.txt", true, "plain.txt"},
        {"sub/inner.txt", true, "sub/inner.txt"},
        {"./sub//dots.txt", true, "sub/dots.txt"},
        {"../escape.txt", false, nullptr},
        {"sub/../up.txt", false, nullptr},
        {abs, false, nullptr},
        {"link/through.txt", false, nullptr},
        {"target.txt", false, nullptr},
        {"", false, nullptr},
        {"sub", false, nullptr},
        {"sub/", false, nullptr},
        {".", false, nullptr},
        {"missing/file.txt", false, nullptr},
        {std::string(600, 'n'), false, nullptr},
    };
    for (const Row &r : rows) {
        // The content names its path, so a file that landed in another row's place would be
        // noticed.
        const std::string err = write(r.path, "content of " + r.path);
        EXPECT_EQ(err.empty(), r.written) << r.path.substr(0, 60) << ": " << err;
        if (r.written) {
            EXPECT_EQ(read(root_ / r.file), "content of " + r.path) << r.path;
        }
    }
    // Writing through the target.txt link would have replaced this text.
    EXPECT_EQ(read(root_ / "outside" / "victim.txt"), "victim");
    int outside = 0;
    for (const auto &e : fs::directory_iterator(root_ / "outside")) outside += e.path().filename() != "victim.txt";
    EXPECT_EQ(outside, 0) << "nothing is written outside the folder";
    // A rename onto the link would replace the link and leave the victim intact, so the content
    // check alone would miss it.
    EXPECT_TRUE(fs::is_symlink(root_ / "target.txt"));
    for (const auto &e : fs::recursive_directory_iterator(root_))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(OutputPaths, AFileIsReplacedAtOnce) {
    std::ofstream(root_ / "shot.txt") << "old";
    struct stat before {};
    ASSERT_EQ(stat("shot.txt", &before), 0);

    DebugOutputFile f;
    std::string err;
    ASSERT_TRUE(debug_output_open("shot.txt", &f, &err)) << err;
    std::fputs("new content", f.fp);
    // Without the flush the new text could still sit in the stdio buffer, and reading "old" would
    // prove nothing.
    std::fflush(f.fp);
    EXPECT_EQ(read(root_ / "shot.txt"), "old") << "readers see the old file until the commit";
    ASSERT_TRUE(debug_output_commit(&f, &err)) << err;
    EXPECT_EQ(read(root_ / "shot.txt"), "new content");
    struct stat after {};
    ASSERT_EQ(stat("shot.txt", &after), 0);
    // The old file still holds its inode while the new one is written, so the number cannot be
    // reused.
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed into place, not the old one rewritten";

    ASSERT_TRUE(debug_output_open("shot.txt", &f, &err)) << err;
    std::fputs("abandoned", f.fp);
    debug_output_discard(&f);
    EXPECT_EQ(read(root_ / "shot.txt"), "new content");
    int files = 0;
    // The folders made in SetUp are not regular files, so only shot.txt counts.
    for (const auto &e : fs::directory_iterator(root_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary is left behind";
}

TEST_F(OutputPaths, TheFolderIsTheOneHeldWhenOpened) {
    fs::create_directories("elsewhere");
    fs::current_path("elsewhere");
    // The root was opened before the change of directory, so the relative path must still resolve
    // against it.
    EXPECT_EQ(write("held.txt", "x"), "");
    fs::current_path(root_);
    EXPECT_TRUE(fs::exists(root_ / "held.txt"));
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "held.txt"));
    // With no root open, a plain name is refused too. TearDown then closes a second time.
    debug_output_root_close();
    EXPECT_NE(write("closed.txt", "x"), "");
}

}  // namespace
