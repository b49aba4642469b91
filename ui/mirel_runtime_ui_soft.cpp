// The settings overlay's software renderer: draws the open overlay straight into
// a host's frame buffer of 0xAARRGGBB pixels, with a built-in 5x7 font scaled by
// whole pixels (s = 1 below 224 lines, else lines / 224), so it needs no GPU and
// no font file. One call draws one frame and ages the toast.
//
// Every write is clipped to width x height; bytes of a row past width (pitch
// padding) are never touched. The full-screen darkening and the translucent panel
// are blended in one pass over the buffer, four pixels at a time where SSE2 is
// available; nothing is allocated and no text is measured beyond counting bytes.
#include <cstdio>
#include <cstring>

#include "ui/mirel_runtime_ui.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MIREL_UI_AVX2 1
#endif

namespace {

// ---- the font ------------------------------------------------------------------------------

// Row r of a glyph in bits 5r..5r+4, bit 4 of a row being its leftmost column.
constexpr uint64_t glyph_bits(const char (&r0)[6], const char (&r1)[6], const char (&r2)[6], const char (&r3)[6],
                              const char (&r4)[6], const char (&r5)[6], const char (&r6)[6]) {
    const char *rows[7] = {r0, r1, r2, r3, r4, r5, r6};
    uint64_t bits = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (rows[r][c] == '#') bits |= uint64_t{1} << (5 * r + (4 - c));
    return bits;
}

constexpr uint64_t k_font[64] = {
#define MIREL_GLYPH(ch, r0, r1, r2, r3, r4, r5, r6) glyph_bits(r0, r1, r2, r3, r4, r5, r6),
#include "ui/mirel_runtime_ui_font.inc"
#undef MIREL_GLYPH
};

constexpr char k_font_chars[64] = {
#define MIREL_GLYPH(ch, r0, r1, r2, r3, r4, r5, r6) ch,
#include "ui/mirel_runtime_ui_font.inc"
#undef MIREL_GLYPH
};

constexpr bool font_in_order() {
    for (int i = 0; i < 64; ++i)
        if (k_font_chars[i] != 32 + i) return false;
    return true;
}

constexpr uint64_t k_fallback_glyph = 0x100420A2E;  // a question mark
static_assert(font_in_order(), "one glyph per character from 32 to 95, in order");
static_assert(k_font['A' - 32] == 0x4631FC62E && k_font['0' - 32] == 0x3A39ACE2E &&
              k_font['?' - 32] == 0x10041062E && k_font['_' - 32] == 0x7C0000000 && k_font[0] == 0);
static_assert(k_font['"' - 32] == k_fallback_glyph && k_font['$' - 32] == k_fallback_glyph &&
              k_font['&' - 32] == k_fallback_glyph && k_font['*' - 32] == k_fallback_glyph &&
              k_font[';' - 32] == k_fallback_glyph && k_font['@' - 32] == k_fallback_glyph &&
              k_font['\\' - 32] == k_fallback_glyph && k_font['^' - 32] == k_fallback_glyph);

uint64_t glyph_of(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < 32 || c > 95) return k_fallback_glyph;
    return k_font[c - 32];
}

// ---- palettes --------------------------------------------------------------------------------

struct Palette {
    uint32_t panel, accent, separator, highlight, dim, bright;  // 0xRRGGBB
};

constexpr Palette k_palette_default = {0x131A28, 0x9A5CFF, 0x2B3550, 0x242F46, 0x8690A8, 0xEBEDF6};
constexpr Palette k_palette_ps = {0x121725, 0x2D7CFF, 0x283147, 0x202C45, 0x7D89A2, 0xE8EBF5};
constexpr Palette k_palette_gba = {0x17152A, 0x766CF0, 0x342F52, 0x292545, 0x8582A4, 0xEBEAF4};
constexpr Palette k_palette_gbc = {0x1A121D, 0x9A5CFF, 0x3B2943, 0x2D1F34, 0x97899E, 0xEEEAF0};
constexpr Palette k_palette_gb = {0x141A0F, 0x9A5CFF, 0x2D381F, 0x232C18, 0x8A9279, 0xE9ECDF};
constexpr Palette k_palette_genesis = {0x111725, 0x16A1E6, 0x25344B, 0x1F2C43, 0x7E8AA3, 0xE9ECF5};
constexpr Palette k_palette_nds = {0x13151A, 0x5392EC, 0x343B44, 0x212A30, 0x8E97A2, 0xEBEFF4};
constexpr Palette k_palette_n64 = {0x181A1D, 0x3473DF, 0x34363B, 0x2C2E34, 0x898E97, 0xECEDF0};
constexpr Palette k_palette_nes = {0x181B1E, 0xE43127, 0x33373C, 0x2C2F36, 0x898E95, 0xEBEBED};

// Whether id begins with prefix, letters compared without regard to case.
bool id_begins(const char *id, const char *prefix) {
    for (; *prefix; ++id, ++prefix) {
        char c = *id;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != *prefix) return false;
    }
    return true;
}

const Palette &palette_for(const char *id) {
    if (!id) return k_palette_default;
    if (id_begins(id, "PS")) return k_palette_ps;
    if (id_begins(id, "GBA")) return k_palette_gba;
    if (id_begins(id, "GBC")) return k_palette_gbc;
    if (id_begins(id, "GB")) return k_palette_gb;
    if (id_begins(id, "GE")) return k_palette_genesis;
    if (id_begins(id, "NDS")) return k_palette_nds;
    if (id_begins(id, "N64")) return k_palette_n64;
    if (id_begins(id, "NES")) return k_palette_nes;
    return k_palette_default;
}

// ---- the canvas ---------------------------------------------------------------------------------

struct Canvas {
    unsigned char *base;
    int width, height;
    size_t pitch;  // bytes
    unsigned char *row(int y) const { return base + static_cast<size_t>(y) * pitch; }
};

// One translucent layer: each colour byte becomes (a * c + (255 - a) * old) / 255.
// Over black that is old * (255 - a) / 255, which (old * black_mul) >> 16 gives
// exactly for every byte: one multiplication where the wide paths blend.
struct Layer {
    uint32_t inverse;    // 255 - a
    uint32_t src_rb;     // a * red and a * blue, in the bit positions 16 and 0
    uint32_t src_g;      // a * green, in bit position 0
    bool black;
    uint32_t black_mul;  // ceil((255 - a) * 65536 / 255)
    Layer(uint32_t rgb, uint32_t alpha)
        : inverse(255 - alpha),
          src_rb(((rgb >> 16) & 0xFF) * alpha << 16 | (rgb & 0xFF) * alpha),
          src_g(((rgb >> 8) & 0xFF) * alpha),
          black((rgb & 0xFFFFFF) == 0),
          black_mul(((255 - alpha) * 65536 + 254) / 255) {}
};

// x / 255 for 0 <= x <= 65025 in each 16-bit half of a word.
inline uint32_t div255_pair(uint32_t x) {
    return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

inline uint32_t blend_pixel(uint32_t old, const Layer &l) {
    const uint32_t rb = div255_pair((old & 0x00FF00FFu) * l.inverse + l.src_rb);
    const uint32_t g = div255_pair(((old >> 8) & 0xFFu) * l.inverse + l.src_g);
    return 0xFF000000u | rb | g << 8;
}

inline uint32_t load_px(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store_px(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }

#if defined(__SSE2__)
struct LayerX4 {
    __m128i inverse, src;  // 16-bit lanes B G R A per pixel
    __m128i black_mul;
    bool black;
    LayerX4() = default;
    explicit LayerX4(const Layer &l)
        : inverse(_mm_set1_epi16(static_cast<short>(l.inverse))),
          src(_mm_setr_epi16(static_cast<short>(l.src_rb & 0xFFFF), static_cast<short>(l.src_g),
                             static_cast<short>(l.src_rb >> 16), 0, static_cast<short>(l.src_rb & 0xFFFF),
                             static_cast<short>(l.src_g), static_cast<short>(l.src_rb >> 16), 0)),
          black_mul(_mm_set1_epi16(static_cast<short>(l.black_mul))),
          black(l.black) {}
};

// x / 255 is (x * 0x8081) >> 23 for every 16-bit x.
inline __m128i blend_half(__m128i x, const LayerX4 &l) {
    if (l.black) return _mm_mulhi_epu16(x, l.black_mul);
    x = _mm_add_epi16(_mm_mullo_epi16(x, l.inverse), l.src);
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}
#endif

#if defined(MIREL_UI_AVX2)
// Eight pixels at a time where the processor has AVX2 (chosen when the program
// runs); returns the pixels done, a multiple of 8.
template <int N>
__attribute__((target("avx2"))) int blend_avx2(unsigned char *p, int count, const Layer (&layers)[N]) {
    __m256i inverse[N], src[N];
    for (int i = 0; i < N; ++i) {
        const Layer &l = layers[i];
        // Over black: the single multiplication (see Layer), by inverse.
        inverse[i] = _mm256_set1_epi16(static_cast<short>(l.black ? l.black_mul : l.inverse));
        const uint64_t bgra = (l.src_rb & 0xFFFF) | uint64_t{l.src_g} << 16 | uint64_t{l.src_rb >> 16} << 32;
        src[i] = _mm256_set1_epi64x(static_cast<long long>(bgra));
    }
    const __m256i zero = _mm256_setzero_si256(), div = _mm256_set1_epi16(static_cast<short>(0x8081));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int done = 0;
    for (; done + 8 <= count; done += 8, p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
        for (int i = 0; i < N; ++i) {
            if (layers[i].black) {
                lo = _mm256_mulhi_epu16(lo, inverse[i]);
                hi = _mm256_mulhi_epu16(hi, inverse[i]);
                continue;
            }
            lo = _mm256_add_epi16(_mm256_mullo_epi16(lo, inverse[i]), src[i]);
            hi = _mm256_add_epi16(_mm256_mullo_epi16(hi, inverse[i]), src[i]);
            lo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, div), 7);
            hi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, div), 7);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
    }
    return done;
}

// Read while the program starts, before main: the processor data must be set up first.
const bool s_have_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif
bool s_allow_avx2 = true;  // tests turn it off to run the SSE2 path

// Blends layers[0..n) over the pixels x0..x1 of row y, each layer on the result
// of the one before.
template <int N>
void blend_span(const Canvas &c, int y, int x0, int x1, const Layer (&layers)[N]) {
    unsigned char *p = c.row(y) + static_cast<size_t>(x0) * 4;
    int x = x0;
#if defined(MIREL_UI_AVX2)
    if (s_have_avx2 && s_allow_avx2 && x1 - x0 >= 8) {
        const int done = blend_avx2(p, x1 - x0, layers);
        x += done;
        p += static_cast<size_t>(done) * 4;
    }
#endif
#if defined(__SSE2__)
    LayerX4 wide[N];
    for (int i = 0; i < N; ++i) wide[i] = LayerX4(layers[i]);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= x1; x += 4, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i lo = _mm_unpacklo_epi8(v, zero);
        __m128i hi = _mm_unpackhi_epi8(v, zero);
        for (int i = 0; i < N; ++i) {
            lo = blend_half(lo, wide[i]);
            hi = blend_half(hi, wide[i]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
#endif
    for (; x < x1; ++x, p += 4) {
        uint32_t v = load_px(p);
        for (int i = 0; i < N; ++i) v = blend_pixel(v, layers[i]);
        store_px(p, v);
    }
}

void fill_span(const Canvas &c, int y, int x0, int x1, uint32_t value) {
    unsigned char *p = c.row(y) + static_cast<size_t>(x0) * 4;
    for (int x = x0; x < x1; ++x, p += 4) store_px(p, value);
}

// Clips the rectangle (x, y, w, h) to the canvas; false when nothing is left.
bool clip(const Canvas &c, int &x0, int &y0, int &x1, int &y1, int x, int y, int w, int h) {
    x0 = x < 0 ? 0 : x;
    y0 = y < 0 ? 0 : y;
    const long long xe = static_cast<long long>(x) + w, ye = static_cast<long long>(y) + h;
    x1 = xe > c.width ? c.width : static_cast<int>(xe);
    y1 = ye > c.height ? c.height : static_cast<int>(ye);
    return x0 < x1 && y0 < y1;
}

// A rectangle in colour rgb: opaque at alpha 255, else blended.
void rect(const Canvas &c, int x, int y, int w, int h, uint32_t rgb, uint32_t alpha = 255) {
    int x0, y0, x1, y1;
    if (!clip(c, x0, y0, x1, y1, x, y, w, h)) return;
    if (alpha >= 255) {
        for (int row = y0; row < y1; ++row) fill_span(c, row, x0, x1, 0xFF000000u | rgb);
        return;
    }
    const Layer layers[1] = {Layer(rgb, alpha)};
    for (int row = y0; row < y1; ++row) blend_span(c, row, x0, x1, layers);
}

// The darkened screen and the translucent panel over it, in one pass.
void darken_with_panel(const Canvas &c, int px, int py, int pw, int ph, uint32_t panel_rgb) {
    const Layer dark[1] = {Layer(0x000000, 130)};
    const Layer both[2] = {Layer(0x000000, 130), Layer(panel_rgb, 238)};
    int x0, y0, x1, y1;
    const bool panel = clip(c, x0, y0, x1, y1, px, py, pw, ph);
    for (int y = 0; y < c.height; ++y) {
        if (!panel || y < y0 || y >= y1) {
            blend_span(c, y, 0, c.width, dark);
            continue;
        }
        blend_span(c, y, 0, x0, dark);
        blend_span(c, y, x0, x1, both);
        blend_span(c, y, x1, c.width, dark);
    }
}

// ---- text ----------------------------------------------------------------------------------------

int text_width(const char *text, int s) {
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p < 128) ++n;
    return 6 * s * n;
}

// Draws text at (x, y) until a character would end beyond limit; bytes 128..255
// are skipped without advancing.
void draw_text(const Canvas &c, int x, int y, int s, uint32_t rgb, int limit, const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p >= 128) continue;
        if (x + 5 * s > limit) return;
        const uint64_t g = glyph_of(*p);
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (g >> (5 * r + (4 - col)) & 1) rect(c, x + col * s, y + r * s, s, s, rgb);
        x += 6 * s;
    }
}

// The value shown at the right of an item row.
const char *value_text(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, char (&buf)[16]) {
    if (item->kind == MIREL_UI_ACTION) return ">";
    int32_t v = 0;
    if (!mirel_runtime_ui_current_value(ui, item, &v)) return "?";
    if (item->kind == MIREL_UI_TOGGLE) return v ? "On" : "Off";
    if (item->kind == MIREL_UI_CHOICE && item->choice_labels) {
        const char *label = mirel_runtime_ui_choice_label(item, v);
        return label ? label : "?";
    }
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    return buf;
}

}  // namespace

uint64_t mirel_runtime_ui_glyph(unsigned char c) { return glyph_of(c); }

void mirel_runtime_ui_soft_allow_avx2_for_tests(int allow) { s_allow_avx2 = allow != 0; }

void mirel_runtime_ui_render_argb8888(MirelRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch) {
    if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || pitch < 4LL * width) return;
    const Canvas c{reinterpret_cast<unsigned char *>(pixels), width, height, static_cast<size_t>(pitch)};
    const Palette &pal = palette_for(ui->config.system_id);
    const int s = height < 224 ? 1 : height / 224;

    // Panel and frame.
    const int W = 244 * s < width - 12 * s ? 244 * s : width - 12 * s;
    const int X = (width - W) / 2;
    darken_with_panel(c, X, 6 * s, W, height - 12 * s, pal.panel);
    rect(c, X, 6 * s, W, s, pal.accent);
    rect(c, X, height - 7 * s, W, s, pal.accent);
    rect(c, X, 6 * s, s, height - 12 * s, pal.accent);
    rect(c, X + W - s, 6 * s, s, height - 12 * s, pal.accent);

    // Header.
    const int L = X + 8 * s, R = X + W - 8 * s;
    const char *title = ui->config.title ? ui->config.title : "Settings";
    draw_text(c, L, 14 * s, s, pal.accent, R, title);
    int d = 0;
    const char *subtitle = ui->config.subtitle;
    if (subtitle && subtitle[0]) {
        const int sw = text_width(subtitle, s);
        if (text_width(title, s) + sw + 4 * s > W - 16 * s) d = 10 * s;
        const int sx = R - sw > L ? R - sw : L;
        draw_text(c, sx, 14 * s + d, s, pal.dim, R, subtitle);
    }
    rect(c, L, 30 * s + d, W - 16 * s, s, pal.separator);

    // The list: sections, or the current section's items.
    const int T = 38 * s + d, B = height - 34 * s, pitch_y = 15 * s;
    const int V = (B - T) / pitch_y > 1 ? (B - T) / pitch_y : 1;
    const size_t rows = ui->in_section ? mirel_runtime_ui_section_item_count(ui, ui->section) : ui->section_count;
    const size_t current = ui->in_section ? ui->item : ui->section;
    const size_t first = current < static_cast<size_t>(V) ? 0 : current - static_cast<size_t>(V) + 1;
    for (size_t i = first; i < rows && i < first + static_cast<size_t>(V); ++i) {
        const int y = T + static_cast<int>(i - first) * pitch_y;
        const bool is_current = i == current;
        if (is_current) rect(c, X + 4 * s, y - 3 * s, W - 8 * s, 15 * s, pal.highlight);
        if (!ui->in_section) {
            draw_text(c, L, y, s, is_current ? pal.bright : pal.dim, R - 12 * s, ui->sections[i]);
            draw_text(c, R - 5 * s, y, s, is_current ? pal.accent : pal.dim, R, ">");
            continue;
        }
        const MirelRuntimeUiItem *item = mirel_runtime_ui_section_item(ui, ui->section, i);
        if (!item) break;
        char buf[16];
        const char *value = value_text(ui, item, buf);
        const int vx = R - text_width(value, s);
        const bool lit = is_current && mirel_runtime_ui_item_enabled(ui, item);
        draw_text(c, L, y, s, lit ? pal.bright : pal.dim, vx - 8 * s, item->label ? item->label : "");
        draw_text(c, vx, y, s, lit ? pal.accent : pal.dim, R, value);
    }

    // Footer and toast.
    rect(c, L, height - 38 * s, W - 16 * s, s, pal.separator);
    const char *footer = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (ui->in_section) {
        const MirelRuntimeUiItem *item = mirel_runtime_ui_current_item(ui);
        if (item && item->description && item->description[0]) footer = item->description;
    }
    draw_text(c, L, height - 31 * s, s, pal.dim, R, footer);
    if (ui->toast_frames > 0) {
        draw_text(c, R - text_width(ui->toast, s), height - 18 * s, s, pal.accent, R, ui->toast);
        mirel_runtime_ui_take_toast_frame(ui);
    }
}
