// System calls, guest traps and unknown-dispatch trampolines.
#include "core/bus.h"
#include "core/traps.h"
#include "tests/core/support/child.h"
#include "tests/core/support/scripted_bios.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

// The dispatch tests pass this address together with its physical form, kT & 0x1FFFFFFF, which is
// 0x00060000.
constexpr uint32_t kT = 0x80060000; // trampoline address

// Builds a MIPS J word: opcode 2 goes in bits 31..26 and the target's word index goes in the low
// 26 bits. For example, j(0x80071230) stores 0x0001C48C. The top four address bits come from the
// running PC's region, so from kT the jump resolves back to 0x80071230.
uint32_t j(uint32_t target) {
    return (2u << 26) | ((target >> 2) & 0x03FFFFFF);
}
// SPECIAL opcode 0 with funct 8. For example, jr(25) jumps to whatever t9 holds.
uint32_t jr(uint32_t rs) {
    return (rs << 21) | 8;
}
// Opcode 9. The immediate is sign-extended when executed, so addiu(9, 0, 0xFFFF) leaves 0xFFFFFFFF
// in r9.
uint32_t addiu(uint32_t rt, uint32_t rs, uint16_t imm) {
    return (9u << 26) | (rs << 21) | (rt << 16) | imm;
}
uint32_t lui(uint32_t rt, uint16_t imm) {
    return (15u << 26) | (rt << 16) | imm;
}
// Opcode 13. Unlike ADDIU, the immediate is zero-extended.
uint32_t ori(uint32_t rt, uint32_t rs, uint16_t imm) {
    return (13u << 26) | (rs << 21) | (rt << 16) | imm;
}
// With every argument zero this yields the word 0, which is the NOP used in the jump-table case.
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
    return (rt << 16) | (rd << 11) | (sa << 6);
}
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x21;
}
uint32_t lw(uint32_t rt, uint32_t base, uint16_t off) {
    return (0x23u << 26) | (base << 21) | (rt << 16) | off;
}

// Each case loads a short trampoline at kT and expects the dispatch to resolve where it lands.
// "LUI/ADDIU+JR" shows sign extension: 0x80080000 plus 0xFFFF8004 gives 0x80078004, the same
// result as ORing 0x8004 into 0x80070000. The jump table builds 0x80090000, adds a0 << 2 (2 << 2 =
// 8), then loads the word stored at 0x80090008.
TEST(UnknownDispatch, ResolvesTrampolines) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t expected_pc;
    };
    const Case cases[] = {
        {"J", {j(0x80071230)}, 0x80071230},
        {"JR", {jr(25)}, 0x80012340},
        {"ADDIU+JR", {addiu(8, 0, 0x1000), jr(8), addiu(9, 0, 0xFFFF)}, 0x00001000},
        {"LUI/ORI+JR", {lui(8, 0x8007), ori(8, 8, 0x8004), jr(8)}, 0x80078004},
        {"LUI/ADDIU+JR", {lui(8, 0x8008), addiu(8, 8, 0x8004), jr(8)}, 0x80078004},
        {"jump table with NOP",
         {lui(8, 0x8009), addiu(8, 8, 0), sll(10, 4, 2), addu(8, 8, 10), lw(8, 8, 0), 0, jr(8)},
         0x800AAAA8},
        {"jump table without NOP",
         {lui(8, 0x8009), addiu(8, 8, 0), sll(10, 4, 2), addu(8, 8, 10), lw(8, 8, 0), jr(8)},
         0x800AAAA8},
    };
    for (const Case& c : cases) {
        // A single CPU record is shared by every iteration and reset before each case, so no
        // register values carry over between cases.
        static CPUState cpu;
        scripted::reset(&cpu);
        for (size_t i = 0; i < c.words.size(); i++)
            scripted::write_word(kT + 4 * (uint32_t)i, c.words[i]);
        // t9 is the expected target of the plain JR case. a0 = 2 picks the third table slot.
        cpu.gpr[25] = 0x80012340;
        cpu.gpr[4] = 2;
        psx_write_word(0x80090000 + 8, 0x800AAAA8); // table entry 2, through the bus
        // The third argument is the physical address, i.e. kT with its top three bits cleared.
        psx_unknown_dispatch(&cpu, kT, kT & 0x1FFFFFFF);
        EXPECT_EQ(cpu.pc, c.expected_pc) << c.name;
        // In this case the third word sits in the JR's delay slot, so a correct resolution must
        // also execute it.
        if (std::string(c.name) == "ADDIU+JR") {
            EXPECT_EQ(cpu.gpr[9], 0xFFFFFFFFu) << "the delay slot's ADDIU";
        }
    }
}

// 0x80000E10 and a zero target both resolve to PC 0 without being fatal. Clearing g_pc0_reason
// first makes sure the reason 4 checked below comes from the zero-target call.
TEST(UnknownDispatch, ZeroTargetsAndTheSilentAddress) {
    static CPUState cpu;
    scripted::reset(&cpu);
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0x80000E10, 0x00000E10);
    EXPECT_EQ(cpu.pc, 0u);
    cpu.pc = 0x1234;
    g_pc0_reason = 0;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
}

TEST(UnknownDispatch, FatalPaths) {
    // Fatal bodies run through child::run. Its result carries the exit status, the standard-error
    // text and the directory where psx_crash.txt and the run report are written.
    child::Result misaligned = child::run([] {
        static CPUState cpu;
        scripted::reset(&cpu);
        // 0x80010002 has its low two bits set. The aligned form shown in the message clears them,
        // giving 0x80010000.
        psx_unknown_dispatch(&cpu, 0x80010002, 0x00010002);
    });
    EXPECT_EQ(misaligned.status, 1);
    // rfind(text, 0) == 0 serves as a starts-with check.
    EXPECT_EQ(
        misaligned.stderr_text.rfind("DISPATCH FATAL: misaligned target 0x80010002\n  aligned form: 0x80010000", 0), 0u)
        << misaligned.stderr_text;
    EXPECT_EQ(child::read_file(misaligned.directory + "/psx_crash.txt").rfind("DISPATCH FATAL: misaligned", 0), 0u);

    child::Result unresolved = child::run([] {
        static CPUState cpu;
        scripted::reset(&cpu);
        // This ra value must appear verbatim in the crash line.
        cpu.gpr[31] = 0x80001111;
        psx_unknown_dispatch(&cpu, 0x80070000, 0x00070000);
    });
    EXPECT_EQ(unresolved.status, 1);
    std::string crash = child::read_file(unresolved.directory + "/psx_crash.txt");
    EXPECT_EQ(crash.rfind("FAIL-FAST unknown dispatch: addr=0x80070000 phys=0x00070000 ra=0x80001111 a0=0x00000000 "
                          "a1=0x00000000 \xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap",
                          0),
              0u)
        << crash;
    // The fail-fast report is written first; the halt that follows replaces it
    // with the FAIL-FAST text as reason.
    EXPECT_EQ(child::json(unresolved.directory + "/psx_last_run_report.json",
                          "doc['reason'].startswith('FAIL-FAST unknown dispatch: addr=0x80070000')"),
              "true");

    child::Result survive = child::run([] {
        // With this variable set to "0", an unresolved target is no longer fatal. The call instead
        // leaves PC 0 with reason 4, and the child reports the outcome through its exit code: 0 on
        // success, 2 otherwise.
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        static CPUState cpu;
        scripted::reset(&cpu);
        cpu.pc = 0x55;
        psx_unknown_dispatch(&cpu, 0x80070000, 0x00070000);
        _exit(cpu.pc == 0 && g_pc0_reason == 4 ? 0 : 2);
    });
    EXPECT_EQ(survive.status, 0);
}

// Each trap body must exit with status 1 and leave exactly the expected text, byte for byte, in
// psx_crash.txt.
TEST(Traps, FatalTrapsWriteTheirText) {
    struct Case {
        const char* name;
        void (*body)();
        const char* expected;
    };
    const Case cases[] = {
        {"syscall without handler",
         [] {
             static CPUState cpu;
             scripted::reset(&cpu);
             // The syscall's function number is taken from a0, and the message reports it.
             cpu.gpr[4] = 7;
             cpu.pc = 0x80012344;
             psx_syscall(&cpu, 0);
         },
         "SYSCALL 7 with no handler @ PC=0x80012344\n"},
        {"break",
         [] {
             static CPUState cpu;
             scripted::reset(&cpu);
             // The code argument is printed as five hex digits, so 0x1C00 appears as 0x01C00.
             psx_break(&cpu, 0x1C00, 0x80012000);
         },
         "BREAK @ PC=0x80012000, code=0x01C00\n"},
        {"overflow",
         [] {
             static CPUState cpu;
             scripted::reset(&cpu);
             cpu.pc = 0x80013000;
             psx_arith_overflow(&cpu);
         },
         "OVERFLOW @ PC=0x80013000\n"},
        {"unaligned load",
         [] {
             static CPUState cpu;
             scripted::reset(&cpu);
             // Twelve consecutive words are written here. The first eleven are printed as
             // callback-table entries [0] through [10], and the twelfth (0x10B) is printed as
             // Mask.
             for (uint32_t i = 0; i < 12; i++)
                 scripted::write_word(0x800DFEE0 + 4 * i, 0x100 + i);
             // ra, v0, a0, t9, s0, s1 and s2 get the distinct values 1 to 7 so each can be located
             // in the text. "hit #1" holds because this is the first unaligned access in a fresh
             // child.
             cpu.gpr[31] = 1;
             cpu.gpr[2] = 2;
             cpu.gpr[4] = 3;
             cpu.gpr[25] = 4;
             cpu.gpr[16] = 5;
             cpu.gpr[17] = 6;
             cpu.gpr[18] = 7;
             psx_unaligned_access(&cpu, 0x80020001, 0x80014000);
         },
         "ADEL: addr=0x80020001 PC=0x80014000 ra=0x00000001 v0=0x00000002 a0=0x00000003 t9=0x00000004 (hit #1)\n"
         "  Callback table at 0x800DFEE0: [0]=0x00000100 [1]=0x00000101 [2]=0x00000102 [3]=0x00000103 "
         "[4]=0x00000104 [5]=0x00000105 [6]=0x00000106 [7]=0x00000107 [8]=0x00000108 [9]=0x00000109 "
         "[10]=0x0000010A\n  Mask=0x0000010B s0=0x00000005 s1=0x00000006 s2=0x00000007\n"},
    };
    for (const Case& c : cases) {
        child::Result r = child::run(c.body);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(child::read_file(r.directory + "/psx_crash.txt"), c.expected) << c.name;
    }
}

TEST(Syscalls, CriticalSectionsAndTheExceptionVector) {
    static CPUState cpu;
    scripted::reset(&cpu);
    // With a0 = 1, the call returns v0 = 1, clears SR bit 0, and leaves PC 0 with reason 3.
    cpu.cop0[PSX_COP0_SR] = 0x00000001;
    cpu.gpr[4] = 1;
    cpu.pc = 0x80010000;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3u);
    // With a0 = 2, the call sets SR to 0x401 (bit 0 plus bit 10) and returns v0 = 0.
    cpu.gpr[4] = 2;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(cpu.gpr[2], 0u);

    // Scripted handlers stand in for the ROM vector and the RAM vector. The ROM vector logs EPC,
    // Cause and SR so that the exception entry can be checked.
    scripted::define(0xBFC00180, [](CPUState* c) {
        scripted::log('V', c->cop0[PSX_COP0_EPC], c->cop0[PSX_COP0_CAUSE], c->cop0[PSX_COP0_SR]);
    });
    scripted::define(0x80000080, [](CPUState*) { scripted::log('R'); });
    scripted::activate();
    // A nonzero word at 0x80000080 counts as an installed handler, which makes syscall 5 raise an
    // exception.
    scripted::write_word(0x80000080, 0x3C1A0000); // a handler is installed
    // Bit 22 (BEV) selects the ROM vector. Exception entry shifts the low mode/interrupt bits left
    // by two, so 0x05 becomes 0x14 and SR reads 0x00400014.
    cpu.cop0[PSX_COP0_SR] = 0x00400005;
    // The exception code field starts with all ones. After the syscall it holds 8, i.e. 0x20,
    // while bit 10 is kept, so Cause becomes 0x420.
    cpu.cop0[PSX_COP0_CAUSE] = 0x7C | 0x400;
    cpu.gpr[4] = 5;
    cpu.pc = 0x80012340;
    // A return value of 1 means an exception was delivered. EPC holds the syscall's PC,
    // 0x80012340.
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    ASSERT_EQ(scripted::event_count(), 1);
    EXPECT_EQ(scripted::event(0).what, (uint32_t)'V') << "BEV selects the ROM vector";
    EXPECT_EQ(scripted::event(0).a, 0x80012340u);
    EXPECT_EQ(scripted::event(0).b, 0x420u);
    EXPECT_EQ(scripted::event(0).c, 0x00400014u);
}

} // namespace
