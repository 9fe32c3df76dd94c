// A guest handler that changes the kernel's current thread, with the flat
// scheduler and two TCBs: the check switches at once (event 30), or, when
// the interrupt arrived inside a nested call at a RAM EPC at or above 64 KB,
// lets the old thread run on to its next check point (31) and switches there
// (32) unless the current thread changed meanwhile (33). The binary also runs
// with PSX_DEFER_SWITCH=0, where every such change switches at once.
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "tests/core/support/scripted_bios.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kTcbA = scripted::kThreadTcbA;
constexpr uint32_t kTcbB = scripted::kThreadTcbB;
constexpr uint32_t kPcA = scripted::kThreadPcA;
constexpr uint32_t kPcB = scripted::kThreadPcB;
constexpr uint32_t kHandler = scripted::kThreadHandler;
// Physical address 0x30100, above 64 KB.
constexpr uint32_t kEpcHigh = kPcA + 0x100;   // RAM, above 64 KB
// Physical address 0x8000, below 64 KB.
constexpr uint32_t kEpcLow = 0x80008000;      // RAM, below 64 KB
constexpr uint32_t kNextCheck = kPcA + 0x200; // thread A's next check point

// A copy of one scheduler thread event, captured by the hook at the end of this file.
struct ThreadEvent {
    int kind;
    uint32_t a, b, c;
};
// Holds at most 256 events; the hook drops any beyond that.
ThreadEvent s_thread_events[256];
int s_thread_event_count;

// What thread A and the handler do in one run.
struct Script {
    int32_t dispatch_depth; // while A's check runs
    uint32_t epc;           // A's resume PC at the interrupted check
    // Thread A itself makes B current before its second check, which should cancel a pending
    // deferred switch.
    bool change_current_before_next_check;
    // Thread A runs an extra psx_check_interrupts, which has no resume PC, before its next check
    // point.
    bool check_without_resume_pc_first;
};
Script s_script;

// Thread A raises IRQ 0 with it unmasked and checks interrupts as if it were interrupted at the
// scripted EPC and dispatch depth. It logs 'R' if that check returns, optionally makes a check
// without a resume PC ('W'), then makes its next check at kNextCheck and logs 'E'.
void thread_a(CPUState* cpu) {
    cpu->gpr[17] = 0xA0000001;
    cpu->gpr[2] = 0x22220000;
    int32_t depth = g_psx_dispatch_depth;
    // The dispatch depth is faked only for this check, so the scheduler sees a nested call; the
    // real depth is restored afterwards.
    g_psx_dispatch_depth = s_script.dispatch_depth;
    i_mask = 1;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(cpu, s_script.epc);
    g_psx_dispatch_depth = depth;
    // The tests expect 'R' only when the switch is deferred or refused; on an immediate switch,
    // thread A does not get past this check.
    scripted::log('R', cpu->pc, psx_sched_current_tcb(cpu), cpu->gpr[2]);
    if (s_script.check_without_resume_pc_first) {
        psx_cyc_charge(500); // past the cooldown
        psx_check_interrupts(cpu);
        scripted::log('W', uint32_t(psx_defer_switch_pending()), psx_sched_current_tcb(cpu));
    }
    if (s_script.change_current_before_next_check)
        psx_sched_set_current_tcb(cpu, kTcbB);
    // A new r17 value shows whether the deferred switch saved A's registers at the next check
    // point rather than at the interrupted one.
    cpu->gpr[17] = 0xA0000002;
    psx_check_interrupts_at(cpu, kNextCheck);
    scripted::log('E', uint32_t(psx_defer_switch_pending()), psx_sched_current_tcb(cpu));
}

void thread_b(CPUState* cpu) {
    // B's r17 should come from its TCB (0xBBBB0001), and the in-exception flag should be 0,
    // showing that B runs after the handler has returned.
    scripted::log('B', cpu->gpr[17], psx_sched_current_tcb(cpu), uint32_t(psx_get_in_exception()));
}

// The kernel's handler: acknowledges vblank, picks thread B, returns by RFE.
void handler(CPUState* cpu) {
    scripted::log('H', cpu->cop0[PSX_COP0_EPC]);
    i_stat = 0;
    // r2 is clobbered here, so an 'R' record that still shows 0x22220000 proves thread A's
    // registers were restored after the handler.
    cpu->gpr[2] = 0xDEAD0000;
    psx_sched_set_current_tcb(cpu, kTcbB);
    // The handler returns to EPC by the RFE escape, which leaves this function, so the 'X' record
    // must never appear.
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    psx_rfe_mark_escape();
    psx_rfe_escape_check(cpu);
    scripted::log('X'); // not reached
}

bool deferral_enabled() {
    const char* v = getenv("PSX_DEFER_SWITCH");
    // Deferral is on unless the variable is set and begins with '0'.
    return !(v && v[0] == '0');
}

class ThreadSwitch : public ::testing::Test {
  protected:
    // One CPU is shared by every test in the fixture; SetUp rebuilds it each time.
    static CPUState cpu;

    void SetUp() override {
        scripted::two_thread_scene(&cpu, thread_a, thread_b, handler);
        // thread_b checks for this value in r17 to prove its registers were loaded from the TCB.
        scripted::write_tcb_register(kTcbB, 17, 0xBBBB0001);
        psx_cycles_reset_for_boot();
        interrupts_init();
        // Points interrupt raising at this CPU's Cause register; TearDown clears the pointer
        // again.
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        cpu.pc = 0xBFC00000;
        s_thread_event_count = 0;
        // The default script is a nested call at depth 1 interrupted at an EPC above 64 KB, a case
        // that defers when deferral is on.
        s_script = Script{1, kEpcHigh, false, false};
    }
    void TearDown() override { psx_irq_set_cause_ptr(nullptr); }

    // The guest log as letters, e.g. "HRE".
    static std::string order() {
        std::string s;
        for (int i = 0; i < scripted::event_count(); i++)
            s += char(scripted::event(i).what);
        return s;
    }
    // Returns the first record with that letter, or null when there is none.
    static const scripted::Event* find(char what) {
        for (int i = 0; i < scripted::event_count(); i++)
            if (scripted::event(i).what == uint32_t(what))
                return &scripted::event(i);
        return nullptr;
    }
    // Thread events of the switch after a handler (kinds 30..33).
    static std::vector<ThreadEvent> switch_events() {
        std::vector<ThreadEvent> out;
        for (int i = 0; i < s_thread_event_count; i++)
            if (s_thread_events[i].kind >= 30)
                out.push_back(s_thread_events[i]);
        return out;
    }
};
CPUState ThreadSwitch::cpu;

TEST_F(ThreadSwitch, HandlerThreadChangeSwitchesNowOrDefers) {
    struct Case {
        const char* name;
        int32_t dispatch_depth;
        uint32_t epc;
        bool deferred; // with deferral enabled
    };
    // At depth 0 the switch is immediate even at a high EPC. 0xA0030100 is the KSEG1 view of
    // kEpcHigh's physical address 0x30100, so it still defers.
    const Case cases[] = {
        {"top-level dispatch", 0, kEpcHigh, false},
        {"nested call, EPC below 64 KB", 1, kEpcLow, false},
        {"nested call, EPC in RAM above 64 KB", 1, kEpcHigh, true},
        {"nested call, EPC in the KSEG1 mirror", 2, 0xA0030100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture ran SetUp once before the test body, so each case calls it again to start
        // from a clean scene.
        SetUp();
        s_script.dispatch_depth = c.dispatch_depth;
        s_script.epc = c.epc;
        psx_scheduler_run(&cpu);
        ASSERT_EQ(g_sched_escape.code, PSX_SCHED_ESCAPE_END);
        std::vector<ThreadEvent> events = switch_events();
        ASSERT_FALSE(events.empty());
        const scripted::Event* b = find('B');
        ASSERT_NE(b, nullptr) << "thread B never ran: " << order();
        EXPECT_EQ(b->a, 0xBBBB0001u) << "B's registers come from its TCB";
        EXPECT_EQ(b->b, kTcbB);
        EXPECT_EQ(b->c, 0u) << "B runs after the handler, not inside it";
        EXPECT_FALSE(psx_defer_switch_pending());
        if (c.deferred && deferral_enabled()) {
            EXPECT_EQ(order(), "HRB");
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].kind, 31);
            EXPECT_EQ(events[0].a, kTcbA);
            EXPECT_EQ(events[0].b, kTcbB);
            // The first deferral event records the old and new TCBs and the EPC where A resumes.
            EXPECT_EQ(events[0].c, c.epc) << "the old thread resumes at the real EPC";
            const scripted::Event* r = find('R');
            EXPECT_EQ(r->a, c.epc);
            EXPECT_EQ(r->b, kTcbA) << "the old thread stays current until the switch";
            EXPECT_EQ(r->c, 0x22220000u) << "registers restored after the handler";
            EXPECT_EQ(events[1].kind, 32);
            EXPECT_EQ(events[1].a, kTcbA);
            EXPECT_EQ(events[1].b, kTcbB);
            EXPECT_EQ(events[1].c, kNextCheck);
            EXPECT_EQ(scripted::read_word(kTcbA + 0x88), kNextCheck) << "A resumes at its last check point";
            // TCB offset 0x0C + 4 * 16 is r17's slot, and it holds the value A had at kNextCheck.
            EXPECT_EQ(scripted::read_word(kTcbA + 0x0C + 4 * 16), 0xA0000002u) << "A's r17 as at that check";
        } else {
            EXPECT_EQ(order(), "HB") << "the old thread must not run on";
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, 30);
            EXPECT_EQ(events[0].a, kTcbA);
            EXPECT_EQ(events[0].b, kTcbB);
            // Thread A's resume PC is still the kPcA written by the scene.
            EXPECT_EQ(scripted::read_word(kTcbA + 0x88), kPcA) << "an immediate switch saves nothing";
        }
    }
}

TEST_F(ThreadSwitch, TargetNotRunnableDoesNotSwitch) {
    // With B free, the handler's change of current thread is not followed by any switch, so A runs
    // on through both of its checks.
    scripted::write_word(kTcbB, PSX_TCB_FREE);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(order(), "HRE");
    EXPECT_TRUE(switch_events().empty());
    EXPECT_FALSE(psx_defer_switch_pending());
}

TEST_F(ThreadSwitch, DeferredSwitchWaitsForACheckWithAResumePc) {
    if (!deferral_enabled())
        GTEST_SKIP() << "PSX_DEFER_SWITCH=0 switches at once";
    s_script.check_without_resume_pc_first = true;
    psx_scheduler_run(&cpu);
    // 'W' is logged with the switch still pending and A still current. The switch then happens at
    // kNextCheck, so 'E' is never logged.
    EXPECT_EQ(order(), "HRWB");
    const scripted::Event* w = find('W');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->a, 1u) << "a check without a resume PC must leave the switch pending";
    EXPECT_EQ(w->b, kTcbA);
    std::vector<ThreadEvent> events = switch_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, 32);
    EXPECT_EQ(scripted::read_word(kTcbA + 0x88), kNextCheck);
}

TEST_F(ThreadSwitch, CurrentThreadChangedBeforeTheNextCheckCancels) {
    if (!deferral_enabled())
        GTEST_SKIP() << "PSX_DEFER_SWITCH=0 switches at once";
    s_script.change_current_before_next_check = true;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(order(), "HRE") << "no switch after a cancel";
    std::vector<ThreadEvent> events = switch_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 31);
    EXPECT_EQ(events[1].kind, 33);
    EXPECT_EQ(events[1].a, kTcbA);
    EXPECT_EQ(events[1].b, kTcbB);
    const scripted::Event* e = find('E');
    EXPECT_EQ(e->a, 0u) << "the cancel clears the pending switch";
    // Thread A's resume PC is still the one the scene wrote.
    EXPECT_EQ(scripted::read_word(kTcbA + 0x88), kPcA) << "a cancelled switch saves nothing";
}

} // namespace

// Records the scheduler's thread events in place of the debug server's hook.
extern "C" void debug_server_log_thread_event(int kind, CPUState*, uint32_t a, uint32_t b, uint32_t c) {
    // Stands in for the debug server's hook and copies every thread event; events past the array's
    // capacity are dropped.
    if (s_thread_event_count < int(sizeof s_thread_events / sizeof s_thread_events[0]))
        s_thread_events[s_thread_event_count++] = ThreadEvent{kind, a, b, c};
}
