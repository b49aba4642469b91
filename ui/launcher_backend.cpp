// The launcher's UI loop on Dear ImGui 1.86 (Debian's libimgui with its 16-bit
// ImWchar: the emoji font and every range above U+FFFF are out of reach, so the
// launcher merges only the Japanese and symbol fonts). Module state: the loop's
// own record; the pictures and controllers it fills for the screens are the
// widgets module's.
//
// ImGui 1.86 has no input queue: a key pressed and released between two frames
// would never be seen down. A release that arrives in the same batch of events
// as its press is therefore handed to ImGui at the start of the next frame. The
// SDL2 backend of 1.86 reads the pointer from SDL's mouse state, which the
// automation script moves with a warp before it injects its clicks.
#include "ui/launcher_backend.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "diag/crash_trace.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_players.h"
#include "ui/launcher_frame.h"
#include "ui/launcher_widgets.h"

// Glyph ranges: the base font's and the symbol font's (pairs, zero-ended).
static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
static const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                        0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

static constexpr const char *k_font_base = "assets/fonts/LatoLatin-Regular.ttf";
static constexpr const char *k_font_japanese = "assets/fonts/NotoSansJP-Subset.ttf";
static constexpr const char *k_font_symbols = "assets/fonts/NotoSansSymbols2-Regular.ttf";
static constexpr const char *k_img = "assets/img/";

// Axis travel a capture needs.
static constexpr int k_axis_threshold = 20000;

// The three font files, resolved on the UI thread.
struct FontFiles {
    std::string base, japanese, symbols;
};

static struct {
    std::vector<SDL_Event> deferred;       // releases held back for the next frame
    std::vector<SDL_Scancode> pressed;     // keys pressed in the current batch
    bool device_ready;                     // the OpenGL backend made its objects (first frame drawn)
} s_loop;

// Fonts rasterised on a worker while the window opens: the atlas, the pixel
// ratio it was built for and whether it built. The worker touches nothing but
// its own atlas; it is joined before any ImGui context exists.
static struct {
    std::thread worker;
    std::unique_ptr<ImFontAtlas> atlas;
    float ratio;
    bool built;
} s_fonts;

// ---- picture names ---------------------------------------------------------------------------------

std::string launcher_brand_image_path(const LauncherSystemProfile *p) {
    if (p && p->brand_image) return *p->brand_image ? std::string(k_img) + p->brand_image : std::string();
    return std::string(k_img) + "brand_mark.tga";
}

std::string launcher_pad_image_path(const LauncherSystemProfile *p) {
    return std::string(k_img) + (p && p->pad_image && *p->pad_image ? p->pad_image : "pad.tga");
}

// ---- events -------------------------------------------------------------------------------------------

static void cancel_all(LauncherModel *m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

static void to_imgui(const SDL_Event &e) {
    if (!ImGui::GetCurrentContext()) return;
    if (e.type == SDL_KEYDOWN) s_loop.pressed.push_back(e.key.keysym.scancode);
    if (e.type == SDL_KEYUP &&
        std::find(s_loop.pressed.begin(), s_loop.pressed.end(), e.key.keysym.scancode) != s_loop.pressed.end()) {
        s_loop.deferred.push_back(e);
        return;
    }
    ImGui_ImplSDL2_ProcessEvent(&e);
}

// Whether a controller button or axis of the device is bound to the raw joystick
// button (axis false) or axis (axis true).
static bool raw_input_mapped(SDL_JoystickID which, int raw, bool axis) {
    SDL_GameController *gc = SDL_GameControllerFromInstanceID(which);
    if (!gc) return false;
    const SDL_GameControllerBindType want = axis ? SDL_CONTROLLER_BINDTYPE_AXIS : SDL_CONTROLLER_BINDTYPE_BUTTON;
    const auto matches = [&](const SDL_GameControllerButtonBind &b) {
        return b.bindType == want && (axis ? b.value.axis : b.value.button) == raw;
    };
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (matches(SDL_GameControllerGetBindForButton(gc, (SDL_GameControllerButton)b))) return true;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++)
        if (matches(SDL_GameControllerGetBindForAxis(gc, (SDL_GameControllerAxis)a))) return true;
    return false;
}

// A gamepad capture for a profile whose store takes gamepad fields: the kind and
// code an event binds, or false when it binds nothing.
static bool pad_field_of(const SDL_Event &e, int *kind, int *code) {
    switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
        *kind = 2, *code = e.cbutton.button;
        return true;
    case SDL_CONTROLLERAXISMOTION:
        if (e.caxis.value > k_axis_threshold) return *kind = 3, *code = e.caxis.axis, true;
        if (e.caxis.value < -k_axis_threshold) return *kind = 4, *code = e.caxis.axis, true;
        return false;
    case SDL_JOYBUTTONDOWN:
        if (raw_input_mapped(e.jbutton.which, e.jbutton.button, false)) return false;
        *kind = 5, *code = e.jbutton.button;
        return true;
    case SDL_JOYAXISMOTION:
        if (std::abs((int)e.jaxis.value) <= k_axis_threshold || raw_input_mapped(e.jaxis.which, e.jaxis.axis, true))
            return false;
        *kind = e.jaxis.value > 0 ? 6 : 7, *code = e.jaxis.axis;
        return true;
    default:
        return false;
    }
}

static void button_capture(LauncherModel *m, const SDL_Event &e, bool escape) {
    if (escape) {
        cancel_all(m);
        return;
    }
    const bool key_down = e.type == SDL_KEYDOWN;
    if (key_down && m->capture_camera) {
        launcher_binds_set_camera(m, m->capture_camera_key, e.key.keysym.scancode);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    const int player = m->current_player + 1;
    const int input = m->capture_button;
    if (m->capture_pad) {
        if (e.type == SDL_CONTROLLERBUTTONDOWN) {
            launcher_binds_set_pad_button(m, player, input, 1, e.cbutton.button, 0);
            launcher_model_cancel_capture(m);
        } else if (e.type == SDL_CONTROLLERAXISMOTION && std::abs((int)e.caxis.value) >= k_axis_threshold) {
            launcher_binds_set_pad_button(m, player, input, 2, e.caxis.axis, e.caxis.value > 0 ? 1 : -1);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    if (launcher_binds_wants_pad_capture(m, player)) {
        int kind = 0, code = 0;
        if (pad_field_of(e, &kind, &code)) {
            launcher_binds_set_field(m, player, input, m->capture_slot, kind, code);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    if (!key_down) return;
    if (m->profile && m->profile->binding_slots > 1)
        launcher_binds_set_field(m, player, input, m->capture_slot, 1, e.key.keysym.scancode);
    else
        launcher_binds_set_button(m, player, input, e.key.keysym.scancode);
    launcher_model_cancel_capture(m);
}

void launcher_backend_handle_event(LauncherPlatform *p, LauncherModel *m, const SDL_Event &e) {
    if (e.type == SDL_QUIT && p) p->quit = 1;
    if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_BACKSPACE) g_launcher_nav_back_pressed = 1;
    if (e.type == SDL_CONTROLLERBUTTONDOWN &&
        (e.cbutton.button == SDL_CONTROLLER_BUTTON_START || e.cbutton.button == SDL_CONTROLLER_BUTTON_B))
        g_launcher_nav_back_pressed = 1;
    if (!m || (!m->capture_active && !m->capture_hotkey && !m->capture_camera)) {
        to_imgui(e);
        return;
    }
    const bool key_down = e.type == SDL_KEYDOWN;
    const bool escape = key_down && e.key.keysym.sym == SDLK_ESCAPE;
    if (m->capture_camera && !m->capture_active) {
        if (!key_down) return;
        if (escape) {
            cancel_all(m);
            return;
        }
        launcher_binds_set_camera(m, m->capture_camera_key, e.key.keysym.scancode);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->capture_hotkey && !m->capture_active) {
        if (!key_down) return;
        if (escape) {
            cancel_all(m);
            return;
        }
        const SDL_Scancode sc = e.key.keysym.scancode;
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;  // a modifier alone: keep waiting
        launcher_binds_set_hotkey(m, m->capture_hotkey_index, e.key.keysym.sym, e.key.keysym.mod);
        launcher_model_cancel_hk_capture(m);
        return;
    }
    button_capture(m, e, escape);
}

// Each frame's events: the releases held back from the last batch first, then
// a wait of up to 16 ms for one event and every further pending one.
static void pump_events(LauncherPlatform *p, LauncherModel *m) {
    const std::vector<SDL_Event> held = std::move(s_loop.deferred);
    s_loop.deferred.clear();
    s_loop.pressed.clear();
    for (const SDL_Event &e : held) launcher_backend_handle_event(p, m, e);
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, 16)) return;
    launcher_backend_handle_event(p, m, e);
    while (SDL_PollEvent(&e)) launcher_backend_handle_event(p, m, e);
}

// ---- pictures, fonts and style ------------------------------------------------------------------------

static void load_pictures(const LauncherModel *m) {
    const LauncherSystemProfile *prof = m->profile;
    const std::string box = asset(m->boxart_path && *m->boxart_path ? m->boxart_path : "assets/img/boxart.tga");
    launcher_texture_load(&g_boxart, box.c_str());
    const std::string pad = asset(launcher_pad_image_path(prof).c_str());
    if (launcher_tga_has_alpha(pad.c_str())) launcher_texture_load(&g_pad, pad.c_str());
    else launcher_texture_load_colorkey(&g_pad, pad.c_str(), 24);
    if (prof && prof->pad_image_analog)
        launcher_texture_load(&g_pad_analog, asset((std::string(k_img) + prof->pad_image_analog).c_str()).c_str());
    if (prof && prof->pad_image_digital)
        launcher_texture_load(&g_pad_digital, asset((std::string(k_img) + prof->pad_image_digital).c_str()).c_str());
    const std::string brand = launcher_brand_image_path(prof);
    if (!brand.empty()) launcher_texture_load(&g_brand, asset(brand.c_str()).c_str());
    if (prof && prof->wordmark_image && *prof->wordmark_image)
        launcher_texture_load(&g_wordmark, asset((std::string(k_img) + prof->wordmark_image).c_str()).c_str());
    if (m->tpak_slots > 0)
        for (int i = 0; i < 5; i++) launcher_texture_load(&g_cart[i], asset((std::string(k_img) + kCartFiles[i]).c_str()).c_str());
    const struct {
        LauncherTexture *tex;
        const char *name;
    } fixed[] = {{&g_verdict_ok, "verdict_ok.tga"},     {&g_verdict_warn, "verdict_warn.tga"},
                 {&g_verdict_bad, "verdict_bad.tga"},   {&g_verdict_none, "verdict_none.tga"},
                 {&g_memcard, "memcard.tga"}};
    for (const auto &f : fixed) launcher_texture_load(f.tex, asset((std::string(k_img) + f.name).c_str()).c_str());
}

static void free_pictures() {
    LauncherTexture *all[] = {&g_boxart,       &g_pad,          &g_pad_analog,  &g_pad_digital, &g_brand,
                              &g_verdict_ok,   &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard,
                              &g_wordmark,     &g_cart[0],      &g_cart[1],     &g_cart[2],     &g_cart[3],
                              &g_cart[4]};
    for (LauncherTexture *t : all) {
        launcher_texture_free(t);
        *t = {};
    }
}

static bool readable(const std::string &path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

static ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

static FontFiles font_files() { return {asset(k_font_base), asset(k_font_japanese), asset(k_font_symbols)}; }

// The base font (ImGui's own when the file is missing or without with_files),
// then the Japanese and symbol fonts merged into it, all at px with 2 x 2
// oversampling. false when the atlas does not build.
static bool build_atlas(ImFontAtlas *atlas, const FontFiles &files, float px, bool with_files) {
    atlas->Clear();
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    ImFont *font = with_files && readable(files.base)
                       ? atlas->AddFontFromFileTTF(files.base.c_str(), px, &cfg, kRanges)
                       : nullptr;
    if (!font) {
        ImFontConfig def;
        def.SizePixels = px;
        atlas->AddFontDefault(&def);
    }
    if (with_files) {
        cfg.MergeMode = true;
        // The Japanese glyphs, thousands of them, without oversampling: ImGui's
        // advice for CJK fonts; it keeps the atlas at a quarter of the size.
        ImFontConfig cjk = cfg;
        cjk.OversampleH = cjk.OversampleV = 1;
        if (readable(files.japanese))
            atlas->AddFontFromFileTTF(files.japanese.c_str(), px, &cjk, atlas->GetGlyphRangesJapanese());
        cfg.PixelSnapH = true;
        if (readable(files.symbols)) atlas->AddFontFromFileTTF(files.symbols.c_str(), px, &cfg, kSymbolRanges);
    }
    return atlas->Build();
}

void launcher_backend_prepare_fonts(const LauncherTheme &theme, float pixel_ratio) {
    launcher_backend_discard_fonts();
    s_fonts.atlas = std::make_unique<ImFontAtlas>();
    s_fonts.ratio = pixel_ratio;
    s_fonts.built = false;
    const FontFiles files = font_files();
    const float px = theme.font_size * pixel_ratio;
    ImFontAtlas *atlas = s_fonts.atlas.get();
    // The atlas is also turned into the RGBA pixels the OpenGL backend uploads.
    s_fonts.worker = std::thread([atlas, files, px] {
        crash_trace_thread_enter();
        s_fonts.built = build_atlas(atlas, files, px, true);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        if (s_fonts.built) atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    });
}

void launcher_backend_discard_fonts() {
    if (s_fonts.worker.joinable()) s_fonts.worker.join();
    s_fonts.atlas.reset();
    s_fonts.built = false;
}

// Fonts at the theme's size and the theme's style. Glyphs are rasterised at
// the drawable's pixel ratio and drawn at 1 / ratio, so text stays sharp when
// the drawable is scaled and keeps the same logical size. An atlas prepared for
// this ratio is taken as it is.
static void apply_scale(const LauncherTheme &t, float pixel_ratio, bool prepared) {
    ImGuiIO &io = ImGui::GetIO();
    if (!prepared) {
        const FontFiles files = font_files();
        // A font file that does not parse fails the whole atlas: ImGui's own font then.
        if (!build_atlas(io.Fonts, files, t.font_size * pixel_ratio, true))
            build_atlas(io.Fonts, files, t.font_size * pixel_ratio, false);
    }
    io.FontGlobalScale = 1.0f / pixel_ratio;
    if (s_loop.device_ready) {  // before the first frame the backend uploads the atlas itself
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    ImGuiStyle st;
    ImGui::StyleColorsDark(&st);
    st.WindowPadding = ImVec2(t.spacing_lg, t.spacing_lg);
    st.WindowRounding = st.ChildRounding = t.window_rounding;
    st.FrameRounding = st.GrabRounding = t.frame_rounding;
    st.FramePadding = st.ItemSpacing = ImVec2(t.spacing_md, t.spacing_sm);
    st.ChildBorderSize = st.FrameBorderSize = 1.0f;
    ImVec4 *c = st.Colors;
    c[ImGuiCol_Text] = v4(t.text);
    c[ImGuiCol_TextDisabled] = v4(t.text_dim);
    c[ImGuiCol_WindowBg] = v4(t.background);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = v4(t.panel);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = v4(t.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(t.control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = v4(t.control_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(t.accent);
    c[ImGuiCol_NavHighlight] = v4(t.focus_ring);
    // Links are buttons styled with the highlight colour by the screens that draw them.
    ImGui::GetStyle() = st;
}

// ---- the loop ------------------------------------------------------------------------------------------

static int env_int(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : 0;
}

static bool nav_always() {
    const char *v = std::getenv("LNG_NAV_ALWAYS");
    return v && v[0] == '1';
}

int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme *theme) {
    if (!p || !m || !theme) return m ? m->result : LAUNCHER_MODEL_QUIT;
    launcher_boot_timing_mark("mui:backend_run:begin");
    IMGUI_CHECKVERSION();
    // The atlas prepared while the window opened, when there is one; the loop
    // owns it and frees it after the context.
    if (s_fonts.worker.joinable()) s_fonts.worker.join();
    if (!s_fonts.atlas) s_fonts.atlas = std::make_unique<ImFontAtlas>(), s_fonts.built = false;
    ImGui::CreateContext(s_fonts.atlas.get());
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.IniFilename = nullptr;
    const bool always_nav = nav_always();

    g_th = theme;
    ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("mui:imgui_gl_ready");

    load_pictures(m);
    launcher_boot_timing_mark("mui:textures_loaded");
    launcher_debug_init();
    const int frame_limit = env_int("LNG_SMOKE_FRAMES");
    const char *force = std::getenv("LNG_FORCE_SCALE");
    const bool forced = force && *force && std::strtod(force, nullptr) > 1.0;

    s_loop = {};
    g_pad_count = 0;
    bool prepared = s_fonts.built;
    int frames = 0;
    float built_scale = 0.0f;
    bool first_swap = true;
    while (m->result == LAUNCHER_MODEL_RUNNING && !p->quit) {
        if (frame_limit > 0 && ++frames > frame_limit) {
            m->result = LAUNCHER_MODEL_QUIT;
            break;
        }
        g_launcher_nav_back_pressed = 0;
        pump_events(p, m);
        launcher_platform_refresh_metrics(p);
        if (p->ui_scale != built_scale) {
            const float ratio = p->window_w > 0 ? std::max(1.0f, (float)p->drawable_w / (float)p->window_w) : 1.0f;
            apply_scale(*theme, ratio, prepared && ratio == s_fonts.ratio);
            prepared = false;
            if (built_scale == 0.0f) launcher_boot_timing_mark("mui:fonts_built");
            built_scale = p->ui_scale;
        }
        g_pad_count = launcher_input_poll(g_pads, LAUNCHER_PAD_SLOTS, m->gyro_offered);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        if (forced) {
            io.DisplaySize = ImVec2((float)p->window_w, (float)p->window_h);
            io.DisplayFramebufferScale = ImVec2(p->ui_scale, p->ui_scale);
        }
        ImGui::NewFrame();
        if (always_nav) GImGui->NavDisableHighlight = false;
        draw_ui(m, *theme, (float)p->window_w);
        ImGui::Render();

        glViewport(0, 0, p->drawable_w, p->drawable_h);
        glClearColor(theme->background.r, theme->background.g, theme->background.b, theme->background.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        s_loop.device_ready = true;
        launcher_debug_step(p, m);
        launcher_platform_present(p);
        if (first_swap) {
            launcher_boot_timing_mark("mui:first_swap");
            first_swap = false;
        }
    }

    launcher_input_shutdown();
    free_pictures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    launcher_backend_discard_fonts();
    g_th = nullptr;
    s_loop = {};
    if (p->quit && m->result == LAUNCHER_MODEL_RUNNING) m->result = LAUNCHER_MODEL_QUIT;
    return m->result;
}
