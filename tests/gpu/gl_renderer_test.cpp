// The OpenGL backend's core and drawing: the table without a pipeline (all of
// it the software renderer's), a pipeline that cannot come up, the coherence
// between the CPU copy, the card's image and its mirror (uploads, packing,
// read-back, peek, compare, the coherence ring), batching and its break
// reasons, the mask stencil, fills, copies and the native-wide targets. The
// parts that need the card run on Mesa under a private Xvfb and skip where
// there is no OpenGL 3.3.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_gl_api.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gl_session.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

// Copies the CPU side's 1024 x 512 pixels as they are. It does not read back from the card, so it
// shows the drawing only where the software renderer did it.
std::vector<u16> vram_copy() { return std::vector<u16>(gpu_get_vram(), gpu_get_vram() + 1024 * 512); }

// Coherence events of a kind from index from on.
std::vector<GlCoherenceEvent> events(u64 from, int kind) {
    // The kinds asked for below are 1 for an upload sent to the card, 7 for a read-back and 9 for
    // an upload accepted into the queue. Events already overwritten in the ring are left out
    // silently.
    std::vector<GlCoherenceEvent> out;
    for (u64 i = from; i < gl_renderer_coh_total(); ++i) {
        GlCoherenceEvent e;
        if (gl_renderer_coh_get(i, &e) && e.kind == kind) out.push_back(e);
    }
    return out;
}

// Both corners are inclusive, as in the coherence events: a rectangle of width w has x2 = x1 + w -
// 1.
struct Rect4 {
    int x1, y1, x2, y2;
    bool operator==(const Rect4 &o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};
std::ostream &operator<<(std::ostream &os, const Rect4 &r) {
    return os << "(" << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ")";
}
Rect4 rect_of(const GlCoherenceEvent &e) { return {e.x1, e.y1, e.x2, e.y2}; }

// Sends whatever is pending to the card (a peek sends the uploads first).
void settle() {
    // The pixel and the result are ignored; the call is made for its side effect of emptying the
    // upload queue and closing the open batch.
    u16 w;
    gl_renderer_fbo_peek(0, 0, 1, 1, &w);
}

// Returns how many rectangles wait in the queue and, if asked, the box around all of them. The box
// may cover pixels that none of them contains.
int pending_uploads(Rect4 *box = nullptr) {
    GlUploadDiag d;
    gl_renderer_diag(nullptr, &d, nullptr);
    if (box) *box = {d.x1, d.y1, d.x2, d.y2};
    return d.count;
}

void upload_px(int x, int y, int w, int h, u16 value) {
    const std::vector<u16> px((size_t)w * (size_t)h, value);
    gr_vram_transfer_in(x, y, w, h, px.data());
}

// Reads what the card holds, not the CPU copy, and fails the test when no pipeline is running,
// where the call returns 0.
std::vector<u16> peek(int x, int y, int w, int h) {
    std::vector<u16> out((size_t)w * (size_t)h);
    EXPECT_EQ(gl_renderer_fbo_peek(x, y, w, h, out.data()), 1);
    return out;
}

void full_area() { gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u}); }

// ---- without a pipeline ---------------------------------------------------------------------

const std::vector<u32> k_small_scene = {gp_cmd(0x02, 248, 0, 0), gp_xy(0, 0), 32u | 16u << 16,
                                        gp_cmd(0x30, 255, 0, 0), gp_xy(0, 0), gp_col(0, 255, 0), gp_xy(30, 5),
                                        gp_col(0, 0, 255), gp_xy(5, 30), 0xE1000220u, gp_cmd(0x62, 40, 80, 160),
                                        gp_xy(10, 10), 20u | 20u << 16, 0x80000000u, gp_xy(0, 0), gp_xy(40, 40),
                                        16u | 16u << 16, gp_cmd(0x40, 255, 255, 0), gp_xy(0, 50), gp_xy(60, 70)};

// The same stream goes through both tables, each after a gpu_init, and the whole video memory must
// agree bit for bit. No context is created, so the OpenGL table has to hand every operation on to
// the software renderer.
TEST(GlWithoutPipeline, EveryOperationIsTheSoftwareRenderers) {
    std::vector<u16> sw, gl;
    for (int side = 0; side < 2; ++side) {
        gr_use_table(side ? gl_backend_get() : &SW_BACKEND, side ? RENDERER_OPENGL : RENDERER_SOFTWARE);
        gpu_init();
        full_area();
        gp0(k_small_scene);
        (side ? gl : sw) = vram_copy();
    }
    EXPECT_EQ(gl_renderer_ready(), 0);
    EXPECT_EQ(gl_renderer_live_objects(), 0);
    // Compared as a truth value, so a mismatch does not print half a million pixels.
    EXPECT_TRUE(sw == gl);
    // The native-wide operations do nothing, and nothing needs the card.
    gr_wide_configure(400, 40);
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    u32 px[4];
    u16 w;
    EXPECT_EQ(gr_render_wide_display(px, 16, 0, 0, 1), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, &w), 0);
    EXPECT_EQ(gl_renderer_vram_diff(nullptr, nullptr, nullptr, nullptr), 0);
    // The table in use is shared by the whole process, so a test that chose the OpenGL one ends by
    // selecting software for the next.
    gr_use_table(nullptr, RENDERER_SOFTWARE);
}

TEST(GlWithoutPipeline, ScaleAndStateSettersAreRecordedAndForwarded) {
    gr_use_table(gl_backend_get(), RENDERER_OPENGL);
    gpu_init();
    const int rows[][2] = {{0, 1}, {-3, 1}, {2, 2}, {4, 4}, {9, 4}};
    for (const auto &r : rows) {
        gr_set_scale(r[0]);
        EXPECT_EQ(gr_scale(), 1) << "the live scale changes only at the next initialisation";
        EXPECT_EQ(sw_renderer_scale(), 1) << "the software renderer behind stays at 1";
    }
    // A requested scale waits for the next initialisation, so the last request is set back to 1 or
    // a later test would start enlarged.
    gr_set_scale(1);
    EXPECT_EQ(gr_set_texture_filter(1), 1);
    EXPECT_EQ(gr_texture_filter(), 1);
    // The filter, unlike the scale, takes effect at once and reaches the software renderer too,
    // which does the drawing while there is no pipeline.
    EXPECT_EQ(sw_texture_filter(), 1);
    gr_set_texture_filter(0);
    gr_set_draw_area(5, 6, 70, 80);
    int a[4];
    gr_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{5, 6, 70, 80}));
    gr_use_table(nullptr, RENDERER_SOFTWARE);
}

// ---- a pipeline that cannot come up ----------------------------------------------------------

TEST(GlStart, AMissingEntryPointLeavesNoPipelineAndSoftwareDraws) {
    // Hiding one required function makes the start fail after the context exists, so the cleanup
    // has to remove both the context and the objects made so far.
    std::string why;
    SDL_Window *win = gl_session::open_window("Missing Entry Point", 320, 240, &why);
    if (!win) GTEST_SKIP() << why;
    gr_use_table(gl_backend_get(), RENDERER_OPENGL);
    gpu_init();
    gl_api_hide_for_tests("glBlitFramebuffer");
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(win);
    const std::string out = testing::internal::GetCapturedStdout();
    // Uncovered before any check can leave the test, because the hidden name would otherwise make
    // every later pipeline fail.
    gl_api_hide_for_tests(nullptr);
    // Without a context the machine lacks OpenGL 3.3 and the case cannot be tried. This is a skip,
    // unlike a pipeline that fails on a working context.
    if (out.find("GL context creation failed") != std::string::npos) {
        SDL_DestroyWindow(win);
        GTEST_SKIP() << "no OpenGL 3.3 context here: " << out;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("tolvane: OpenGL context created ("), std::string::npos) << out;
    // The dash in the message is spelled as its three UTF-8 bytes.
    EXPECT_NE(out.find("tolvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("pipeline ready"), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_ready(), 0);
    EXPECT_EQ(gl_renderer_live_objects(), 0) << "no context and no object remain";
    // Drawing stays with the software renderer: a fill is in the CPU copy at once.
    full_area();
    gp0({gp_cmd(0x02, 0, 248, 0), gp_xy(16, 4), 16u | 2u << 16});
    // Row 4, column 20 of a 1024-pixel row lies inside the fill, which covers x 16 to 31. Green
    // 248 becomes 248 / 8 = 31 in bits 5 to 9, which is 0x03E0.
    EXPECT_EQ(gpu_get_vram()[4 * 1024 + 20], 0x03E0u);
    // The next initialisation finds everything again.
    EXPECT_EQ(gl_renderer_init_context(win), 1);
    // Shows that the counter does count, so the zeros before and after it mean that everything was
    // released.
    EXPECT_GT(gl_renderer_live_objects(), 10);
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_live_objects(), 0);
    SDL_DestroyWindow(win);
    gr_use_table(nullptr, RENDERER_SOFTWARE);
}

// ---- with the card ---------------------------------------------------------------------------

class GlCard : public ::testing::Test {
protected:
    // scale() is virtual and googletest calls SetUp after construction, so a derived fixture's
    // scale is used. The settle sends the initial upload of video memory, which leaves each test
    // with an empty queue.
    void SetUp() override {
        std::string why;
        if (!gl_session::start_backend(scale(), &why)) GTEST_SKIP() << why;
        full_area();
        settle();
    }
    void TearDown() override { gl_session::stop_backend(); }
    virtual int scale() const { return 1; }
};

TEST_F(GlCard, UploadsAreQueuedAsNonWrappingRectanglesAndSentInOrder) {
    EXPECT_EQ(pending_uploads(), 0) << "the start-up upload went out with the first peek";
    const u64 from = gl_renderer_coh_total();
    // The rectangle passes both edges: 4 columns fit before x 1024 and 12 wrap, 4 rows fit before
    // y 512 and 12 wrap, which makes four pieces. They lie in the four corners, so the box around
    // them is all of video memory.
    upload_px(1020, 508, 16, 16, 0x1234);
    Rect4 box;
    EXPECT_EQ(pending_uploads(&box), 4);
    EXPECT_EQ(box, (Rect4{0, 0, 1023, 511}));
    const std::vector<GlCoherenceEvent> accepted = events(from, 9);
    ASSERT_EQ(accepted.size(), 1u);
    // The acceptance is logged once with the rectangle as given, before it is cut: 1020 + 16 - 1 =
    // 1035 and 508 + 16 - 1 = 523, both past the edge.
    EXPECT_EQ(rect_of(accepted[0]), (Rect4{1020, 508, 1035, 523}));
    settle();
    const std::vector<GlCoherenceEvent> sent = events(from, 1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(rect_of(sent[0]), (Rect4{1020, 508, 1023, 511}));
    EXPECT_EQ(rect_of(sent[1]), (Rect4{0, 508, 11, 511}));
    EXPECT_EQ(rect_of(sent[2]), (Rect4{1020, 0, 1023, 11}));
    EXPECT_EQ(rect_of(sent[3]), (Rect4{0, 0, 11, 11}));
    EXPECT_EQ(peek(0, 0, 1, 1)[0], 0x1234);
}

TEST_F(GlCard, UploadsMergeWhenTheyShareAnEdgeOrContainEachOther) {
    struct Case {
        Rect4 a, b;
        int count;
        Rect4 box;
    };
    // Two rectangles merge only if their union is itself a rectangle. In the third case they
    // overlap at a corner; one merged entry would also send pixels that neither upload wrote, so
    // both stay queued and only the box spans them.
    const Case cases[] = {
        {{0, 0, 9, 9}, {10, 0, 19, 9}, 1, {0, 0, 19, 9}},
        {{0, 0, 9, 9}, {0, 10, 9, 19}, 1, {0, 0, 9, 19}},
        {{0, 0, 9, 9}, {5, 5, 14, 14}, 2, {0, 0, 14, 14}},
        {{0, 0, 19, 19}, {5, 5, 14, 14}, 1, {0, 0, 19, 19}},
        {{5, 5, 14, 14}, {0, 0, 19, 19}, 1, {0, 0, 19, 19}},
    };
    for (const Case &c : cases) {
        upload_px(c.a.x1, c.a.y1, c.a.x2 - c.a.x1 + 1, c.a.y2 - c.a.y1 + 1, 1);
        upload_px(c.b.x1, c.b.y1, c.b.x2 - c.b.x1 + 1, c.b.y2 - c.b.y1 + 1, 2);
        Rect4 box;
        EXPECT_EQ(pending_uploads(&box), c.count) << c.a << " then " << c.b;
        EXPECT_EQ(box, c.box) << c.a << " then " << c.b;
        // Empties the queue so that the next case cannot merge with this one.
        settle();
    }
    // A seventeenth upload that merges with none sends the sixteen first.
    const u64 from = gl_renderer_coh_total();
    // The pixels sit at even columns with a gap between them, so no two share an edge. The queue
    // holds sixteen; the seventeenth finds it full, the sixteen go out, and it waits alone.
    for (int i = 0; i < 17; ++i) upload_px(2 * i, 100, 1, 1, (u16)(i + 1));
    EXPECT_EQ(pending_uploads(), 1);
    EXPECT_EQ(events(from, 1).size(), 16u);
    // The peek sends the waiting upload first, so column 32 already holds 17.
    const std::vector<u16> row = peek(0, 100, 34, 1);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(row[2 * i], i + 1) << i;
}

TEST_F(GlCard, UploadStatisticsAreGatheredWhenAskedFor) {
    GlRuntimeDiag d;
    gl_renderer_runtime_diag(&d);
    // The flush count can carry on from earlier pipelines, so only its growth is compared.
    const u64 flushes = d.flushes;
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    std::string why;
    ASSERT_TRUE(gl_session::start_backend(1, &why)) << why;  // switches are read once per pipeline
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    settle();
    upload_px(0, 0, 10, 10, 1);
    upload_px(100, 100, 4, 4, 2);
    settle();
    gl_renderer_runtime_diag(&d);
    EXPECT_EQ(d.flushes - flushes, 2u) << "the start-up upload, then the two rectangles";
    EXPECT_GE(d.rects, 3u);
    // 524288 pixels for the whole of video memory, then 10 * 10 + 4 * 4 = 116 for the two
    // rectangles, which leave together in a single flush.
    EXPECT_GE(d.pixels, 1024u * 512u + 116u);
}

// The card draws the fill and only marks the CPU copy as out of date. gr_vram_read and
// gl_renderer_sync_cpu refresh it when needed, while the bare pointer from gpu_get_vram shows
// whatever was there; code that reads through the pointer has to sync first.
TEST_F(GlCard, ReadingAfterCardDrawingReadsBackOnce) {
    gp0({gp_cmd(0x02, 0, 0, 248), gp_xy(0, 0), 64u | 8u << 16});
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 1);
    EXPECT_NE(gpu_get_vram()[5], 0x7C00) << "the CPU copy is refreshed only when read";
    const u64 from = gl_renderer_coh_total();
    EXPECT_EQ(gr_vram_read(5, 5), 0x7C00);
    // A pixel far from the fill: the first read refreshed the copy for it as well, so no second
    // read-back is recorded.
    EXPECT_EQ(gr_vram_read(900, 300), 0);
    EXPECT_EQ(events(from, 7).size(), 1u);
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    gl_renderer_sync_cpu();
    EXPECT_EQ(events(from, 7).size(), 1u) << "nothing drawn since: no read-back";
}

TEST_F(GlCard, EveryChannelValueAndTheMaskBitSurvivePacking) {
    // Three rows run one channel from 0 to 31 with the others at zero, and the fourth mixes all
    // three with bit 15 set. Any rounding on the way to the card's format and back would change at
    // least one value.
    std::vector<u16> px;
    for (int c = 0; c < 32; ++c) px.push_back((u16)c);
    for (int c = 0; c < 32; ++c) px.push_back((u16)(c << 5));
    for (int c = 0; c < 32; ++c) px.push_back((u16)(c << 10));
    for (int c = 0; c < 32; ++c) px.push_back((u16)(0x8000 | c | (31 - c) << 5 | c << 10));
    gr_vram_transfer_in(0, 20, 32, 4, px.data());
    EXPECT_EQ(peek(0, 20, 32, 4), px);
    // The mask bit is also in the stencil: with checking on, a rectangle drawn
    // over the rows leaves the pixels whose bit 15 is set.
    gp0({0xE6000002u, gp_cmd(0x60, 248, 248, 248), gp_xy(0, 20), 32u | 4u << 16});
    const std::vector<u16> after = peek(0, 20, 32, 4);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(after[(size_t)i], px[(size_t)i] & 0x8000 ? px[(size_t)i] : 0x7FFF) << i;
}

TEST_F(GlCard, RingsKeepTheNewestRecordsAndCompareFindsDifferences) {
    const u64 start = gl_renderer_coh_total();
    // Every upload logs its acceptance, so this is one record more than the ring's 65536. They all
    // hit the same pixel and merge in the queue, and the newest record is an acceptance, kind 9.
    for (int i = 0; i < 65537; ++i) upload_px(3, 3, 1, 1, 7);
    const u64 total = gl_renderer_coh_total();
    EXPECT_GE(total - start, 65537u);
    GlCoherenceEvent e;
    EXPECT_EQ(gl_renderer_coh_get(total - 1, &e), 1);
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
    // The oldest record still held is total - 65536; the one before it has been overwritten and is
    // refused, as is the index total, which is not written yet.
    EXPECT_EQ(gl_renderer_coh_get(total - 65536, &e), 1);
    EXPECT_EQ(gl_renderer_coh_get(total - 65537, &e), 0);

    // Starts at a wrong value, so the zero below proves that the call wrote it.
    u32 count = 99;
    i32 box[4], pos[8][2];
    u32 values[8];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, values), 1);
    EXPECT_EQ(count, 0u);
    // With no difference the box stays inverted, its minimum at (1024, 512) and its maximum at -1.
    // The result is 1 for equal images, 2 for different ones and 0 without a pipeline.
    EXPECT_EQ(std::vector<i32>(box, box + 4), (std::vector<i32>{1024, 512, -1, -1}));
    // The CPU copy changed behind the renderer's back: three pixels differ.
    u16 *v = gpu_get_vram_ptr();
    v[10 * 1024 + 40] = 0x1111;
    v[11 * 1024 + 3] = 0x2222;
    v[300 * 1024 + 900] = 0x3333;
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, values), 2);
    EXPECT_EQ(count, 3u);
    // Each side of the box may come from another pixel: x 3 from the second, y 10 from the first,
    // and 900 and 300 from the third. Positions are listed row by row, so (40, 10) comes first.
    EXPECT_EQ(std::vector<i32>(box, box + 4), (std::vector<i32>{3, 10, 900, 300}));
    EXPECT_EQ(pos[0][0], 40);
    EXPECT_EQ(pos[0][1], 10);
    // The CPU value is in the upper half and the card's in the lower, here still 0.
    EXPECT_EQ(values[0], 0x11110000u);
}

TEST_F(GlCard, BatchesBreakForTheirReasons) {
    // Slot 0 counts batches and slot 1 + r the breaks for reason r. The counters only grow, so
    // each part compares differences, and it settles before reading so that the last open batch is
    // counted too.
    auto diag = [] {
        std::vector<u64> d(8);
        gl_renderer_batch_diag(d.data());
        return d;
    };
    // A texture page word: 8 steps of 64 pixels place the page at x 512, where the texture is
    // uploaded, and 2 in bits 7 and 8 selects 15-bit texels.
    const u32 P15 = 8 | 2 << 7;
    const std::vector<u32> tex_tri = {gp_cmd(0x25, 0, 0, 0), gp_xy(0, 0), gp_tex(0, 0, 0), gp_xy(30, 0),
                                      gp_tex(30, 0, P15), gp_xy(0, 30), gp_tex(0, 30, 0)};
    upload_px(512, 0, 32, 32, 0x1234);
    settle();
    std::vector<u64> before = diag();
    gp0(tex_tri);
    gp0(tex_tri);
    settle();
    std::vector<u64> after = diag();
    EXPECT_EQ(after[0] - before[0], 1u) << "two triangles of one state share a batch";

    before = after;
    gp0(tex_tri);
    gp0({0xE2000021u});
    gp0(tex_tri);
    settle();
    after = diag();
    EXPECT_EQ(after[0] - before[0], 2u);
    EXPECT_EQ(after[1 + 5] - before[1 + 5], 1u) << "a texture window change: reason 5";
    // Set back before the counters are read again, so this change does not weigh on the next part.
    gp0({0xE2000000u});

    before = diag();
    // The same page with blend mode 2, which subtracts. Such a primitive has a batch to itself, so
    // three primitives give three batches even though the outer two have the same state.
    const std::vector<u32> subtractive = {gp_cmd(0x27, 0, 0, 0), gp_xy(40, 0), gp_tex(0, 0, 0),  gp_xy(70, 0),
                                          gp_tex(30, 0, P15 | 2 << 5), gp_xy(40, 30), gp_tex(0, 30, 0)};
    gp0(tex_tri);
    gp0(subtractive);
    gp0(tex_tri);
    settle();
    after = diag();
    EXPECT_EQ(after[0] - before[0], 3u) << "a subtractive primitive between two opaque ones";
    EXPECT_EQ(after[1] - before[1], 1u) << "the one-primitive batch closed the first";

    before = diag();
    gp0(tex_tri);
    gp0({0xE6000001u});
    gp0(tex_tri);
    // The flag is cleared before the settle, but no primitive follows it, and the expected count
    // remains one.
    gp0({0xE6000000u});
    settle();
    after = diag();
    EXPECT_EQ(after[1 + 2] - before[1 + 2], 1u) << "the mask-set flag: reason 2";
}

TEST_F(GlCard, MaskCheckKeepsMaskedPixelsAndTexelsSetTheMaskBit) {
    const u32 P15 = 8 | 2 << 7;
    std::vector<u16> tex(64, 0x0210);
    // Entry 5 of the 8 x 8 texture is texel (5, 0); the rectangle starts at (8, 8), so it lands on
    // pixel (13, 8).
    tex[5] = 0x8421;  // bit 15
    gr_vram_transfer_in(512, 0, 8, 8, tex.data());
    upload_px(10, 10, 1, 1, 0x801F);  // a masked pixel
    gp0({0xE6000002u, gp_cmd(0x65, 0, 0, 0), gp_xy(8, 8), gp_tex(0, 0, 0), 8u | 8u << 16});
    // A textured rectangle carries no page of its own and uses the one last set, so the page has
    // to be chosen before the rectangle that is to sample the texture at x 512.
    gp0({0xE1000000u | P15});
    gp0({gp_cmd(0x65, 0, 0, 0), gp_xy(8, 8), gp_tex(0, 0, 0), 8u | 8u << 16});
    EXPECT_EQ(gr_vram_read(10, 10), 0x801F) << "the masked pixel stays";
    EXPECT_EQ(gr_vram_read(9, 8), 0x0210);
    EXPECT_EQ(gr_vram_read(13, 8), 0x8421) << "the texel's bit 15 is kept in the pixel";
    // ... and in the stencil: a rectangle drawn with checking leaves it.
    gp0({gp_cmd(0x60, 0, 248, 0), gp_xy(8, 8), 8u | 8u << 16});
    EXPECT_EQ(gr_vram_read(13, 8), 0x8421);
    EXPECT_EQ(gr_vram_read(10, 10), 0x801F);
    EXPECT_EQ(gr_vram_read(9, 8), 0x03E0);
    gp0({0xE6000000u});
}

TEST_F(GlCard, FillsWrapAndClearTheMaskBit) {
    // Sets the mask bit on the part of the filled area before the wrap, so the fill has something
    // to clear.
    upload_px(1008, 500, 16, 12, 0x8000);
    // 32 columns from 1008 wrap to x 0 to 15, and 16 rows from 500 wrap to y 0 to 3. The colour 8,
    // 16, 24 becomes 1, 2, 3 in five bits each.
    gp0({gp_cmd(0x02, 8, 16, 24), gp_xy(1008, 500), 32u | 16u << 16});
    const u16 c = 1 | 2 << 5 | 3 << 10;
    for (const auto &p : std::vector<std::pair<int, int>>{{1008, 500}, {1023, 511}, {0, 500}, {15, 3}, {1010, 0}})
        EXPECT_EQ(gr_vram_read(p.first, p.second), c) << p.first << ", " << p.second;
    // The first column and the first row past the wrapped fill are untouched.
    EXPECT_EQ(gr_vram_read(16, 0), 0);
    EXPECT_EQ(gr_vram_read(1008, 4), 0);
    // No mask bit left: checking does not protect the filled pixels.
    gp0({0xE6000002u, gp_cmd(0x60, 248, 0, 0), gp_xy(1008, 500), 4u | 4u << 16, 0xE6000000u});
    EXPECT_EQ(gr_vram_read(1009, 501), 0x001F);
}

TEST_F(GlCard, CopiesWrapAtTheVramEdge) {
    std::vector<u16> px;
    for (int i = 0; i < 64; ++i) px.push_back((u16)(i + 1));
    gr_vram_transfer_in(0, 0, 64, 1, px.data());
    // 24 pixels fit from x 1000 to 1023 and the other 40 wrap to x 0 to 39, on top of the source's
    // own start. All 64 still have to arrive with the values from before the copy.
    gp0({0x80000000u, gp_xy(0, 0), gp_xy(1000, 0), 64u | 1u << 16});
    for (int i = 0; i < 64; ++i) EXPECT_EQ(gr_vram_read((1000 + i) & 1023, 0), i + 1) << i;
}

// At twice the resolution the mirror holds, for flat primitives, the pixels the
// console draws: packing reads the first pixel of each 2 x 2 block.
class GlCardScale2 : public GlCard {
protected:
    int scale() const override { return 2; }
};

TEST_F(GlCardScale2, PackingReadsTheFirstPixelOfEachBlock) {
    EXPECT_EQ(gr_scale(), 2);
    const std::vector<u32> scene = {gp_cmd(0x02, 40, 80, 120), gp_xy(0, 0), 64u | 40u << 16,
                                    gp_cmd(0x20, 248, 0, 0), gp_xy(3, 1), gp_xy(50, 9), gp_xy(11, 37),
                                    gp_cmd(0x60, 0, 248, 0), gp_xy(30, 20), 9u | 7u << 16,
                                    0x80000000u, gp_xy(0, 0), gp_xy(70, 0), 40u | 30u << 16};
    // Flat colours only, so packing the enlarged image down has to give the same pixels as the
    // software renderer drawing the scene at normal size. Textures or shading could differ within
    // a block.
    gp0(scene);
    const std::vector<u16> card = peek(0, 0, 128, 48);
    // The card's pixels were fetched before this, since its image goes away with the pipeline.
    // With the backend stopped the second drawing is the software renderer's.
    gl_session::stop_backend();
    vram_scene_reset();
    gpu_init();
    full_area();
    gp0(scene);
    EXPECT_EQ(card, vram_area(0, 0, 128, 48));
}

// ---- native-wide targets -----------------------------------------------------------------------

class GlWide : public GlCard {
protected:
    void SetUp() override {
        GlCard::SetUp();
        // A skip in the base SetUp only returns to here; without this check the wide target would
        // be asked for with no pipeline, and the assertion would turn the skip into a failure.
        if (IsSkipped()) return;
        gr_wide_configure(400, 40);  // a 320-pixel display widened by 40 a side
        ASSERT_NE(gr_wide_set_target(0), nullptr);
    }
    void TearDown() override {
        // These switches are global and outlive the pipeline, so each is put back here whatever a
        // test chose, and the wide targets are given up before the backend stops.
        gl_renderer_set_wide_fast(1);
        gl_renderer_set_ws_ablate(0);
        g_ws_bd_phase_mode = 1;
        gr_wide_configure(0, 0);
        GlCard::TearDown();
    }
    std::vector<u32> row(int y) {
        std::vector<u32> out(400);
        // The pitch is in bytes, 400 pixels of 4 bytes. The call returns the width of the target,
        // or 0 if there is none.
        EXPECT_EQ(gr_render_wide_display(out.data(), 1600, 0, y, 1), 400);
        return out;
    }
};

constexpr u32 k_black = 0xFF000000u;
constexpr u32 k_red = 0xFFFF0000u;    // 5-bit red 31 read out as it is shown
constexpr u32 k_green = 0xFF00FF00u;

TEST_F(GlWide, ClearsFillRowsAndMargins) {
    gr_wide_clear(0, 0, 20, 0x001F);
    EXPECT_EQ(row(5)[0], k_red);
    EXPECT_EQ(row(5)[399], k_red);
    EXPECT_EQ(row(25)[0], 0u | k_black);
    // The last argument 1 picks the left margin alone. Column 39 is the last of its 40 columns.
    gr_wide_clear_margins(0, 0, 20, 0x03E0, 1);
    std::vector<u32> r = row(5);
    EXPECT_EQ(r[39], k_green);
    EXPECT_EQ(r[399], k_red) << "right margin left alone";
    gl_renderer_set_ws_ablate(1);
    gr_wide_clear(0, 0, 20, 0x7C00);
    EXPECT_EQ(row(5)[399], k_red) << "ablate 1: no native-wide work";
    int w = 0, h = 0;
    std::vector<u32> all(400 * 512);
    // The limit is 4000 pixels, so the dump stops after ten whole rows and reports a height of 10
    // rather than the full one.
    EXPECT_EQ(gr_wide_dump_full(all.data(), 400 * 10, &w, &h, 0), 4000);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(gr_render_wide_display(all.data(), 1600, 512, 0, 1), 0) << "no target for that framebuffer";
}

TEST_F(GlWide, TheFastPathLeavesTheCentreToTheHighResolutionImage) {
    for (int fast = 1; fast >= 0; --fast) {
        gl_renderer_set_wide_fast(fast);
        gr_wide_clear(0, 0, 512, 0);
        gp0({gp_cmd(0x20, 248, 0, 0), gp_xy(10, 10), gp_xy(30, 10), gp_xy(10, 30)});  // inside the centre
        // Picture column x is at x + 40 in the wide row, so index 52 is inside the triangle and
        // index 12 in the left margin. On the fast path the centre is taken from the
        // high-resolution image when the row is read out, so the result must look the same.
        const std::vector<u32> r = row(12);
        EXPECT_EQ(r[40 + 12], k_red) << "shown either way (fast " << fast << ")";
        EXPECT_EQ(r[12], k_black) << "the margin stays";
    }
    // A primitive across the left edge reaches the margin.
    gp0({gp_cmd(0x20, 0, 248, 0), gp_xy(-20, 50), gp_xy(10, 50), gp_xy(-20, 70)});
    EXPECT_EQ(row(52)[40 - 18], k_green);
}

TEST_F(GlWide, FullWidthRectanglesAndBackdropsSpanTheTarget) {
    gl_renderer_set_wide_fast(0);
    // Exactly as wide as the 320-pixel display and starting at its left edge, so it is widened to
    // all 400 columns instead of leaving the margins bare.
    gp0({gp_cmd(0x60, 0, 248, 0), gp_xy(0, 100), 320u | 4u << 16});
    std::vector<u32> r = row(101);
    EXPECT_EQ(r[0], k_green);
    EXPECT_EQ(r[399], k_green);
    // A backdrop found by position is stretched from the centre by 400 / 320.
    g_ws_bd_phase_mode = 0;
    gr_wide_clear(0, 200, 10, 0);
    // Stretched around x 160 by 1.25, the left corner moves from 0 to 160 - 200 = -40, which is
    // wide column 0, and the right one from 320 to 360, which is column 400, just past the last.
    gp0({gp_cmd(0x20, 248, 0, 0), gp_xy(0, 200), gp_xy(320, 200), gp_xy(0, 210)});
    r = row(200);
    EXPECT_EQ(r[0], k_red) << "stretched into the left margin";
    EXPECT_EQ(r[398], k_red);
}

}  // namespace
