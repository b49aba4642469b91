// The native-wide toggle: before engagement it only stores the choice; once the
// layer is engaged at a wide aspect it switches the layer's mode and the GTE.
#include <gtest/gtest.h>

#include "core/gte.h"
#include "frontend/host.h"
#include "gpu/widescreen.h"

namespace {

class NativeWideToggle : public ::testing::Test {
protected:
    i32 engaged_, num_, den_, wide_;
    void SetUp() override {
        engaged_ = g_ws_engaged;
        num_ = g_video_aspect_num;
        den_ = g_video_aspect_den;
        wide_ = g_ws_native_wide;
        gpu_ws_reset_for_tests();
    }
    void TearDown() override {
        g_ws_engaged = engaged_;
        g_video_aspect_num = num_;
        g_video_aspect_den = den_;
        g_ws_native_wide = wide_;
        gpu_ws_reset_for_tests();
        gte_set_display_aspect(4, 3);
    }
};

TEST_F(NativeWideToggle, ReconfiguresOnlyOnceEngagedAtAWideAspect) {
    struct Row {
        i32 engaged, num, den, on;
        u32 mode;
    } rows[] = {
        {0, 16, 9, 0, 0},  // waiting for game start: the choice only
        {1, 4, 3, 0, 0},   // 4:3: nothing to switch
        {1, 8, 6, 1, 0},   // 4:3 in other terms
        {1, 16, 9, 0, 1},  // GTE X-stretch
        {1, 16, 9, 1, 2},  // native-wide
    };
    for (const Row &r : rows) {
        gpu_ws_reset_for_tests();
        g_ws_engaged = r.engaged;
        g_video_aspect_num = r.num;
        g_video_aspect_den = r.den;
        psx_ws_set_native_wide(r.on);
        EXPECT_EQ(psx_ws_get_native_wide(), r.on) << r.num << ":" << r.den;
        EXPECT_EQ(ws_get_mode(), r.mode) << r.engaged << " " << r.num << ":" << r.den << " on " << r.on;
        EXPECT_EQ(ws_stretch_active(), r.mode == 1) << r.num << ":" << r.den;
    }
}

}  // namespace
