// The launcher's dormant screens: with the tables this program's host hands over
// (no netplay table, no mod table, no transfer-pak slots, no solar offer), every
// netplay, mods, transfer-pak and solar entry point called inside a frame changes
// neither the model nor the frame. PLAY without a mod table launches at once; a
// mod table's prepare_launch decides.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../launcher/launcher_fixture.h"
#include "imgui_headless.h"
#include "ui/launcher_cart_panels.h"
#include "ui/launcher_mods.h"
#include "ui/launcher_netplay.h"

using namespace launcher_test;

namespace {

// Copies the model's raw bytes, so comparing two copies catches a write to any field without
// naming it. Pointer members compare by address only: a change in what they point to goes unseen.
std::vector<unsigned char> bytes_of(const LauncherModel &m) {
    const auto *p = reinterpret_cast<const unsigned char *>(&m);
    return {p, p + sizeof m};
}

// Must run between begin() and end() of a frame, since the draw functions use the current ImGui
// context. The same list serves models without tables and the null model, so a new dormant entry
// point added here is covered in both cases.
void call_every_dormant_entry_point(LauncherModel *m, const LauncherTheme &t) {
    draw_netplay(m, t);
    np_connect_and_list(m);
    np_refresh_host_ip(m);
    // The table is a separate argument here, and m may be null, so it can't be read from m
    // unguarded.
    np_ingest_last_error(m, m ? m->netplay : nullptr);
    np_join_selected(m);
    np_try_launch(m);
    np_draw_dashboard_button(m, t);
    np_draw_name_button(m, t, 1000);
    np_draw_footer(m, t, 0, 800);
    draw_netplay_name_modal(m, t);
    draw_netplay_settings_modal(m, t);
    draw_netplay_host_modal(m, t);
    draw_netplay_join_modal(m, t);
    draw_netplay_direct_modal(m, t);
    draw_netplay_room_modal(m, t);
    draw_mods_view(m, t);
    draw_mod_features(m, t);
    draw_mod_packages(m, t);
    // Both directions run, so neither the enabling nor the disabling path may leave a status text
    // in a model without a mod table.
    set_all_mod_features(m, true);
    set_all_mod_features(m, false);
    panel_tpak_draw(m, t);
    // The models used here have no slots, so each index from -1 to 4 is out of range, the negative
    // one included.
    for (int slot = -1; slot < 5; ++slot) draw_tpak_tile(m, t, slot);
    draw_tpak_modal(m, t);
    panel_solar_draw(m, t);
}

TEST(LauncherDormant, EntryPointsWithoutTablesDoNothing) {
    const MirelLauncherCConfig config = psx_config();
    const MirelLauncherCSettings settings = host_settings();
    auto m = make_model(&settings, &config);
    // These four hold the premise of the test. If the fixture started to hand over a table or
    // slots, the checks below would no longer be about dormant screens, so the test stops here.
    ASSERT_EQ(m->netplay, nullptr);
    ASSERT_EQ(m->mods, nullptr);
    ASSERT_EQ(m->tpak_slots, 0);
    ASSERT_EQ(m->solar_offered, 0);
    const LauncherTheme theme = launcher_theme_for_system("psx");

    // A model that even claims netplay keeps still without the table.
    auto claims = make_model(&settings, &config);
    // Both fields are set before the snapshot in the loop, so they belong to the state that must
    // stay as it is.
    claims->netplay_enabled = 1;
    claims->view = LAUNCHER_VIEW_NETPLAY;

    ImGuiHeadless ui(1100, 880);
    for (LauncherModel *model : {m.get(), claims.get()}) {
        // Taken before the frame begins, so the comparison after end() covers building and
        // rendering the frame as well as the calls themselves.
        const std::vector<unsigned char> before = bytes_of(*model);
        ui.begin();
        call_every_dormant_entry_point(model, theme);
        // After NewFrame the current window is ImGui's implicit default one, and submitting an
        // item to it sets WriteAccessed. It has to be read before end(), while that window is
        // still current.
        EXPECT_FALSE(GImGui->CurrentWindow->WriteAccessed) << "nothing was submitted to the frame";
        // The flag makes ImGui ignore the name and ask for any popup. This catches an OpenPopup
        // call, which by itself draws nothing.
        EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
        ui.end();
        // ImGui leaves its default window out of the draw data when nothing was written to it, so
        // an untouched frame has exactly 0 vertices. Output into any other window or overlay list
        // would show up here.
        EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
        EXPECT_TRUE(bytes_of(*model) == before) << "the model is unchanged";
    }
    // A null model is accepted everywhere.
    ui.begin();
    // There is no state to compare for a null model: coming back from the calls without a crash is
    // the check.
    call_every_dormant_entry_point(nullptr, theme);
    launcher_play_clicked(nullptr);
    ui.end();
}

// A mod table with only the slots a test fills.
struct FakeMods {
    // The table takes plain function pointers, so the answers and the call count are static. They
    // outlive a single case and have to be set again before each one.
    static int answer;
    static const char *error;
    static int calls;
    static int prepare(void *, const char *rom) {
        ++calls;
        EXPECT_STREQ(rom, "/games/x.cue");
        return answer;
    }
    // Hands the pointer on as it is, null included, which is how the cases below tell a null text
    // from an empty one.
    static const char *last_error(void *) { return error; }
};
int FakeMods::answer = 0;
const char *FakeMods::error = nullptr;
int FakeMods::calls = 0;

TEST(LauncherDormant, PlayHandsOverToTheModTable) {
    const MirelLauncherCConfig config = psx_config();
    auto m = make_model(nullptr, &config);
    launcher_play_clicked(m.get());
    EXPECT_EQ(m->result, LAUNCHER_MODEL_LAUNCH) << "without a mod table PLAY launches at once";

    MirelLauncherCModCallbacks table;
    // Zeroing leaves every slot but the ones filled below null, so the launcher sees them as
    // absent instead of calling through garbage.
    std::memset(&table, 0, sizeof table);
    table.prepare_launch = FakeMods::prepare;
    struct Case {
        int answer;
        bool with_last_error;
        const char *error;
        int result;
        const char *status;
    };
    // A nonzero answer launches, and the error text is not read even though one is there. With 0
    // the launcher stays open and shows the error. An empty text, a null text and a missing
    // last_error slot all end in the same general message.
    const Case cases[] = {
        {1, true, "unused", LAUNCHER_MODEL_LAUNCH, ""},
        {0, true, "package broken", LAUNCHER_MODEL_RUNNING, "package broken"},
        {0, true, "", LAUNCHER_MODEL_RUNNING, "The mod operation failed."},
        {0, true, nullptr, LAUNCHER_MODEL_RUNNING, "The mod operation failed."},
        {0, false, nullptr, LAUNCHER_MODEL_RUNNING, "The mod operation failed."},
    };
    for (const Case &c : cases) {
        // A fresh model for each row keeps the result and status of the row before from passing
        // for this one's. The table is shared by address, so last_error can still be changed after
        // it is attached.
        m = make_model(nullptr, &config, "/games/x.cue");
        m->mods = &table;
        table.last_error = c.with_last_error ? FakeMods::last_error : nullptr;
        FakeMods::answer = c.answer;
        FakeMods::error = c.error;
        FakeMods::calls = 0;
        launcher_play_clicked(m.get());
        EXPECT_EQ(FakeMods::calls, 1);
        EXPECT_EQ(m->result, c.result) << c.answer;
        EXPECT_STREQ(m->mods_status, c.status);
    }

    // A long failure text is cut to 255 characters.
    const std::string long_text(400, 'e');
    // This goes on with the last row's model, whose table had no last_error, so the slot is filled
    // again. long_text owns the characters and has to live until the click returns.
    FakeMods::answer = 0;
    FakeMods::error = long_text.c_str();
    table.last_error = FakeMods::last_error;
    launcher_play_clicked(m.get());
    EXPECT_EQ(std::strlen(m->mods_status), 255u);
}

TEST(LauncherDormant, ModsViewWithoutFeatureOperationsShowsPackages) {
    const MirelLauncherCConfig config = psx_config();
    auto m = make_model(nullptr, &config);
    MirelLauncherCModCallbacks table;
    std::memset(&table, 0, sizeof table);
    m->mods = &table;
    // Starts on the features view, so the 1 expected after the frame can only come from drawing:
    // with no feature operations in the table the view switches itself to packages.
    m->mods_show_packages = 0;
    ImGuiHeadless ui(1100, 880);
    ui.begin();
    draw_mods_view(m.get(), launcher_theme_for_system("psx"));
    ui.end();
    EXPECT_EQ(m->mods_show_packages, 1);
    EXPECT_FALSE(ui.shows("Features"));
}

}  // namespace
