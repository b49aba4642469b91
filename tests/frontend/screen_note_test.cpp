// The on-screen note: shown for two seconds of frames from the frame it is
// shown at, replaced by the next one, drawn as a box the width of its text.
#include <gtest/gtest.h>

#include "frontend/screen_note.h"

TEST(ScreenNote, ShowsForTwoSecondsAndTheNextReplacesIt) {
    screen_note_reset_for_tests();
    EXPECT_EQ(screen_note_text(0), "");
    screen_note_show("Saved to slot 1", 1000);
    EXPECT_EQ(screen_note_text(1000), "Saved to slot 1");
    EXPECT_EQ(screen_note_text(1000 + SCREEN_NOTE_FRAMES - 1), "Saved to slot 1");
    EXPECT_EQ(screen_note_text(1000 + SCREEN_NOTE_FRAMES), "") << "gone after 120 frames";
    const u32 gen = screen_note_generation();
    screen_note_show("Loaded slot 12", 1050);
    EXPECT_NE(screen_note_generation(), gen);
    EXPECT_EQ(screen_note_text(1100), "Loaded slot 12");
    EXPECT_EQ(screen_note_text(1050 + SCREEN_NOTE_FRAMES), "");
    int w = 0, h = 0;
    const std::vector<u32> &px = screen_note_picture(&w, &h);
    EXPECT_EQ(w, 14 * 6 - 1 + 4) << "14 glyphs of 5 columns, one between, a border of 2";
    EXPECT_EQ(h, 7 + 4);
    ASSERT_EQ(px.size(), (size_t)w * (size_t)h);
    int ink = 0;
    for (u32 p : px) ink += p != px[0];
    EXPECT_GT(ink, 14 * 6) << "the letters are drawn";
    screen_note_reset_for_tests();
}
