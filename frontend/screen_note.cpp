// The on-screen note: its text and end frame, and its picture drawn once per note
// with the settings overlay's built-in font.
#include "frontend/screen_note.h"

#include "ui/mirel_runtime_ui.h"

static constexpr u32 k_note_ink = 0xFFF0F0F0u;
static constexpr u32 k_note_box = 0xFF202020u;
static constexpr int k_note_border = 2;

static struct ScreenNote {
    std::string text;
    u64 until;  // first frame without the note
    u32 generation;
    std::vector<u32> picture;
    int w, h;
} s_note;

static void draw_picture() {
    const int n = (int)s_note.text.size();
    s_note.w = n * 6 - 1 + 2 * k_note_border;
    s_note.h = 7 + 2 * k_note_border;
    s_note.picture.assign((size_t)s_note.w * (size_t)s_note.h, k_note_box);
    for (int i = 0; i < n; ++i) {
        const uint64_t g = mirel_runtime_ui_glyph((unsigned char)s_note.text[(size_t)i]);
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (g >> (5 * r + 4 - c) & 1)
                    s_note.picture[(size_t)(k_note_border + r) * (size_t)s_note.w + (size_t)(k_note_border + i * 6 + c)] =
                        k_note_ink;
    }
}

void screen_note_show(const std::string &text, u64 now) {
    s_note.text = text;
    s_note.until = now + SCREEN_NOTE_FRAMES;
    s_note.generation++;
    draw_picture();
}

std::string screen_note_text(u64 now) { return now < s_note.until ? s_note.text : std::string(); }

u32 screen_note_generation() { return s_note.generation; }

const std::vector<u32> &screen_note_picture(int *w, int *h) {
    *w = s_note.w;
    *h = s_note.h;
    return s_note.picture;
}

std::string screen_note_slot_text(bool save, bool ok, u32 slot) {
    const std::string n = std::to_string(slot + 1);
    if (save) return ok ? "Saved to slot " + n : "Slot " + n + ": save failed";
    return ok ? "Loaded slot " + n : "Slot " + n + ": load failed";
}

void screen_note_reset_for_tests() {
    s_note.text.clear();
    s_note.until = 0;
    s_note.generation++;
    s_note.picture.clear();
    s_note.w = s_note.h = 0;
}
