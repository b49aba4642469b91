// The netplay screens for a host that hands over a netplay table (a fake that
// records every call), drawn in the whole launcher frame: the dashboard's
// NETPLAY, the lobby list, the player-name, password, direct-join and network
// settings dialogs, the host dialog and the lobby room, with their errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../launcher/launcher_fixture.h"
#include "fake_netplay.h"
#include "frame_harness.h"
#include "launcher/launcher_udp_port.h"
#include "support/disc_fixture.h"
#include "ui/launcher_netplay.h"

using namespace launcher_test;

namespace {

// The tests drive a LauncherModel and a fake netplay table through FrameHarness: a test sets the
// fake's answers, such as lobbies or join_result, clicks by visible text, then checks the model's
// fields, the drawn text and the recorded calls. NetplayTest runs each test in its own scratch
// directory, because the settings file sits at a relative path, and resets the launcher's netplay
// state on both sides. The fake must be set up before the frames that read it, and in_view draws
// three of those before a test clicks. Error texts and the input delay are also tested by direct
// calls, without a frame.
std::string read_all(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    // A file that cannot be opened gives an empty string, so a missing settings file shows up as a
    // failed comparison in the test.
    s << in.rdbuf();
    return s.str();
}

struct NetplayTest : ::testing::Test {
    void SetUp() override {
        dir = test_scratch_dir();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // The working directory belongs to the whole process, so TearDown needs this path to put
        // it back for the next test.
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);  // the network settings file lands here
        // This state lives outside the fixture. Without the reset, settings loaded by an earlier
        // test would still hold here and this test's own file would not be read.
        launcher_netplay_reset();
        launcher_udp_set_bind_address("127.0.0.1");
    }
    void TearDown() override {
        launcher_udp_set_bind_address(nullptr);
        launcher_netplay_reset();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    std::unique_ptr<LauncherModel> model(const char *player = "Ann", int max_players = 4) {
        MirelLauncherCConfig c = psx_config();
        c.netplay_offered = 1;
        // The model gets a pointer into the fixture's fake, so a test can change np between frames
        // and the next call sees it.
        c.netplay = &np.table;
        c.max_players = max_players;
        std::snprintf(settings.player_name, sizeof settings.player_name, "%s", player);
        auto m = make_model(&settings, &c);
        // Overrides what make_model left here, so that tests start past the setup and can click
        // the dashboard or the netplay view at once.
        m->setup_open = 0;
        return m;
    }
    // The lobby list entered with a player name.
    std::unique_ptr<LauncherModel> in_view(FrameHarness **h) {
        auto m = model();
        m->view = LAUNCHER_VIEW_NETPLAY;
        harness = std::make_unique<FrameHarness>(m.get(), theme);
        harness->frames(3);
        *h = harness.get();
        return m;
    }
    FakeNetplay np;
    std::string dir, old_cwd;
    MirelLauncherCSettings settings = host_settings();
    LauncherTheme theme = launcher_theme_for_system("psx");
    // Declared last, so it is destroyed before the theme, settings and fake above it.
    std::unique_ptr<FrameHarness> harness;
};

}  // namespace

TEST_F(NetplayTest, NothingWithoutNetplayEnabled) {
    MirelLauncherCConfig c = psx_config();
    c.netplay_offered = 0;  // a table, but netplay not offered
    c.netplay = &np.table;
    auto m = make_model(&settings, &c);
    m->setup_open = 0;
    ASSERT_EQ(m->netplay_enabled, 0);
    // The dialogs are marked open by hand: with netplay off, even a set flag must draw nothing and
    // call nothing.
    m->np_host_open = m->np_join_direct_open = m->np_settings_open = 1;
    FrameHarness h(m.get(), theme);
    // Drops whatever was recorded while the model and harness were built; only calls made by the
    // frames count.
    np.calls.clear();
    h.frames(3);
    m->view = LAUNCHER_VIEW_NETPLAY;
    h.frames(3);
    // The message is evaluated only when the check fails, and then the list has a first entry;
    // front() on an empty list would be undefined.
    EXPECT_TRUE(np.calls.empty()) << np.calls.front();
    for (const char *text : {"NETPLAY", "LOBBIES", "Host Lobby", "Join Direct", "Lobby server URL"})
        EXPECT_FALSE(h.shows(text)) << text;
}

TEST_F(NetplayTest, DashboardButtonOpensTheListedLobbies) {
    // Each lobby covers its own case: Alpha is drawn as "1 / 4" and "12 ms", Beta is locked, and
    // the third has an empty name that needs a substitute text.
    np.lobbies = {FakeNetplay::lobby("a1", "Alpha", 1, 4, false, 12), FakeNetplay::lobby("b2", "Beta", 2, 2, true, -1),
                  FakeNetplay::lobby("c3", "", 1, 2, false, 80)};
    auto m = model();
    FrameHarness h(m.get(), theme);
    h.frames(3);
    ASSERT_TRUE(h.click_nth("NETPLAY", 1));  // the footer's, after the player card's heading
    EXPECT_EQ(m->view, LAUNCHER_VIEW_NETPLAY);
    // Entering the view is enough to hand over the name, connect and ask for the list. The three
    // checks don't look at the order of the calls.
    EXPECT_TRUE(np.called("set_player_name:Ann"));
    EXPECT_TRUE(np.called("connect"));
    EXPECT_TRUE(np.called("refresh_lobbies"));
    EXPECT_TRUE(h.shows("LOBBIES"));
    EXPECT_TRUE(h.shows("Alpha"));
    EXPECT_TRUE(h.shows("Beta  [locked]"));
    EXPECT_TRUE(h.shows("Unnamed lobby"));
    EXPECT_TRUE(h.shows("1 / 4"));
    EXPECT_TRUE(h.shows("12 ms"));
    EXPECT_TRUE(h.shows("Ann")) << "the header's player-name button";
    for (const char *b : {"Host Lobby", "Network Settings", "Refresh", "Join Direct"}) EXPECT_TRUE(h.shows(b)) << b;

    // The list on screen has to follow the fake's new answer after a refresh, down to the text for
    // an empty one.
    np.lobbies.clear();
    ASSERT_TRUE(h.click("Refresh"));
    EXPECT_TRUE(h.shows("No lobbies yet - host one."));
}

TEST_F(NetplayTest, PlayerNamePromptCancelLeavesAndSaveNames) {
    auto m = model("");
    m->view = LAUNCHER_VIEW_NETPLAY;
    FrameHarness h(m.get(), theme);
    h.frames(3);
    ASSERT_TRUE(FrameHarness::popup_open("Player Name"));
    ASSERT_TRUE(h.click("Cancel"));
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD) << "no saved name: back to the dashboard";
    // Back at 0, the prompt can come up again on the next visit, which the second half of the test
    // relies on.
    EXPECT_EQ(m->np_name_prompted, 0);

    m->view = LAUNCHER_VIEW_NETPLAY;
    h.frames(3);
    ASSERT_TRUE(FrameHarness::popup_open("Player Name"));
    // The true argument also confirms the entry: no button is clicked, yet the name is saved and
    // the popup is gone.
    h.type("Bo", true);
    EXPECT_STREQ(m->settings.player_name, "Bo");
    // The default lobby name is built from the player's name, so it has to change along with it.
    EXPECT_STREQ(m->np_host_name, "Bo's Lobby");
    EXPECT_TRUE(np.called("set_player_name:Bo"));
    EXPECT_FALSE(FrameHarness::popup_open("Player Name"));
}

TEST_F(NetplayTest, LockedLobbyWrongThenRightPassword) {
    np.lobbies = {FakeNetplay::lobby("b2", "Beta", 1, 3, true, 40)};
    FrameHarness *h = nullptr;
    auto m = in_view(&h);
    ASSERT_TRUE(h->click_on_line("Beta", "Join"));
    ASSERT_TRUE(FrameHarness::popup_open("Join Lobby")) << "a locked lobby asks for its password";
    EXPECT_TRUE(np.calls.empty() || !np.called("join:"));
    // In these tests -2 is the answer for a wrong password. The fake decides by this value and not
    // by the text typed.
    np.join_result = -2;
    const auto field = h->find("Password");
    // The label stands to the right of its input field, so a click 150 px left of it lands in the
    // field and gives it the focus before typing.
    h->click_at(field.x - 150, field.y + 4);
    h->type("nope");
    // The lobby list behind the dialog has a "Join" of its own; searching below "Password" picks
    // the dialog's button.
    ASSERT_TRUE(h->click_below("Password", "Join"));
    EXPECT_TRUE(np.called("join:b2:nope:127.0.0.1"));
    EXPECT_TRUE(h->shows("Incorrect password."));
    EXPECT_TRUE(FrameHarness::popup_open("Join Lobby")) << "stays open";

    // Nothing is typed again: only the fake's answer changes, so the same dialog must allow a
    // second try.
    np.join_result = 0;
    ASSERT_TRUE(h->click_below("Password", "Join"));
    EXPECT_FALSE(FrameHarness::popup_open("Join Lobby"));
    // The capacity comes from the joined lobby's own maximum of 3, not from the game's 4 players.
    EXPECT_EQ(m->np_lobby_capacity, 3);
    EXPECT_EQ(m->np_direct, 0);
    h->frames(3);
    EXPECT_TRUE(FrameHarness::popup_open("LOBBY")) << "the room takes over";
    EXPECT_TRUE(h->shows("lobby.example.net"));
}

TEST_F(NetplayTest, JoinResultsShownInTheList) {
    // The "lan:" prefix in the id marks a lobby reached by address. Its maximum of 1 is too small
    // to be used as a capacity.
    np.lobbies = {FakeNetplay::lobby("lan:10.0.0.7:7790", "Den", 1, 1, false, 5)};
    struct Row {
        int result;
        const char *error;
    } rows[] = {{-1, "Could not join lobby."},
                {-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."}};
    FrameHarness *h = nullptr;
    auto m = in_view(&h);
    for (const Row &r : rows) {
        np.join_result = r.result;
        ASSERT_TRUE(h->click_on_line("Den", "Join"));
        EXPECT_TRUE(h->shows(r.error)) << r.result;
        EXPECT_FALSE(np.in_lobby);
    }
    np.join_result = 0;
    ASSERT_TRUE(h->click_on_line("Den", "Join"));
    EXPECT_EQ(m->np_direct, 1);
    EXPECT_STREQ(m->np_lan_endpoint, "10.0.0.7:7790");
    EXPECT_EQ(m->np_lobby_capacity, 4) << "capacity 1: the game's players";
    // The last failing row left its text in np_error, so this shows that a successful join clears
    // it.
    EXPECT_STREQ(m->np_error, "");
}

TEST_F(NetplayTest, JoinDirect) {
    FrameHarness *h = nullptr;
    auto m = in_view(&h);
    ASSERT_TRUE(h->click_below("LOBBIES", "Join Direct"));
    ASSERT_TRUE(FrameHarness::popup_open("Join Direct"));
    // The port decides whether "Join Direct" can be pressed.
    struct Row {
        const char *port;
        bool enabled;
    } rows[] = {{"65536", false}, {"12a", false}, {"0", false}, {"", false}, {"1", true}, {"65535", true}};
    for (const Row &r : rows) {
        launcher_copy_text(m->np_join_port, r.port);
        np.calls.clear();
        // A failed join keeps the dialog open, so the next row can still use it after a row whose
        // port is accepted.
        np.join_result = -1;
        h->frames(2);
        // The click itself succeeds on a disabled button too, since its text is found; only the
        // recorded call tells whether it was taken.
        ASSERT_TRUE(h->click_below("Password (optional)", "Join Direct")) << r.port;
        EXPECT_EQ(np.called("join:"), r.enabled) << r.port;
    }
    launcher_copy_text(m->np_join_host, "10.0.0.5");
    launcher_copy_text(m->np_join_port, "7781");
    const struct {
        int result;
        const char *text;
    } results[] = {{-2, "Incorrect password."},
                   {-3, "No response from that IP:port."},
                   {-9, "Could not join (lobby full, already started, or game/version mismatch)."}};
    for (const auto &r : results) {
        np.join_result = r.result;
        ASSERT_TRUE(h->click_below("Password (optional)", "Join Direct"));
        EXPECT_TRUE(h->shows(r.text)) << r.result;
    }
    EXPECT_TRUE(np.called("join:lan:10.0.0.5:7781::127.0.0.1"));
    np.join_result = 0;
    ASSERT_TRUE(h->click_below("Password (optional)", "Join Direct"));
    EXPECT_FALSE(FrameHarness::popup_open("Join Direct"));
    EXPECT_STREQ(m->np_lan_endpoint, "10.0.0.5:7781");
    EXPECT_EQ(m->np_direct, 1);
    EXPECT_EQ(m->np_lobby_capacity, 4);
    h->frames(3);
    EXPECT_TRUE(FrameHarness::popup_open("LOBBY"));
    EXPECT_TRUE(h->shows("LAN IP Address"));
    EXPECT_TRUE(h->shows("Public IP Address"));
}

TEST_F(NetplayTest, HostLobbyFailuresThenTheRoom) {
    np.player = "Ann";
    // Three answers but two distinct addresses. With no preferred address saved, the first one is
    // advertised.
    np.host_addresses = {{"192.168.1.20", "Ethernet"}, {"192.168.1.20", "again"}, {"10.8.0.2", "VPN"}};
    FrameHarness *h = nullptr;
    auto m = in_view(&h);
    ASSERT_TRUE(h->click_below("LOBBIES", "Host Lobby"));
    ASSERT_TRUE(FrameHarness::popup_open("Host Lobby"));
    EXPECT_EQ(m->np_address_count, 2) << "an address answered twice is listed once";
    EXPECT_STREQ(m->np_advertised_ip, "192.168.1.20");
    EXPECT_TRUE(h->shows("Ann's Lobby"));
    EXPECT_TRUE(h->shows("Advertised IP Address"));

    np.create_result = -1;
    ASSERT_TRUE(h->click("Create Lobby"));
    EXPECT_TRUE(h->shows("Could not create lobby."));
    EXPECT_TRUE(np.called("create:Ann's Lobby:192.168.1.20:"));
    np.create_result = -4;
    ASSERT_TRUE(h->click("Create Lobby"));
    EXPECT_TRUE(h->shows("No free UDP port near"));
    EXPECT_TRUE(FrameHarness::popup_open("Host Lobby"));

    np.create_result = 0;
    ASSERT_TRUE(h->click("Create Lobby"));
    EXPECT_FALSE(FrameHarness::popup_open("Host Lobby"));
    EXPECT_EQ(m->np_lobby_capacity, 4);
    const std::string file = read_all(dir + "/saves/netplay/network settings");
    // The port is taken from the model, so the check holds for whichever port the dialog ended up
    // with.
    EXPECT_EQ(file, "lobby_url=lobby.example.net\npreferred_ip=192.168.1.20\npreferred_port=" +
                        std::string(m->np_host_port) + "\n");
    h->frames(3);
    ASSERT_TRUE(FrameHarness::popup_open("LOBBY"));
    EXPECT_TRUE(h->shows("Open slot"));
    EXPECT_TRUE(h->shows("Waiting"));

    // The host cannot kick itself; Play needs two players.
    const auto host_row = h->find_below("Slot", "Host");
    ASSERT_TRUE(host_row.found);
    const auto play = h->find("? Play");
    ASSERT_TRUE(play.found);
    h->click_at(play.x + 4, play.y + 4);
    EXPECT_FALSE(np.called("start_match")) << "one occupied slot";
    np.members.push_back(FakeNetplay::member(1, "Bo", false, 40));
    // Slot 9 lies outside a lobby of 4, so this member must be left out of the rows.
    np.members.push_back(FakeNetplay::member(9, "Ghost", false, 10));
    h->frames(3);
    EXPECT_TRUE(h->shows("Bo"));
    EXPECT_TRUE(h->shows("40 ms"));
    EXPECT_FALSE(h->shows("Ghost")) << "slot 9 is not shown";

    // The kick cells: the host's own row explains, a guest's row kicks.
    const auto latency = h->find("40 ms");
    const float kick_x = h->find("Kick").x + 10;
    // The mouse rests without a press, and the 40 frames give the tooltip time to appear.
    h->ui.mouse(kick_x, host_row.y + 4, false);
    h->frames(40);
    EXPECT_EQ(h->tooltip(), "Cannot kick the host");
    h->click_at(kick_x, latency.y + 4);
    // The kick names the slot, 1 for Bo.
    EXPECT_TRUE(np.called("kick:1"));

    // Play: the delay from the highest latency, ready, start, launch.
    np.session_ready = true;
    // Holding the launch back makes the state in between visible: the match is started, but the
    // launcher still waits.
    np.launch_pending = false;
    h->click_at(play.x + 4, play.y + 4);
    // Bo's 40 ms is the highest latency in a shown slot, and np_auto_input_delay turns 40 into 5.
    EXPECT_TRUE(np.called("set_input_delay:5"));
    EXPECT_TRUE(np.called("set_ready:1"));
    EXPECT_TRUE(np.called("start_match"));
    EXPECT_TRUE(h->shows("Starting match"));
    // Once the launch is pending, the next frames copy the session into the settings, tell the
    // host it was taken and end the launcher with a launch.
    np.launch_pending = true;
    h->frames(2);
    EXPECT_EQ(m->result, LAUNCHER_MODEL_LAUNCH);
    EXPECT_EQ(m->settings.netplay_session.active, 1);
    EXPECT_EQ(m->settings.netplay_session.host_data[0], 0x5A);
    EXPECT_TRUE(np.called("session_taken"));
}

TEST_F(NetplayTest, CreateLobbyNeedsAPortAndAnAddress) {
    FrameHarness *h = nullptr;
    auto m = in_view(&h);
    ASSERT_TRUE(h->click_below("LOBBIES", "Host Lobby"));
    struct Row {
        const char *port, *ip;
        bool enabled;
    } rows[] = {{"65536", "192.168.1.20", false}, {"0", "192.168.1.20", false}, {"12a", "192.168.1.20", false},
                {"", "192.168.1.20", false},      {"7777", "Detecting...", false}, {"7777", "Unavailable", false},
                {"7777", "", false},              {"7777", "192.168.1.20", true}};
    // The creation fails on purpose, so the dialog is still there after the one row that gets
    // through.
    np.create_result = -1;
    for (const Row &r : rows) {
        launcher_copy_text(m->np_host_port, r.port);
        launcher_copy_text(m->np_advertised_ip, r.ip);
        np.calls.clear();
        h->frames(2);
        ASSERT_TRUE(h->click("Create Lobby")) << r.port << " " << r.ip;
        EXPECT_EQ(np.called("create:"), r.enabled) << r.port << " " << r.ip;
    }
}

TEST_F(NetplayTest, TwoPlayerGameFixesTheSize) {
    auto m = model("Ann", 2);
    m->view = LAUNCHER_VIEW_NETPLAY;
    m->np_host_open = 1;
    FrameHarness h(m.get(), theme);
    h.frames(3);
    EXPECT_TRUE(h.shows("(this game is 2-player)"));
    // The size is set by drawing the dialog, without a click, because a maximum of 2 leaves no
    // choice.
    EXPECT_EQ(m->np_host_size, 2);
}

TEST_F(NetplayTest, ErrorCodesBecomeTexts) {
    auto m = model();
    const struct {
        const char *code, *text;
    } rows[] = {{"need_players", "Need two players before starting."},
                {"not_host", "Only the host can start the match."},
                {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
                {"relay_unavailable", "Server input relay is unavailable. Disable \"Server input relay\" in Lobby "
                                      "Settings, or fix INPUT_RELAY_* on the lobby server."},
                {"mystery_code", "Lobby error: mystery_code"},
                {"%s%n", "Lobby error: %s%n"}};
    for (const auto &r : rows) {
        np.last_error = r.code;
        np.calls.clear();
        np_ingest_last_error(m.get(), &np.table);
        EXPECT_STREQ(m->np_error, r.text) << r.code;
        // The error is cleared at the host once taken, or it would be reported again the next
        // time.
        EXPECT_TRUE(np.called("clear_error")) << r.code;
    }
    m->np_error[0] = 0;
    np.last_error.clear();
    np_ingest_last_error(m.get(), &np.table);
    EXPECT_STREQ(m->np_error, "") << "no error: nothing";
}

TEST_F(NetplayTest, AutoInputDelayFromLatency) {
    const struct {
        int latency, delay;
    } rows[] = {{40, 5}, {80, 6}, {280, 12}, {600, 20}, {0, 4}, {-5, 4}, {1, 4}, {33, 4}, {34, 5}};
    for (const auto &r : rows) EXPECT_EQ(np_auto_input_delay(r.latency), r.delay) << r.latency;
}

TEST_F(NetplayTest, NetworkSettingsFile) {
    // Read once per process: an empty port keeps 7777, the address is preferred.
    mkdir("saves", 0755);
    mkdir("saves/netplay", 0755);
    // The file has to exist before in_view draws its first frames. It mixes a CRLF line end, an
    // empty value and a line without "=", none of which may spoil the other settings.
    write_text(dir + "/saves/netplay/network settings",
               "lobby_url=wss://lobby.test\r\npreferred_ip=10.1.1.1\npreferred_port=\nnonsense\n");
    // The preferred address comes second, so simply taking the first one would fail the check.
    np.host_addresses = {{"10.1.1.2", ""}, {"10.1.1.1", "wired"}};
    FrameHarness *h = nullptr;
    auto m = in_view(&h);
    EXPECT_STREQ(m->np_lobby_url, "wss://lobby.test");
    EXPECT_TRUE(np.called("set_lobby_url:wss://lobby.test"));
    EXPECT_STREQ(m->np_host_port, "7777");
    EXPECT_STREQ(m->np_advertised_ip, "10.1.1.1") << "the preferred address among the host's";

    // The dialog saves a new server and lists again.
    ASSERT_TRUE(h->click_below("LOBBIES", "Network Settings"));
    ASSERT_TRUE(h->shows("Lobby server URL"));
    EXPECT_STREQ(m->np_lobby_url, "wss://lobby.test") << "loaded from the table";
    launcher_copy_text(m->np_lobby_url, "wss://other.test");
    m->np_preferred_ip[0] = 0;
    // Forgets the set_lobby_url from the first load, so that the calls checked below come from
    // Save.
    np.calls.clear();
    ASSERT_TRUE(h->click("Save"));
    EXPECT_TRUE(np.called("set_lobby_url:wss://other.test"));
    EXPECT_TRUE(np.called("refresh_lobbies"));
    EXPECT_EQ(read_all(dir + "/saves/netplay/network settings"),
              "lobby_url=wss://other.test\npreferred_ip=10.1.1.1\npreferred_port=7777\n")
        << "without a preferred address the detected one is written";
}

TEST_F(NetplayTest, FooterFoldsBelow708Pixels) {
    auto m = model();
    m->view = LAUNCHER_VIEW_NETPLAY;
    // The footer spans the window less 2 x 8 px of padding.
    for (float w : {723.0f, 724.0f}) {
        FrameHarness h(m.get(), theme, w, 700);
        h.frames(3);
        EXPECT_EQ(h.shows("Actions"), w < 724) << w;
        EXPECT_EQ(h.shows("Refresh"), w >= 724) << w;
    }
}
