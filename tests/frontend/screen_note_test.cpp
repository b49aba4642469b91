// The on-screen note: shown for two seconds of frames from the frame it is
// shown at, replaced by the next one, drawn as a box the width of its text.
#include <gtest/gtest.h>

#include "frontend/screen_note.h"

// Drives the on-screen note through its free functions, passing made-up frame numbers, so no clock
// is involved. The note, the readout and the generation number outlive a single call, which is why
// each test resets them at its start and its end. Text queries take the frame to judge by, while
// the picture takes none and shows the state left by earlier calls. A changed generation number
// tells that the picture must be fetched again.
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

// The frame-rate readout: rounded frames a second and speed in percent of the
// console's rate, a line of its own above the note that stays while it is on.
TEST(ScreenNote, ReadoutStaysAboveTheNoteUntilTurnedOff) {
    screen_note_reset_for_tests();
    struct Case {
        double fps, speed;
        const char *text;
    };
    // Both figures are rounded to whole numbers, so 49.6 gives 50 and 0.9921 gives 99%, and
    // negative input reads as 0.
    const Case cases[] = {
        {59.94, 1.0, "60 FPS 100%"},
        {49.6, 0.9921, "50 FPS 99%"},
        {120.2, 2.005, "120 FPS 201%"},
        {0.0, 0.0, "0 FPS 0%"},
        {-3.0, -0.1, "0 FPS 0%"},
    };
    EXPECT_EQ(screen_note_readout_text(), "") << "off at start";
    EXPECT_FALSE(screen_note_update(0));
    screen_note_set_readout_on(true);
    EXPECT_EQ(screen_note_readout_text(), "-- FPS") << "before the first measurement";
    for (const Case &c : cases) {
        screen_note_set_readout(c.fps, c.speed);
        EXPECT_EQ(screen_note_readout_text(), c.text) << c.fps << " fps at " << c.speed;
    }

    // The table's last row left "0 FPS 0%" behind; this sets an 11-character text again, which the
    // width below counts on: 11 * 6 - 1 + 4 = 69.
    screen_note_set_readout(59.94, 1.0);
    int w = 0, h = 0;
    EXPECT_TRUE(screen_note_update(5000)) << "the readout shows without a note";
    screen_note_picture(&w, &h);
    EXPECT_EQ(w, 11 * 6 - 1 + 4);
    EXPECT_EQ(h, 7 + 4);

    screen_note_show("Volume 100%", 5000);
    EXPECT_TRUE(screen_note_update(5001));
    const std::vector<u32> &both = screen_note_picture(&w, &h);
    EXPECT_EQ(h, 2 * 7 + 1 + 4) << "two lines, a row between them";
    EXPECT_EQ(w, 11 * 6 - 1 + 4) << "as wide as the wider line";
    ASSERT_EQ(both.size(), (size_t)w * (size_t)h);
    int ink_low = 0;
    // The second line starts at row 10, after the border of 2, 7 glyph rows and the row between,
    // and ends before the bottom border: rows 10 to 16 of 19.
    for (int y = 2 + 8; y < h - 2; ++y)
        for (int x = 0; x < w; ++x) ink_low += both[(size_t)y * (size_t)w + (size_t)x] != both[0];
    EXPECT_GT(ink_low, 11) << "the note's line is drawn below the readout";

    // Taken after the two-line picture was made, so the change checked below comes from the note's
    // expiry at frame 5120.
    const u32 gen = screen_note_generation();
    EXPECT_TRUE(screen_note_update(5000 + SCREEN_NOTE_FRAMES)) << "the note ran out, the readout stays";
    EXPECT_NE(screen_note_generation(), gen) << "the picture is taken again without the note";
    screen_note_picture(&w, &h);
    EXPECT_EQ(h, 7 + 4);

    // With the note already expired, turning the readout off leaves neither line, so the update
    // returns false and the picture is empty.
    screen_note_set_readout_on(false);
    EXPECT_EQ(screen_note_readout_text(), "");
    EXPECT_FALSE(screen_note_update(5000 + SCREEN_NOTE_FRAMES));
    screen_note_picture(&w, &h);
    EXPECT_EQ(w * h, 0) << "nothing to draw";
    screen_note_reset_for_tests();
}
