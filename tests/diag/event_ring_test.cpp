// The event ring: records and their order, wrap-around in the file dump, the
// JSON dump's window and cap, the execution mode, and clearing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "diag/debug_files.h"
#include "diag/event_ring.h"
#include "exec/dirty_ram_interp.h"
#include "support/work_dir.h"

namespace {

// Each test starts with a cleared ring, the interpreter flag down and an output root opened in a
// scratch working directory, so a dump made under a bare name is found again by read(). dir_ is a
// member, so it is built before SetUp and destroyed after TearDown, and the root is closed while
// its directory still exists.
class EventRing : public ::testing::Test {
protected:
    void SetUp() override {
        event_ring_reset_for_tests();
        g_dirty_interp_active = 0;
        std::string err;
        ASSERT_TRUE(debug_output_root_open(&err)) << err;
    }
    void TearDown() override {
        g_dirty_interp_active = 0;
        debug_output_root_close();
        event_ring_reset_for_tests();
    }
    static std::string read(const char *name) {
        std::ifstream in(name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // getline drops the newline and gives no extra entry after a final one, so a dump of n records
    // comes back as n + 2 lines, the brackets included.
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> out;
        std::stringstream ss(text);
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }
    ScopedWorkDir dir_;
    std::string err_;
};

TEST_F(EventRing, EmptyRingDumpsEmptyArrayAndEmptyEvents) {
    // Without a name the dump goes to event_ring.json. The result is the number of records
    // written, so an empty ring gives 0 and not an error.
    EXPECT_EQ(event_ring_dump_file(nullptr, &err_), 0) << err_;
    EXPECT_EQ(read("event_ring.json"), "[\n]\n");
    char buf[4096];
    const int len = event_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, (size_t)len), "{\"total\":0,\"events\":[]}");
}

TEST_F(EventRing, RecordCarriesCallerValuesAndRegisters) {
    // These globals are not reset by the fixture, so the test sets them back to 0 at its end. Two
    // different values show that istat and imask are not swapped in the text.
    i_stat = 0x5;
    i_mask = 0xD;
    event_ring_record_aux(EVR_DMA_KICK, 3, 0x01000201u);
    event_ring_record(42, 7);
    char buf[4096];
    const std::string s(buf, (size_t)event_ring_dump_json(buf, sizeof buf, 10));
    EXPECT_NE(s.find("{\"total\":2,\"events\":[{\"seq\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"istat\":\"0x00000005\",\"imask\":\"0x0000000D\",\"detail\":3,\"aux\":\"0x01000201\"}"),
              std::string::npos)
        << s;
    // An unknown kind is listed by name "NONE" with aux 0.
    EXPECT_NE(s.find("{\"seq\":1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"kind\":\"NONE\""), std::string::npos) << s;
    // The closing "]}" right after this record shows that the later record is listed last.
    EXPECT_NE(s.find("\"detail\":7,\"aux\":\"0x00000000\"}]}"), std::string::npos) << s;
    i_stat = 0;
    i_mask = 0;
}

TEST_F(EventRing, ModeFollowsTheInterpreter) {
    EXPECT_EQ(event_ring_record(EVR_MODE, 0), EVR_MODE_STATIC);
    g_dirty_interp_active = 1;
    EXPECT_EQ(event_ring_record(EVR_MODE, 0), EVR_MODE_INTERP);
    char buf[4096];
    // A window of one lists just the newest record, so the INTERP found here cannot come from the
    // first call.
    const std::string s(buf, (size_t)event_ring_dump_json(buf, sizeof buf, 1));
    EXPECT_NE(s.find("\"mode\":\"INTERP\""), std::string::npos) << s;
}

TEST_F(EventRing, FileDumpAfterWrapKeepsNewest65536) {
    for (int i = 0; i < 70000; ++i) event_ring_record_aux(EVR_ENQ, i & 0xFF, (u32)i);
    EXPECT_EQ(event_ring_dump_file("wrapped.json", &err_), 65536) << err_;
    const auto l = lines(read("wrapped.json"));
    ASSERT_EQ(l.size(), 65536u + 2);
    EXPECT_EQ(l.front(), "[");
    EXPECT_EQ(l.back(), "]");
    EXPECT_EQ(l[1].rfind("{\"seq\":4464,", 0), 0u) << l[1];
    EXPECT_EQ(l[65536].rfind("{\"seq\":69999,", 0), 0u) << l[65536];
}

TEST_F(EventRing, JsonDumpWindowAndCap) {
    for (int i = 0; i < 70000; ++i) event_ring_record(EVR_DEQ, 0);
    // 320 bytes for each slot, 20 MiB in all, so that the ring's size ends the largest listing and
    // not the buffer.
    std::vector<char> big(65536u * 320);
    struct Case {
        int count;
        unsigned long long first_seq;
        size_t listed;
    } const cases[] = {
        {0, 70000 - 256, 256},          // default window
        {5, 69995, 5},                  // a few newest
        {100000, 70000 - 65536, 65536}, // capped at the ring: older slots hold newer records
    };
    for (const Case &c : cases) {
        const int len = event_ring_dump_json(big.data(), (int)big.size(), c.count);
        const std::string s(big.data(), (size_t)len);
        EXPECT_EQ(s.rfind("{\"total\":70000,\"events\":[{\"seq\":" + std::to_string(c.first_seq) + ",", 0), 0u)
            << c.count;
        size_t n = 0;
        // Each record opens with its seq member, so counting that opening counts the records.
        for (size_t p = s.find("{\"seq\""); p != std::string::npos; p = s.find("{\"seq\"", p + 1)) ++n;
        EXPECT_EQ(n, c.listed) << c.count;
        EXPECT_EQ(s.substr(s.size() - 2), "]}") << c.count;
    }
}

TEST_F(EventRing, JsonDumpStopsEarlyInASmallBuffer) {
    for (int i = 0; i < 50; ++i) event_ring_record(EVR_DEQ, 0);
    // Fifty records of over 100 characters need more than 5,000 bytes. The dump must stop at a
    // whole record and still close the array and the object, so the result stays valid JSON; being
    // listed oldest first, the newest records are the ones left out.
    char buf[1200];
    const int len = event_ring_dump_json(buf, sizeof buf, 50);
    ASSERT_LT(len, (int)sizeof buf);
    const std::string s(buf, (size_t)len);
    EXPECT_EQ(s.substr(s.size() - 2), "]}");
    EXPECT_EQ(s.find("\"seq\":49"), std::string::npos) << "newest record cannot fit";
}

TEST_F(EventRing, ClearRestartsTheSequence) {
    for (int i = 0; i < 10; ++i) event_ring_record(EVR_ENQ, 0);
    event_ring_clear();
    EXPECT_EQ(event_ring_total(), 0u);
    event_ring_record(EVR_ENQ, 1);
    char buf[4096];
    const std::string s(buf, (size_t)event_ring_dump_json(buf, sizeof buf, 0));
    EXPECT_EQ(s.rfind("{\"total\":1,\"events\":[{\"seq\":0,", 0), 0u) << s;
}

TEST_F(EventRing, FileDumpRefusesAnUnsafePath) {
    // With a record in the ring, the refusal can come from the path alone. -1 keeps it apart from
    // the 0 of an empty dump.
    event_ring_record(EVR_ENQ, 0);
    EXPECT_EQ(event_ring_dump_file("../outside.json", &err_), -1);
    EXPECT_FALSE(err_.empty());
}

}  // namespace
