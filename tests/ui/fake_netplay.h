// A host's netplay layer for the launcher's tests: every slot of the table
// filled, answers set by the test, every call recorded as a line ("join:<id>:
// <password>", "kick:1", ...). Joining or creating puts the player in a lobby.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ng_capi.h"

// Stands in for a lobby server by answering a C callback table from plain fields, without any
// network. The table's lambdas reach the object through user_data and self(), and rec() logs a
// call and returns the object so that the same expression can go on to read or change a field.
// Most queries are left out of calls; get_lobby_url is one that is logged. Creating, joining and
// leaving move in_lobby, but later changes such as new members or a pending launch have to be made
// by the test. The object must outlive every use of its table.
struct FakeNetplay {
    // answers
    std::string lobby_url = "lobby.example.net";
    bool connected = false;
    std::vector<NetplayLobbyInfo> lobbies;
    // Here 0 is success, and so it is for create_result. The getters work the other way round:
    // they answer 0 when there is nothing to give.
    int join_result = 0;
    int create_result = 0;
    int start_result = 0;
    // Changed by creating, joining and leaving; a test can also set it beforehand to start inside
    // a lobby.
    bool in_lobby = false;
    bool is_host = false;
    std::vector<NetplayMember> members;
    std::string last_error;
    bool launch_pending = false;
    bool session_ready = false;
    std::vector<NetplayHostAddress> host_addresses;
    std::string local_address = "192.168.1.20";
    std::string public_address = "203.0.113.9";
    int capacity = 0;
    int input_delay = 3;
    // The name given to the launcher and to the host entry that create_lobby makes.
    std::string player;
    // what the launcher did
    std::vector<std::string> calls;

    MirelLauncherCNetplayCallbacks table;

    FakeNetplay() {
        // Clears the whole table first, so a slot that is added to the struct but not assigned
        // here is null instead of garbage.
        std::memset(&table, 0, sizeof table);
        table.user_data = this;
        // The pointer leads into lobby_url itself and holds until set_lobby_url replaces the text.
        table.get_lobby_url = [](void *u) { return self(u)->rec("get_lobby_url")->lobby_url.c_str(); };
        table.set_lobby_url = [](void *u, const char *url) {
            self(u)->rec(std::string("set_lobby_url:") + url)->lobby_url = url;
        };
        table.connect = [](void *u) { self(u)->rec("connect")->connected = true; };
        table.is_connected = [](void *u) { return self(u)->connected ? 1 : 0; };
        // Does nothing, so the state stands still between polls until the test changes it.
        table.poll = [](void *) {};
        // The name is logged but not stored: get_player_name keeps answering with what the test
        // put in player.
        table.set_player_name = [](void *u, const char *n) { self(u)->rec(std::string("set_player_name:") + n); };
        table.get_player_name = [](void *u) { return self(u)->player.c_str(); };
        table.refresh_lobbies = [](void *u) { self(u)->rec("refresh_lobbies"); };
        table.lobby_count = [](void *u) { return (int)self(u)->lobbies.size(); };
        table.get_lobby = [](void *u, unsigned i, NetplayLobbyInfo *out) {
            if (i >= self(u)->lobbies.size()) return 0;
            *out = self(u)->lobbies[i];
            return 1;
        };
        table.get_local_address = [](void *u, char *out, int size) {
            // The buffer is written even when the address is empty, so the caller gets a
            // terminated string along with the 0. An address too long for size is cut and still
            // answers 1.
            std::snprintf(out, (size_t)size, "%s", self(u)->local_address.c_str());
            return self(u)->local_address.empty() ? 0 : 1;
        };
        table.get_public_address = [](void *u, char *out, int size) {
            std::snprintf(out, (size_t)size, "%s", self(u)->public_address.c_str());
            return self(u)->public_address.empty() ? 0 : 1;
        };
        table.create_lobby = [](void *u, const char *name, const char *endpoint, const char *password,
                                MirelLauncherCSettings *, int lan, int size) {
            FakeNetplay *f = self(u);
            f->rec(std::string("create:") + name + ":" + endpoint + ":" + password + ":" + std::to_string(lan) + ":" +
                   std::to_string(size));
            // A new lobby replaces the member list with the host alone, in slot 0 because the
            // entry starts zeroed. Any other result leaves the state as it was; the attempt is in
            // the log either way.
            if (f->create_result == 0) {
                f->in_lobby = f->is_host = true;
                NetplayMember host{};
                std::snprintf(host.name, sizeof host.name, "%s", f->player.c_str());
                host.is_host = 1;
                f->members = {host};
            }
            return f->create_result;
        };
        table.join_lobby = [](void *u, const NetplayLobbyInfo *lobby, const char *password, const char *bind) {
            FakeNetplay *f = self(u);
            const std::string b = bind;
            // Just the part of bind before the first colon is logged, so a test need not know the
            // port: "host:7000" gives "host". Without a colon, find() returns npos and substr()
            // keeps the whole text.
            f->rec(std::string("join:") + lobby->id + ":" + password + ":" + b.substr(0, b.find(':')));
            // Members and is_host are not touched, so a test that needs a filled lobby after
            // joining supplies them itself.
            if (f->join_result == 0) f->in_lobby = true;
            return f->join_result;
        };
        table.leave_lobby = [](void *u) { self(u)->rec("leave")->in_lobby = false; };
        table.in_lobby = [](void *u) { return self(u)->in_lobby ? 1 : 0; };
        table.is_host = [](void *u) { return self(u)->is_host ? 1 : 0; };
        table.member_count = [](void *u) { return (int)self(u)->members.size(); };
        table.get_member = [](void *u, unsigned i, NetplayMember *out) {
            if (i >= self(u)->members.size()) return 0;
            *out = self(u)->members[i];
            return 1;
        };
        // Logged without reordering members, so the launcher keeps seeing the old order until the
        // test changes it.
        table.move_member = [](void *u, unsigned a, unsigned b) {
            self(u)->rec("move:" + std::to_string(a) + ":" + std::to_string(b));
        };
        table.set_ready = [](void *u, int r) { self(u)->rec("set_ready:" + std::to_string(r)); };
        table.start_match = [](void *u, MirelLauncherCSettings *) {
            // Starting does not set launch_pending or session_ready; the test raises them when the
            // match should go on.
            return self(u)->rec("start_match")->start_result;
        };
        table.launch_pending = [](void *u) { return self(u)->launch_pending ? 1 : 0; };
        // Leaves launch_pending as it is, so the launcher goes on seeing a pending launch until
        // the test clears it.
        table.session_taken = [](void *u) { self(u)->rec("session_taken"); };
        table.get_session = [](void *u, NetplaySession *out) {
            // Without a session the caller's struct is not written. With one, just the two fields
            // below are set and the rest keeps what the caller had in it.
            if (!self(u)->session_ready) return 0;
            out->active = 1;
            out->host_data[0] = 0x5A;
            return 1;
        };
        table.get_host_address = [](void *u, unsigned i, NetplayHostAddress *out) {
            if (i >= self(u)->host_addresses.size()) return 0;
            *out = self(u)->host_addresses[i];
            return 1;
        };
        // The member stays in the list; the log line is the sole trace of the kick.
        table.kick_member = [](void *u, unsigned slot) { self(u)->rec("kick:" + std::to_string(slot)); };
        table.last_error = [](void *u) { return self(u)->last_error.c_str(); };
        // After this, last_error gives an empty string, not a null pointer.
        table.clear_error = [](void *u) { self(u)->rec("clear_error")->last_error.clear(); };
        table.get_input_delay = [](void *u) { return self(u)->input_delay; };
        table.set_input_delay = [](void *u, int d) {
            // Stored exactly as given, with no range check, and returned by the next
            // get_input_delay.
            self(u)->rec("set_input_delay:" + std::to_string(d))->input_delay = d;
        };
        table.lobby_capacity = [](void *u) { return self(u)->capacity; };
    }
    // The table points back at the object it was built in, so a copied table would log its calls
    // there and not in the copy.
    FakeNetplay(const FakeNetplay &) = delete;
    FakeNetplay &operator=(const FakeNetplay &) = delete;

    static NetplayLobbyInfo lobby(const char *id, const char *name, int players, int capacity, bool locked,
                                  int latency) {
        NetplayLobbyInfo l{};
        std::snprintf(l.id, sizeof l.id, "%s", id);
        std::snprintf(l.name, sizeof l.name, "%s", name);
        std::snprintf(l.game, sizeof l.game, "Test Game");
        l.players = players;
        l.capacity = capacity;
        l.locked = locked ? 1 : 0;
        l.latency_ms = latency;
        return l;
    }
    // latency and unknown are stored independently, so a member can carry a number and still be
    // marked as unknown.
    static NetplayMember member(int slot, const char *name, bool host, int latency, bool unknown = false) {
        NetplayMember m{};
        m.slot = slot;
        std::snprintf(m.name, sizeof m.name, "%s", name);
        m.is_host = host ? 1 : 0;
        m.latency_ms = latency;
        m.latency_unknown = unknown ? 1 : 0;
        return m;
    }
    // Whether a call starting with prefix was made.
    bool called(const std::string &prefix) const {
        // Compares from the start of the line, so "kick:1" is also found in "kick:12".
        for (const std::string &c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    static FakeNetplay *self(void *u) { return static_cast<FakeNetplay *>(u); }
    // Returns the object rather than a result, which lets a lambda write rec("connect")->connected
    // = true in one step.
    FakeNetplay *rec(const std::string &call) {
        calls.push_back(call);
        return this;
    }
};
