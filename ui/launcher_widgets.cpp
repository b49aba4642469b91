// Launcher widgets and asset paths. Module state: the active theme pointer, the
// pickers' buffer, the pictures and controllers the backend fills, the
// executable's directory (asked of SDL once) and the heights that auto-height
// child regions measured last frame.
#include "ui/launcher_widgets.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_files.h"

// Null until the launcher sets it; eyebrow_tracked and text_link draw nothing while it is, the
// other routines here take their colours as parameters.
const LauncherTheme *g_th = nullptr;
char g_pick_buf[512];

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherTexture g_cart[5];
const char *const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
LauncherPadInfo g_pads[LAUNCHER_PAD_SLOTS];
int g_pad_count = 0;
int g_launcher_nav_back_pressed = 0;

// child_heights keeps a measured height per region id from one frame to the next; child_stack
// holds the ids of regions begun but not yet ended, so nested regions end in reverse order.
static struct {
    bool base_read = false;
    std::string base;  // SDL's answer, backslashes turned
    bool base_overridden = false;
    std::string base_override;
    std::unordered_map<ImGuiID, float> child_heights;
    std::vector<ImGuiID> child_stack;
} s_w;

unsigned theme_color(const LauncherColor &c, float alpha_scale) {
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

static ImU32 col(const LauncherColor &c) { return theme_color(c); }

void text_col(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c.r, c.g, c.b, c.a));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The strokes go straight to the draw list, which does not move ImGui's cursor, so the Dummy at
// the end reserves the h x h square. With h = 20 the tick runs from (3.2, 10) down to (8, 15.2)
// and up to (16.8, 4.8), relative to the cursor.
void state_mark(bool ok, const LauncherTheme &t) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x, c = p.y + h / 2;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImU32 k = col(t.ok);
        dl->AddLine(ImVec2(x + 0.16f * h, c), ImVec2(x + 0.4f * h, c + 0.26f * h), k, 2.0f);
        dl->AddLine(ImVec2(x + 0.4f * h, c + 0.26f * h), ImVec2(x + 0.84f * h, c - 0.26f * h), k, 2.0f);
    } else {
        const ImU32 k = col(t.warning);
        dl->AddLine(ImVec2(x + 0.22f * h, c - 0.24f * h), ImVec2(x + 0.78f * h, c + 0.24f * h), k, 2.0f);
        dl->AddLine(ImVec2(x + 0.78f * h, c - 0.24f * h), ImVec2(x + 0.22f * h, c + 0.24f * h), k, 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

void eyebrow_tracked(const char *text) {
    if (!text || !g_th) return;
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 k = col(g_th->highlight);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), k, 1.5f);
    float x = p.x + 10;
    // Each byte is measured and drawn as a string of its own to get the 2.2 px tracking, so text
    // must be single-byte characters. It is drawn in the case it is given.
    for (const char *c = text; *c; c++) {
        const char one[2] = {*c, 0};
        dl->AddText(ImVec2(x, p.y), k, one);
        x += ImGui::CalcTextSize(one).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
}

void stepper(const char *id, int value, const char *suffix, int *delta) {
    // The id scope keeps the "-" and "+" buttons of several steppers in one window apart.
    ImGui::PushID(id);
    const float top = ImGui::GetCursorPosY();
    if (ImGui::Button("-", ImVec2(32, 30)) && delta) *delta = -5;
    ImGui::SameLine(0, 6);
    char text[48];
    std::snprintf(text, sizeof text, "%d%s", value, suffix ? suffix : "");
    const float field = 58.0f;
    const float x0 = ImGui::GetCursorPosX();
    const ImVec2 ts = ImGui::CalcTextSize(text);
    // Centred in the field, on the buttons' text line.
    ImGui::SetCursorPos(ImVec2(x0 + std::max(0.0f, (field - ts.x) / 2), top + (30 - ts.y) / 2));
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0, 0);
    // The "+" button's place depends on the fixed 58 px field, not on the text, so it stays put
    // when 95 becomes 100. The explicit y undoes the lowering that centred the text.
    ImGui::SetCursorPos(ImVec2(x0 + field + 6, top));
    // No limit is applied here: the caller starts *delta at 0, adds it to the value and keeps the
    // result in range.
    if (ImGui::Button("+", ImVec2(32, 30)) && delta) *delta = 5;
    ImGui::PopID();
}

void elide_left(const char *text, float width, char *out, size_t size) {
    if (!out || size == 0) return;
    static const char k_ellipsis[] = "\xE2\x80\xA6";
    if (!text) text = "";
    const size_t len = std::strlen(text);
    if (ImGui::CalcTextSize(text).x <= width) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    char trial[320];
    // Drops one more leading byte per try and stops at the first that fits, so as much of the tail
    // as possible stays: "abcdef" is tried as "…bcdef", then "…cdef".
    for (size_t start = 1; len >= 2 && start < len; start++) {
        std::snprintf(trial, sizeof trial, "%s%s", k_ellipsis, text + start);
        if (ImGui::CalcTextSize(trial).x <= width) {
            std::snprintf(out, size, "%s", trial);
            return;
        }
    }
    std::snprintf(out, size, "%s", k_ellipsis);
}

void image_fit_centered(const LauncherTexture &t, float box_w, float box_h, float avail_w) {
    const bool valid = t.id != 0 && t.width > 0 && t.height > 0;
    // The smaller ratio keeps the proportions and both sides within the box; small pictures are
    // enlarged. A 200x100 picture in a 100x100 box gets s = 0.5 and is drawn 100x50; with avail_w
    // = 140 it is moved right by 20.
    const float s = valid ? std::min(box_w / (float)t.width, box_h / (float)t.height) : 0.0f;
    const float drawn_w = valid ? s * (float)t.width : box_w;
    const float pad = (avail_w - drawn_w) / 2;
    if (pad > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
    if (valid)
        ImGui::Image((ImTextureID)(intptr_t)t.id, ImVec2(s * (float)t.width, s * (float)t.height), ImVec2(0, 0),
                     ImVec2(1, 1));
    else
        ImGui::Dummy(ImVec2(box_w, box_h));
}

// The key is taken in the parent's id scope, before BeginChild opens the child's own. It is pushed
// whatever BeginChild returns, so auto_child_end must be called even when this returns false.
bool auto_child_begin(const char *id, float width, float min_h, bool border, int flags) {
    const ImGuiID key = ImGui::GetID(id);
    const auto it = s_w.child_heights.find(key);
    const float h = it != s_w.child_heights.end() ? it->second : min_h;
    s_w.child_stack.push_back(key);
    // ImGui reads a child height of 0 as "fill the rest", hence the floor of 1. Scrolling is off
    // because content that outgrew last frame's height fits again one frame later.
    return ImGui::BeginChild(id, ImVec2(width, std::max(1.0f, h)), border,
                             flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

// Not to be called between a begin and its end: auto_child_end would find the stack empty and
// leave ImGui's child open.
void launcher_auto_child_reset() {
    s_w.child_heights.clear();
    s_w.child_stack.clear();
}

void auto_child_end() {
    if (s_w.child_stack.empty()) return;
    const ImGuiID key = s_w.child_stack.back();
    s_w.child_stack.pop_back();
    // The content's height: where the cursor ended, less the spacing after the
    // last item, plus the bottom padding.
    const float h = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
    // Measured before EndChild, while the cursor still belongs to the child. A cursor at 208 with
    // spacing 8 and padding 12 stores 212.
    s_w.child_heights[key] = std::max(1.0f, h);
    ImGui::EndChild();
}

// ---- asset paths ----------------------------------------------------------------------------

static void forward_slashes(std::string &s) { std::replace(s.begin(), s.end(), '\\', '/'); }

// Expects backslashes already turned: "C:/x" is absolute, "C:x" is not.
static bool is_absolute(const std::string &p) {
    if (p.empty()) return false;
    if (p[0] == '/') return true;
    const char c = p[0];
    return p.size() >= 3 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && p[1] == ':' && p[2] == '/';
}

static const std::string &exe_base() {
    if (s_w.base_overridden) return s_w.base_override;
    if (!s_w.base_read) {
        // Set before the answer is known, so a null from SDL is not asked for again; the base then
        // stays empty and asset returns relative paths as they are.
        s_w.base_read = true;
        if (char *b = SDL_GetBasePath()) {
            s_w.base = b;
            SDL_free(b);
        }
        forward_slashes(s_w.base);
    }
    return s_w.base;
}

std::string asset(const char *path) {
    std::string p = path ? path : "";
    forward_slashes(p);  // a leading '\' is now '/', an absolute path too
    if (is_absolute(p)) return p;
    // A copy, since the slash handling below must not alter the cached string, and a test's
    // directory is stored with its backslashes. "C:/app" and "img/a.tga" give "C:/app/img/a.tga";
    // an empty path gives the base without an added slash.
    std::string base = exe_base();
    forward_slashes(base);
    if (!base.empty() && !p.empty() && base.back() != '/') base += '/';
    return base + p;
}

// Null returns to SDL's directory; an empty string still counts as an override.
void launcher_asset_set_base_for_tests(const char *dir) {
    s_w.base_overridden = dir != nullptr;
    s_w.base_override = dir ? dir : "";
}

bool text_link(const char *label, const char *url) {
    if (!label || !g_th) return false;
    // Text from "##" on belongs to the ImGui id only, so it is neither measured nor drawn.
    const char *end = ImGui::FindRenderedTextEnd(label);
    const ImVec2 size = ImGui::CalcTextSize(label, end);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The invisible button takes the layout space and the clicks; the text is then drawn over it
    // at the position saved beforehand. The floor of 1 is there because ImGui asserts on a
    // zero-sized button.
    const bool clicked = ImGui::InvisibleButton(label, ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 c = col(g_th->accent);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddText(at, c, label, end);
    if (hovered) {
        dl->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), c, 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (url && *url) ImGui::SetTooltip("%s", url);
    }
    if (clicked && url && *url) launcher_open_url(url);
    return clicked;
}
