// The on-screen note: its text and end frame, and its picture drawn once per note
// with the settings overlay's built-in font.
#include "frontend/screen_note.h"

#include "ui/mirel_runtime_ui.h"

// Composes up to two lines of text into one small pixel buffer, redrawn only when its content
// changes. Each redraw goes through draw_picture, which advances the generation that presenters
// compare with the one they hold. Nothing expires by itself: screen_note_update has to run with
// the current frame number before the picture is read. The state is one unlocked static.
static constexpr u32 k_note_ink = 0xFFF0F0F0u;
static constexpr u32 k_note_box = 0xFF202020u;
static constexpr int k_note_border = 2;

static struct ScreenNote {
    std::string text;
    u64 until;  // first frame without the note
    u32 generation;
    std::vector<u32> picture;
    int w, h;
    bool note_drawn;  // the picture holds the note's line
    bool readout_on;
    std::string readout;  // the last measurement's text
} s_note;

static const char *const k_no_measurement = "-- FPS";

static std::string readout_line() { return s_note.readout.empty() ? k_no_measurement : s_note.readout; }

// The readout's line (while on) above the note's (while note_drawn).
static void draw_picture() {
    std::vector<std::string> lines;
    if (s_note.readout_on) lines.push_back(readout_line());
    if (s_note.note_drawn) lines.push_back(s_note.text);
    // Advanced before the empty case returns, so a picture that disappears also counts as a
    // change.
    s_note.generation++;
    if (lines.empty()) {
        s_note.picture.clear();
        s_note.w = s_note.h = 0;
        return;
    }
    size_t widest = 0;
    for (const std::string &l : lines) widest = l.size() > widest ? l.size() : widest;
    const int rows = (int)lines.size();
    // Each character takes 6 pixels, less the gap after the last: "-- FPS" gives 6 * 6 - 1 + 4 =
    // 39 wide, and one line is 8 - 1 + 4 = 11 high.
    s_note.w = (int)widest * 6 - 1 + 2 * k_note_border;
    s_note.h = rows * 8 - 1 + 2 * k_note_border;
    s_note.picture.assign((size_t)s_note.w * (size_t)s_note.h, k_note_box);
    for (int line = 0; line < rows; ++line) {
        const std::string &t = lines[(size_t)line];
        const int top = k_note_border + line * 8;
        for (size_t i = 0; i < t.size(); ++i) {
            const uint64_t g = mirel_runtime_ui_glyph((unsigned char)t[i]);
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (g >> (5 * r + 4 - c) & 1)
                        s_note.picture[(size_t)(top + r) * (size_t)s_note.w + (size_t)(k_note_border + (int)i * 6 + c)] =
                            k_note_ink;
        }
    }
}

void screen_note_show(const std::string &text, u64 now) {
    s_note.text = text;
    s_note.until = now + SCREEN_NOTE_FRAMES;
    // Set here so that the next screen_note_update sees no transition and does not draw the same
    // note twice.
    s_note.note_drawn = true;
    draw_picture();
}

std::string screen_note_text(u64 now) { return now < s_note.until ? s_note.text : std::string(); }

u32 screen_note_generation() { return s_note.generation; }

bool screen_note_update(u64 now) {
    const bool note = now < s_note.until;
    // Redraws only on a transition: a note shown at frame 100 is still there at 219 and goes at
    // 220.
    if (note != s_note.note_drawn) {
        s_note.note_drawn = note;
        draw_picture();
    }
    return note || s_note.readout_on;
}

const std::vector<u32> &screen_note_picture(int *w, int *h) {
    *w = s_note.w;
    *h = s_note.h;
    // This is the live buffer, which the next draw_picture overwrites, so use it before changing
    // the note or readout.
    return s_note.picture;
}

void screen_note_set_readout_on(bool on) {
    if (on == s_note.readout_on) return;
    s_note.readout_on = on;
    draw_picture();
}

bool screen_note_readout_on() { return s_note.readout_on; }

std::string screen_note_readout_text() { return s_note.readout_on ? readout_line() : std::string(); }

void screen_note_set_readout(double fps, double speed) {
    // Rounds to the nearest whole number, 59.94 to 60; zero, negative and NaN inputs all become 0.
    const long f = fps > 0 ? (long)(fps + 0.5) : 0, pct = speed > 0 ? (long)(speed * 100 + 0.5) : 0;
    std::string text = std::to_string(f) + " FPS " + std::to_string(pct) + "%";
    if (text == s_note.readout) return;
    // Stored even while the readout is off, so turning it on shows the latest measurement at once.
    s_note.readout = std::move(text);
    if (s_note.readout_on) draw_picture();
}

std::string screen_note_slot_text(bool save, bool ok, u32 slot) {
    const std::string n = std::to_string(slot + 1);
    if (save) return ok ? "Saved to slot " + n : "Slot " + n + ": save failed";
    return ok ? "Loaded slot " + n : "Slot " + n + ": load failed";
}

void screen_note_reset_for_tests() {
    // Carried over the reset, so that a presenter holding an earlier number still notices the
    // change.
    const u32 generation = s_note.generation + 1;
    s_note = ScreenNote{};
    s_note.generation = generation;
}
