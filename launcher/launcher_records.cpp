// The palette of each console family (launcher_records.h). No state.
#include "launcher/launcher_records.h"

#include <cctype>

// ---- palettes ----------------------------------------------------------------------

// The colours that differ between families, in LauncherTheme order (alpha 1).
struct FamilyColors {
    // Row i goes into entry i of k_family_fields in launcher_theme_for_system: row 7 becomes
    // accent, row 9 on_accent_text, row 12 text_dim. Swapping two rows still compiles but swaps
    // the colours on screen, so the rows, that table and its loop bound must change together.
    float rgb[13][3];
    // Copied unchanged into the theme as a flag: 1 for the ge, nes and default families, 0 for the
    // others.
    int scanlines;
};

// clang-format off
static const FamilyColors k_family_ps = {{
    {.039f, .047f, .078f}, {.063f, .078f, .122f}, {.071f, .094f, .149f}, {.110f, .153f, .251f},
    {.086f, .114f, .180f}, {.129f, .176f, .271f}, {.157f, .196f, .282f}, {.180f, .490f, 1.0f},
    {.102f, .353f, .839f}, {1.0f, 1.0f, 1.0f},    {.180f, .490f, 1.0f},  {.910f, .925f, .961f},
    {.494f, .541f, .639f}}, 0};
static const FamilyColors k_family_gba = {{
    {.047f, .043f, .090f}, {.082f, .075f, .145f}, {.094f, .086f, .165f}, {.145f, .133f, .247f},
    {.118f, .110f, .200f}, {.161f, .149f, .271f}, {.204f, .188f, .325f}, {.463f, .427f, .945f},
    {.325f, .290f, .741f}, {1.0f, 1.0f, 1.0f},    {.463f, .427f, .945f}, {.922f, .918f, .957f},
    {.525f, .510f, .647f}}, 0};
static const FamilyColors k_family_gbc = {{
    {.055f, .039f, .063f}, {.090f, .063f, .102f}, {.102f, .071f, .114f}, {.157f, .106f, .176f},
    {.129f, .090f, .145f}, {.180f, .125f, .204f}, {.235f, .161f, .263f}, {.859f, .239f, .616f},
    {.643f, .157f, .451f}, {1.0f, 1.0f, 1.0f},    {.604f, .361f, 1.0f},  {.937f, .918f, .945f},
    {.596f, .541f, .620f}}, 0};
// Row 9, the text drawn on the accent, repeats the near-black of row 0 instead of the usual white,
// because this accent is a light yellow-green.
static const FamilyColors k_family_gb = {{
    {.043f, .055f, .031f}, {.071f, .090f, .051f}, {.082f, .102f, .059f}, {.122f, .153f, .086f},
    {.098f, .125f, .071f}, {.141f, .176f, .098f}, {.180f, .220f, .125f}, {.545f, .675f, .059f},
    {.376f, .510f, .098f}, {.043f, .055f, .031f}, {.604f, .361f, 1.0f},  {.914f, .929f, .878f},
    {.545f, .573f, .475f}}, 0};
static const FamilyColors k_family_ge = {{
    {.035f, .047f, .075f}, {.059f, .082f, .129f}, {.067f, .094f, .149f}, {.106f, .153f, .235f},
    {.082f, .114f, .176f}, {.122f, .173f, .263f}, {.149f, .204f, .298f}, {.090f, .635f, .902f},
    {.055f, .451f, .702f}, {1.0f, 1.0f, 1.0f},    {.090f, .635f, .902f}, {.914f, .929f, .961f},
    {.498f, .545f, .643f}}, 1};
static const FamilyColors k_family_n64 = {{
    {.075f, .078f, .086f}, {.106f, .110f, .122f}, {.098f, .102f, .114f}, {.145f, .153f, .169f},
    {.125f, .129f, .145f}, {.176f, .184f, .204f}, {.204f, .212f, .235f}, {.878f, .227f, .184f},
    {.686f, .145f, .114f}, {1.0f, 1.0f, 1.0f},    {.204f, .451f, .878f}, {.929f, .933f, .945f},
    {.541f, .557f, .596f}}, 0};
static const FamilyColors k_family_nes = {{
    {.051f, .055f, .063f}, {.086f, .094f, .106f}, {.098f, .106f, .118f}, {.149f, .161f, .180f},
    {.125f, .137f, .153f}, {.173f, .188f, .212f}, {.200f, .216f, .239f}, {.898f, .196f, .153f},
    {.659f, .118f, .090f}, {1.0f, 1.0f, 1.0f},    {.898f, .196f, .153f}, {.925f, .925f, .933f},
    {.541f, .557f, .588f}}, 1};
// Text on the accent is near-black here too, against a bright cyan accent.
static const FamilyColors k_family_nds = {{
    {.035f, .043f, .055f}, {.059f, .071f, .086f}, {.075f, .086f, .102f}, {.114f, .133f, .157f},
    {.094f, .110f, .129f}, {.133f, .165f, .192f}, {.204f, .235f, .267f}, {.078f, .788f, .886f},
    {.047f, .553f, .667f}, {.020f, .043f, .055f}, {.329f, .573f, .929f}, {.925f, .941f, .957f},
    {.557f, .596f, .639f}}, 0};
static const FamilyColors k_family_other = {{
    {.039f, .051f, .086f}, {.071f, .090f, .145f}, {.078f, .102f, .157f}, {.125f, .165f, .243f},
    {.106f, .137f, .208f}, {.145f, .188f, .278f}, {.169f, .208f, .314f}, {.604f, .361f, 1.0f},
    {.431f, .247f, .812f}, {1.0f, 1.0f, 1.0f},    {.604f, .361f, 1.0f},  {.925f, .933f, .965f},
    {.529f, .565f, .659f}}, 1};
// clang-format on

static const FamilyColors &family_of(const char *id) {
    if (!id) return k_family_other;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be.
    const char a = (char)std::tolower((unsigned char)id[0]);
    // Each further character is read only when the one before it is not the terminator, so a short
    // id is never read past its end: "g" gives 'g', 0, 0 and ends at the default palette.
    const char b = a ? (char)std::tolower((unsigned char)id[1]) : '\0';
    const char c = b ? (char)std::tolower((unsigned char)id[2]) : '\0';
    // Two letters decide here, so "psx" and "PS2" share one palette.
    if (a == 'p' && b == 's') return k_family_ps;
    // The third letter only picks out the two variants; "gb" alone, or "gb" followed by another
    // letter, takes the plain gb palette.
    if (a == 'g' && b == 'b') return c == 'a' ? k_family_gba : c == 'c' ? k_family_gbc : k_family_gb;
    if (a == 'g' && b == 'e') return k_family_ge;
    // This family and the two below need all three letters, so "n6" or "ne" falls through to the
    // default, while a longer id such as "nes2" still matches.
    if (a == 'n' && b == '6' && c == '4') return k_family_n64;
    if (a == 'n' && b == 'e' && c == 's') return k_family_nes;
    if (a == 'n' && b == 'd' && c == 's') return k_family_nds;
    return k_family_other;
}

// Builds the theme by value in two steps: the thirteen family colours through a table of member
// pointers, then the colours and metrics that are the same for each family.
LauncherTheme launcher_theme_for_system(const char *system_id) {
    // Member pointers let one loop fill named fields from numbered rows; the order here must match
    // the rows of FamilyColors.
    static constexpr LauncherColor LauncherTheme::*k_family_fields[13] = {
        &LauncherTheme::background, &LauncherTheme::background_glow, &LauncherTheme::panel,
        &LauncherTheme::panel_alt,  &LauncherTheme::control,         &LauncherTheme::control_hover,
        &LauncherTheme::border,     &LauncherTheme::accent,          &LauncherTheme::accent_deep,
        &LauncherTheme::on_accent_text, &LauncherTheme::highlight,   &LauncherTheme::text,
        &LauncherTheme::text_dim,
    };
    const FamilyColors &f = family_of(system_id);
    // Zeroed first, so a field added to LauncherTheme but not set below reads as 0 rather than
    // garbage.
    LauncherTheme t{};
    // For "gba", row 7 gives accent = {.463, .427, .945, 1}.
    for (int i = 0; i < 13; i++) t.*k_family_fields[i] = {f.rgb[i][0], f.rgb[i][1], f.rgb[i][2], 1.0f};
    // From here on the values do not depend on the family, so ok and warning look the same under
    // each palette.
    t.ok = {0.275f, 0.89f, 0.608f, 1.0f};
    t.warning = {0.961f, 0.698f, 0.235f, 1.0f};
    t.focus_ring = {0.22f, 0.882f, 0.902f, 1.0f};
    // Black at 18 percent opacity, the one colour here that is not opaque. It is filled in even
    // when the scanlines flag is 0.
    t.scanline = {0.0f, 0.0f, 0.0f, 0.18f};
    t.spacing_xs = 4.0f;
    t.spacing_sm = 8.0f;
    t.spacing_md = 16.0f;
    t.spacing_lg = 24.0f;
    t.frame_rounding = 6.0f;
    t.window_rounding = 14.0f;
    t.row_height = 44.0f;
    t.font_size = 18.0f;
    t.reserved_size_1 = 34.0f;
    t.reserved_size_2 = 13.0f;
    t.focus_ring_width = 2.5f;
    t.scanlines = f.scanlines;
    return t;
}
