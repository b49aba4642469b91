// A Dear ImGui context without a window or a renderer, for tests of screens:
// a display size, the default font's atlas built, frames begun and rendered, keys
// and characters injected, and the text of a rendered frame read back from its
// draw lists (each glyph quad is matched to its character by its atlas
// coordinates; glyphs on one baseline form a line, gaps become spaces).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class ImGuiHeadless {
public:
    struct Line {
        float x, y;  // origin of the first glyph
        std::string text;
        std::vector<float> xs;  // origin of each character of text (spaces included)
    };

    ImGuiHeadless(float width, float height) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    }
    ~ImGuiHeadless() { ImGui::DestroyContext(ctx_); }
    ImGuiHeadless(const ImGuiHeadless &) = delete;
    ImGuiHeadless &operator=(const ImGuiHeadless &) = delete;

    void begin() { ImGui::NewFrame(); }
    void end() { ImGui::Render(); }

    // Input for the next frame.
    void mouse(float x, float y, bool down) {
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
    }
    void key(ImGuiKey_ k, bool down) { ImGui::GetIO().KeysDown[k] = down; }
    void type(const char *text) { ImGui::GetIO().AddInputCharactersUTF8(text); }

    // The lines of text the last rendered frame drew, top to bottom; with only,
    // those of that draw list alone.
    std::vector<Line> lines(const ImDrawList *only = nullptr) const {
        ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
        std::map<std::tuple<float, float>, const ImFontGlyph *> by_uv;
        for (const ImFontGlyph &g : font->Glyphs)
            if (g.Visible) by_uv[{g.U0, g.V0}] = &g;
        struct Glyph {
            float x, y, scale;
            const ImFontGlyph *g;
        };
        std::vector<Glyph> glyphs;
        const ImDrawData *dd = ImGui::GetDrawData();
        for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
            const ImDrawList *list = dd->CmdLists[l];
            if (only && list != only) continue;
            const ImDrawVert *v = list->VtxBuffer.Data;
            for (int i = 0; i + 3 < list->VtxBuffer.Size; ++i) {
                auto it = by_uv.find({v[i].uv.x, v[i].uv.y});
                if (it == by_uv.end()) continue;
                const ImFontGlyph *g = it->second;
                if (v[i + 2].uv.x != g->U1 || v[i + 2].uv.y != g->V1) continue;
                const float scale = (v[i + 2].pos.x - v[i].pos.x) / std::max(1e-3f, g->X1 - g->X0);
                glyphs.push_back({v[i].pos.x - g->X0 * scale, v[i].pos.y - g->Y0 * scale, scale, g});
                i += 3;
            }
        }
        std::stable_sort(glyphs.begin(), glyphs.end(), [](const Glyph &a, const Glyph &b) {
            if (std::fabs(a.y - b.y) > 0.5f) return a.y < b.y;
            return a.x < b.x;
        });
        const ImFontGlyph *space = font->FindGlyph(' ');
        std::vector<Line> out;
        float next_x = 0;
        for (const Glyph &g : glyphs) {
            const float scale = g.scale;
            if (out.empty() || std::fabs(out.back().y - g.y) > 0.5f) {
                out.push_back({g.x, g.y, {}, {}});
            } else {
                const float gap = g.x - next_x;
                const int spaces = space ? static_cast<int>(std::lround(gap / (space->AdvanceX * scale))) : 0;
                for (int k = 0; k < spaces; ++k) {
                    out.back().text += ' ';
                    out.back().xs.push_back(next_x + static_cast<float>(k) * space->AdvanceX * scale);
                }
            }
            out.back().text += static_cast<char>(g.g->Codepoint);
            out.back().xs.push_back(g.x);
            next_x = g.x + g.g->AdvanceX * scale;
        }
        return out;
    }

    // Whether some line of the last frame holds text.
    bool shows(const std::string &text) const { return find(text).found; }

    // Whether some line holds text as a whole word: "Back" and not the start of
    // "Backspace".
    bool shows_word(const std::string &text) const {
        auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
        for (const Line &l : lines())
            for (size_t at = l.text.find(text); at != std::string::npos; at = l.text.find(text, at + 1)) {
                const size_t end = at + text.size();
                if ((at == 0 || !word_char(l.text[at - 1])) && (end == l.text.size() || !word_char(l.text[end])))
                    return true;
            }
        return false;
    }

    // Where text starts in the last frame (its first glyph's origin).
    struct Place {
        bool found;
        float x, y;
    };
    Place find(const std::string &text) const {
        for (const Line &l : lines()) {
            const size_t at = l.text.find(text);
            if (at != std::string::npos) return {true, l.xs[at], l.y};
        }
        return {false, 0, 0};
    }

    // The window whose name begins with prefix (child windows are named
    // "<parent>/<name>_<id>"), or null.
    static ImGuiWindow *window_named(const std::string &prefix) {
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && std::string(w->Name).find(prefix) != std::string::npos) return w;
        return nullptr;
    }

private:
    ImGuiContext *ctx_;
};
