// The debug server before it is started, its reply buffer, and the helpers
// command handlers share.
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// The reply is taken by length rather than up to a NUL, and a null pointer reads as an empty
// string.
std::string reply() {
    uint64_t len = 0;
    const char* text = debug_server_reply(&len);
    return text ? std::string(text, len) : std::string();
}

} // namespace

// Before any init, every query answers with defaults: not listening, port 4370, error 0, and
// zeroed counters.
TEST(DebugServerIdle, NeverStartedServerIsInert) {
    debug_server_poll();
    int listening = -1, port = -1, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 4370);
    EXPECT_EQ(err, 0);
    // Null out-pointers must be accepted without writing anything.
    debug_server_get_status(nullptr, nullptr, nullptr);

    // Shutting down a server that never started, and doing it twice, must leave the status
    // unchanged.
    debug_server_shutdown();
    debug_server_shutdown();
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 4370);

    EXPECT_EQ(debug_server_get_tcp_stall_ms(), 0u);
    EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
    EXPECT_EQ(debug_server_is_connected(), 0);
    EXPECT_EQ(starvation_ring_total(), 0u);
    // The 1 in the first byte is a sentinel: reading an empty ring must not touch the output
    // record.
    char record[64] = {1};
    EXPECT_EQ(starvation_ring_get(0, record), 0);
    EXPECT_EQ(record[0], 1) << "starvation_ring_get copied something";
}

TEST(DebugServerIdle, GuestRegistersComeFromTheRegisteredCpu) {
    EXPECT_EQ(debug_guest_ra(), 0u);
    EXPECT_EQ(debug_guest_sp(), 0u);
    EXPECT_EQ(debug_cpu_ptr, nullptr);

    // A zeroed record, so only the two registers set below are nonzero.
    CPUState cpu = {};
    cpu.gpr[31] = 0x80012345;
    cpu.gpr[29] = 0x801FFF00;
    debug_server_set_cpu(&cpu);
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
    cpu.gpr[31] = 0x80020000;
    EXPECT_EQ(debug_guest_ra(), 0x80020000u) << "the record is read live, not copied";
    // Clearing the registration makes the guest register readers fall back to 0.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(debug_guest_ra(), 0u);
}

TEST(DebugServerIdle, CallEntryHookStoresTheAddressAndOthersRecordNothing) {
    // Of all these hooks, only the call-entry one leaves a visible trace; the rest, called below,
    // must leave it unchanged.
    debug_server_log_call_entry_fn(0x80045678);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80045678u);
    debug_server_log_restore_event(1, 0x80010000, 2);
    debug_server_log_thread_event(1, nullptr, 1, 2, 3);
    debug_server_trace_write_check(0x80010000, 1, 2, 4);
    debug_server_trace_mmio_read(0x1F801070, 0, 4);
    debug_server_trace_mmio_write(0x1F801070, 0, 4);
    debug_server_wait_if_paused();
    starvation_ring_record(1, 2, 3, 4, 5, nullptr);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80045678u);
}

// Sends before a command run are dropped. Beginning a run clears the reply, and ending it keeps
// the text readable until the next begin.
TEST(DebugServerReply, AppendsOnlyInsideACommandRun) {
    send_ok(7);
    debug_server_send_line("outside");
    debug_server_command_begin();
    EXPECT_EQ(reply(), "");
    send_ok(7);
    debug_server_command_end();
    EXPECT_EQ(reply(), "{\"id\":7,\"ok\":true}\n");

    // After the run has ended, sends are dropped again and the finished reply is left as it was.
    send_ok(8);
    debug_server_send_fmt("%d", 1);
    EXPECT_EQ(reply(), "{\"id\":7,\"ok\":true}\n") << "appended outside a command run";

    debug_server_command_begin();
    // send_line adds a newline while send_fmt writes exactly what it formats, which gives the
    // expected "...,\n\"n\":42}\n".
    debug_server_send_line("{\"id\":-3,\"ok\":true,");
    debug_server_send_fmt("\"n\":%d}", 42);
    debug_server_command_end();
    EXPECT_EQ(reply(), "{\"id\":-3,\"ok\":true,\n\"n\":42}\n") << "a new run starts from an empty reply";
}

TEST(DebugServerReply, GrowsForPiecesLargerThanTheFirstBuffer) {
    // 200000 bytes in a single piece forces the reply buffer to grow inside one append, for both
    // send_fmt and send_line.
    std::string big(200000, 'x');
    debug_server_command_begin();
    debug_server_send_line("head");
    debug_server_send_fmt("%s", big.c_str());
    debug_server_send_line(big.c_str());
    debug_server_command_end();
    EXPECT_EQ(reply(), "head\n" + big + "\n" + big + "\n");
}

TEST(HandlerHelpers, ParseU32) {
    struct Case {
        const char* text;
        int ok;
        uint32_t value;
        size_t consumed; // cursor advance on success
    };
    // Leading whitespace is skipped and counted in the advance ("  0x1F" moves the cursor 6). A
    // "0x" prefix means hex, a leading 0 means octal ("010" is 8), and parsing stops at the first
    // non-digit. Signs, empty text and values above 0xFFFFFFFF are rejected.
    const Case cases[] = {
        {"  0x1F", 1, 31, 6},
        {"010", 1, 8, 3},
        {"42,43", 1, 42, 2},
        {"4294967295", 1, 0xFFFFFFFFu, 10},
        {"0", 1, 0, 1},
        {"-1", 0, 0, 0},
        {" -5", 0, 0, 0},
        {"", 0, 0, 0},
        {"   ", 0, 0, 0},
        {"4294967296", 0, 0, 0},
        {"99999999999999999999999", 0, 0, 0},
        {"abc", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        // The 0xA5A5A5A5 sentinel shows whether a failed parse wrote to out.
        uint32_t out = 0xA5A5A5A5u;
        EXPECT_EQ(parse_u32(&cursor, &out), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(out, c.value) << '"' << c.text << '"';
            EXPECT_EQ(size_t(cursor - c.text), c.consumed) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(out, 0xA5A5A5A5u) << "out changed on failure for \"" << c.text << '"';
            EXPECT_EQ(cursor, c.text) << "cursor moved on failure for \"" << c.text << '"';
        }
    }
}

TEST(HandlerHelpers, AppendWordArray) {
    const uint32_t words[] = {1, 0xDEADBEEF, 0x80010000, 4};
    char buf[256];
    uint64_t pos = 0;
    // A count of 0 still writes "[]" and its NUL, and advances pos by 2.
    append_word_array(buf, sizeof(buf), &pos, words, 0);
    EXPECT_STREQ(buf, "[]");
    EXPECT_EQ(pos, 2u);

    pos = 0;
    // A negative count is treated like zero.
    append_word_array(buf, sizeof(buf), &pos, words, -3);
    EXPECT_STREQ(buf, "[]");

    // The prefix is copied without a NUL, so STREQ passing also shows that the append terminates
    // the string itself.
    memcpy(buf, "{\"w\":", 5);
    pos = 5;
    append_word_array(buf, sizeof(buf), &pos, words, 3);
    EXPECT_STREQ(buf, "{\"w\":[\"0x00000001\",\"0xDEADBEEF\",\"0x80010000\"]");
    EXPECT_EQ(pos, strlen(buf));

    // Size 40: words are added while the position is below 24, so two fit.
    char small[64];
    memset(small, '#', sizeof(small));
    pos = 0;
    // Tracing the rule above: "[" brings pos to 1, the first word adds 12 characters for 13, and
    // the second adds 13 with its comma for 26. That is not below 24, so the loop stops and "]"
    // gives 27.
    append_word_array(small, 40, &pos, words, 4);
    EXPECT_STREQ(small, "[\"0x00000001\",\"0xDEADBEEF\"]");
    EXPECT_EQ(pos, 27u);
    // Byte 40 is the first byte outside the stated size, so it must keep its '#'.
    EXPECT_EQ(small[40], '#') << "wrote past the buffer";

    // Too small for any word: the array still closes inside the buffer.
    memset(small, '#', sizeof(small));
    pos = 0;
    // With a size of 10, no word is added, and "[]" plus its NUL fit in the first 3 bytes.
    append_word_array(small, 10, &pos, words, 4);
    EXPECT_STREQ(small, "[]");
    EXPECT_EQ(small[10], '#');
}
