// overlay_gen: turns named functions of a kit program (a little-endian MIPS
// ELF) into a generated library for the loader's tests: C source over
// core/cpu_state.h and loader/overlay_abi.h, compiled by the system compiler
// into "<region>_<key>.so" with its ".ranges" manifest. Built with the tests,
// never installed.
//
// overlay_gen --elf PROGRAM.elf --out DIR [--func NAME]... [--abi N]
//             [--pair-id HEX] [--tag N] [--region HEX]
//             [--bias-v0 N] [--extra-cycles N]   (wrong on purpose, for the shadow tests)
//             [--entry-hook]
// overlay_gen --capture overlay_captures.json --out DIR [--entry HEX]... [options as above]
//
// From a capture file, as the toolkit compiles what the runtime saw: a
// function is the run of executed words from its entry in the window that
// holds it. Each function becomes one range. The translation covers the integer
// instructions compiled kit C uses; anything else ends the native run with
// pc at that instruction, so the interpreter carries on from there. Calls go
// through callback slot 0, backward branches pass an interrupt check point
// (slot 2), loads go through the timed load slots and stores through the bus
// by name. Timing follows the interpreter's model instruction by instruction
// (instruction-cache fetch, issue cycle, load-delay scoreboard, HI/LO
// latency), so a native run ends on the interpreter's cycle count; issue
// cycles are kept locally and handed over by overlay_flush_cycles.
// With --entry-hook each function first calls fntrace_record with its own
// address, as translated game code does on entry (the interpreter does not).
#include "core/checksum.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Holds the fields of one ELF32 section header that load reads: address, file offset, size, type,
// linked section index and name offset.
struct Section {
    uint32_t addr, offset, size, type, link;
    uint32_t name;
};

// Holds the whole file in memory plus its section headers; u32 and u16 return 0 past the end of
// the file rather than reading out of bounds.
struct Elf {
    std::vector<uint8_t> bytes;
    std::vector<Section> sections;

    uint32_t u32(size_t at) const {
        if (at + 4 > bytes.size())
            return 0;
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
    }
    uint16_t u16(size_t at) const { return at + 2 > bytes.size() ? 0 : uint16_t(bytes[at] | bytes[at + 1] << 8); }

    bool load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // Requires a full 52-byte ELF32 header and identification bytes for the ELF magic, the
        // 32-bit class and little-endian data, as main's error message reports.
        if (bytes.size() < 52 || memcmp(bytes.data(),
                                        "\x7f"
                                        "ELF\x01\x01",
                                        6) != 0)
            return false;
        // Reads e_shoff at 32, e_shentsize at 46 and e_shnum at 48. Entries shorter than the
        // 40-byte ELF32 section header are refused, as is a table that runs past the file; the end
        // is computed in 64 bits so it cannot wrap.
        const uint32_t shoff = u32(32);
        const uint16_t shentsize = u16(46), shnum = u16(48);
        if (shentsize < 40 || uint64_t(shoff) + uint64_t(shnum) * shentsize > bytes.size())
            return false;
        for (uint16_t i = 0; i < shnum; i++) {
            const size_t at = shoff + size_t(i) * shentsize;
            sections.push_back({u32(at + 12), u32(at + 16), u32(at + 20), u32(at + 4), u32(at + 24), u32(at)});
        }
        return true;
    }

    // Address and size of a function symbol; false when absent.
    bool symbol(const std::string& name, uint32_t* addr, uint32_t* size) const {
        // Scans the 16-byte symbols of each SHT_SYMTAB section, looking names up in the section
        // named by its sh_link, and returns the first symbol whose name matches, whatever its
        // type; st_value and st_size sit at offsets 4 and 8.
        for (const Section& s : sections) {
            if (s.type != 2 || s.link >= sections.size()) // SHT_SYMTAB
                continue;
            const Section& strtab = sections[s.link];
            for (uint32_t at = s.offset; at + 16 <= s.offset + s.size && at + 16 <= bytes.size(); at += 16) {
                const uint32_t name_at = strtab.offset + u32(at);
                if (name_at >= bytes.size())
                    continue;
                const char* text = (const char*)bytes.data() + name_at;
                // strnlen is bounded by the bytes left in the file, so an unterminated name cannot
                // be read past the end; checking the length first rejects names that merely begin
                // with the wanted one.
                if (strnlen(text, bytes.size() - name_at) == name.size() && name == text) {
                    *addr = u32(at + 4);
                    *size = u32(at + 8);
                    return true;
                }
            }
        }
        return false;
    }

    // Maps a virtual address to a file offset through the first SHT_PROGBITS section that holds
    // all four bytes; addresses in sections of any other type are not found.
    bool word(uint32_t addr, uint32_t* out) const {
        for (const Section& s : sections)
            if (s.type == 1 && addr >= s.addr && addr + 4 <= s.addr + s.size) { // SHT_PROGBITS
                *out = u32(s.offset + (addr - s.addr));
                return true;
            }
        return false;
    }
};

// Describes one function to translate: its start address, its size in bytes and its words in
// address order. name only labels the generated code.
struct Function {
    std::string name;
    uint32_t start = 0, size = 0;
    std::vector<uint32_t> words;
};

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08Xu", v);
    return b;
}

// Register $zero becomes the constant 0u, so generated code never reads R[0]; other registers
// index R, which each generated function aliases to cpu->gpr.
std::string reg(uint32_t r) {
    return r == 0 ? std::string("0u") : "R[" + std::to_string(r) + "]";
}

// Emits one label per instruction address, so any branch target inside the function is reachable
// by goto. It keeps a reference, so the Function must outlive the Translator.
class Translator {
  public:
    Translator(const Function& f) : f_(f) {}

    std::string run() {
        std::string c;
        for (size_t i = 0; i < f_.words.size(); i++) {
            const uint32_t a = f_.start + uint32_t(i * 4);
            const uint32_t w = f_.words[i];
            c += "L_" + hexname(a) + ": " + prologue(w, a) + "\n";
            // This is the delay-slot word; when the branch is the last word, the all-ones value is
            // never used, because the first test below bails.
            const uint32_t slot = i + 1 < f_.words.size() ? f_.words[i + 1] : 0xFFFFFFFFu;
            std::string body;
            // A branch is emitted together with its delay slot. The slot word is emitted again
            // under its own label on the next pass, but branch code always ends in a goto or
            // return, so that copy is reached only by a jump to its address.
            if (is_branch(w)) {
                std::string slot_code;
                // If the slot is missing, is itself a branch, or cannot be translated, control
                // passes to the interpreter at the branch's own address, so the interpreter runs
                // both the branch and its slot.
                if (i + 1 >= f_.words.size() || is_branch(slot) || !simple(slot, a + 4, &slot_code))
                    body = bail(a);
                else
                    body = branch(w, a, prologue(slot, a + 4) + " " + slot_code);
            } else if (!simple(w, a, &body)) {
                body = bail(a);
            }
            c += "  " + body + "\n";
        }
        // Running off the end continues in the interpreter.
        c += "  " + bail(f_.start + uint32_t(f_.words.size() * 4)) + "\n";
        return c;
    }

  private:
    const Function& f_;

    static std::string hexname(uint32_t a) {
        char b[16];
        snprintf(b, sizeof b, "%08X", a);
        return b;
    }
    bool inside(uint32_t a) const { return a >= f_.start && a < f_.start + f_.words.size() * 4; }
    static std::string bail(uint32_t a) { return "{ cpu->pc = " + hex(a) + "; return; }"; }

    // A target outside the function leaves through pc. Inside the function, a target at or before
    // the branch (a loop back edge, including a branch to itself) first flushes cycles and passes
    // the interrupt check, leaving if call_bail is set. This means every iteration of a native
    // loop meets a check point.
    std::string go(uint32_t target, uint32_t from) const {
        if (!inside(target))
            return "{ cpu->pc = " + hex(target) + "; return; }";
        std::string check;
        if (target <= from) // backward: an interrupt check point
            check = "FLUSH(); rt->check_interrupts_at(cpu, " + hex(target) + "); if (*rt->call_bail) return; ";
        return "{ " + check + "goto L_" + hexname(target) + "; }";
    }

    // What the interpreter does for every instruction before its work: the
    // instruction-cache fetch, then (loads excepted: their timed routines do
    // it) the issue cycle, which an outstanding load's countdown may absorb,
    // the countdowns of the registers the instruction names cleared, and the
    // previous instruction's load retired.
    static std::string prologue(uint32_t w, uint32_t a) {
        std::string p = "FETCH(" + hex(a) + ");";
        const uint32_t op = w >> 26;
        if (op >= 0x20 && op <= 0x26)
            return p;
        const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
        const uint32_t roles = roles_of(w);
        p += " ISSUE();";
        // Instructions with no scoreboard roles, such as SYSCALL, get no CD clears at all, not
        // even for register 0.
        if (roles) {
            const uint32_t regs[4] = {(roles & 1) ? rs : 32u, (roles & 2) ? rt : 32u, (roles & 4) ? rd : 32u,
                                      (roles & 8) ? 31u : 32u};
            // The set removes duplicates, including repeats of the placeholder 32 that stands for
            // unnamed roles, and register 0 is always added. For ADDU $3, $1, $2 (roles 7) the
            // output is CD(0) CD(1) CD(2) CD(3) CD(32).
            std::set<uint32_t> cleared(regs, regs + 4);
            cleared.insert(0);
            for (uint32_t r : cleared)
                p += " CD(" + std::to_string(r) + ");";
        }
        return p + " RETIRE();";
    }

    // The registers whose load countdowns an instruction ends, as the
    // interpreter's scoreboard has them: bit 0 rs, 1 rt, 2 rd, 3 r31.
    static uint32_t roles_of(uint32_t w) {
        const uint32_t op = w >> 26, fn = w & 0x3F;
        // Under the special opcode: constant shifts name rt and rd; variable shifts, ALU ops, SLT
        // and SLTU name all three; JR and JALR name rs and rd; MFHI and MFLO name rd; MTHI and
        // MTLO name rs; MULT to DIVU name rs and rt.
        if (op == 0) {
            if (fn == 0x00 || fn == 0x02 || fn == 0x03)
                return 2 | 4;
            if (fn == 0x04 || fn == 0x06 || fn == 0x07 || (fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B)
                return 1 | 2 | 4;
            if (fn == 0x08 || fn == 0x09)
                return 1 | 4;
            if (fn == 0x10 || fn == 0x12)
                return 4;
            if (fn == 0x11 || fn == 0x13 || (fn >= 0x18 && fn <= 0x1B))
                return fn >= 0x18 ? (1 | 2) : 1;
            return 0;
        }
        if (op == 1)
            return (((w >> 16) & 0x1E) == 0x10) ? (1 | 8) : 1;
        // JAL names only the r31 it links; J, like any opcode not listed here, names nothing.
        if (op == 3)
            return 8;
        // BEQ, BNE, the immediate ALU ops (where rt is the destination) and the stores SB, SH,
        // SWL, SW and SWR all name rs and rt.
        if (op == 4 || op == 5 || (op >= 0x08 && op <= 0x0E) || op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B ||
            op == 0x2E)
            return 1 | 2;
        if (op == 6 || op == 7)
            return 1;
        if (op == 0x0F)
            return 2;
        return 0;
    }

    static bool is_branch(uint32_t w) {
        const uint32_t op = w >> 26;
        // Covers JR and JALR, REGIMM's BLTZ, BGEZ, BLTZAL and BGEZAL, and opcodes 2 to 7 (J, JAL,
        // BEQ, BNE, BLEZ, BGTZ). Other REGIMM rt values go to simple, which rejects them.
        if (op == 0)
            return (w & 0x3F) == 8 || (w & 0x3F) == 9;
        if (op == 1) {
            const uint32_t rt = (w >> 16) & 31;
            return rt == 0 || rt == 1 || rt == 16 || rt == 17;
        }
        return op >= 2 && op <= 7;
    }

    std::string branch(uint32_t w, uint32_t a, const std::string& slot) const {
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        // The target is the sign-extended 16-bit offset times four, added to the slot's address;
        // offset 0xFFFF gives a + 4 - 4 = a, a branch to itself.
        const uint32_t target = a + 4 + uint32_t(int32_t(int16_t(w & 0xFFFF)) << 2);
        const uint32_t next = a + 8;
        std::string cond;
        bool link = false;
        switch (op) {
        case 0: { // JR, JALR
            const uint32_t rd = (w >> 11) & 31;
            // The target register is read before the slot runs, so a slot that overwrites rs does
            // not change where the jump goes.
            std::string s = "{ uint32_t t = " + reg(rs) + "; ";
            if ((w & 0x3F) == 9) {
                if (rd)
                    s += "R[" + std::to_string(rd) + "] = " + hex(next) + "; ";
                // JALR writes its link register before the slot, then calls through dispatch_call
                // and continues at the instruction after the slot; that target is forward, so no
                // interrupt check is made.
                s += slot + " CALL(t, " + hex(next) + "); " + go(next, a) + " }";
            } else {
                // JR leaves native code with pc set to the target; only a return through r31 adds
                // the deliberate v0 bias and extra cycles.
                s += slot + (rs == 31 ? " RETURN_BIAS();" : "") + " FLUSH(); cpu->pc = t; return; }";
            }
            return s;
        }
        case 2:
        case 3: {
            // The target is the low 26 bits times four, under the top four bits of the slot's
            // address; a = 0x80012340 with index 0x4800 gives 0x80012000.
            const uint32_t j = ((next - 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            if (op == 3)
                return "{ R[31] = " + hex(next) + "; " + slot + " CALL(" + hex(j) + ", " + hex(next) + "); " +
                       go(next, a) + " }";
            return "{ " + slot + " " + go(j, a) + " }";
        }
        case 4:
            cond = reg(rs) + " == " + reg(rt);
            break;
        case 5:
            cond = reg(rs) + " != " + reg(rt);
            break;
        case 6:
            cond = "(int32_t)" + reg(rs) + " <= 0";
            break;
        case 7:
            cond = "(int32_t)" + reg(rs) + " > 0";
            break;
        case 1:
            // Odd rt values are BGEZ and BGEZAL, even ones BLTZ and BLTZAL; 16 and 17 also link.
            cond = (rt & 1) ? "(int32_t)" + reg(rs) + " >= 0" : "(int32_t)" + reg(rs) + " < 0";
            link = rt >= 16;
            break;
        }
        // taken is computed first, so neither the link write nor the delay slot can change the
        // outcome, even if they overwrite a register being compared.
        std::string s = "{ int taken = " + cond + "; ";
        if (link)
            s += "R[31] = " + hex(next) + "; ";
        return s + slot + " if (taken) " + go(target, a) + " " + go(next, a) + " }";
    }

    // A timed load through the runtime's routine, which charges the issue
    // cycle and the region latency as the interpreter's loads do.
    static bool load(uint32_t rt, const std::string& cast, const std::string& slot, const std::string& ea, uint32_t rs,
                     std::string* out) {
        // Passes the destination register number and a one-bit mask of the base register (rs 29
        // gives 0x20000000u). With rt 0 the call is still made and its value discarded.
        const std::string call =
            "rt->" + slot + "(cpu, " + ea + ", " + std::to_string(rt) + "u, " + hex(1u << rs) + ")";
        *out = rt ? "R[" + std::to_string(rt) + "] = " + cast + call + ";" : "(void)" + call + ";";
        return true;
    }

    // Non-branch instruction; false when it is not translated.
    static bool simple(uint32_t w, uint32_t a, std::string* out) {
        (void)a;
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
        const uint32_t sa = (w >> 6) & 31, fn = w & 0x3F;
        // imm is the zero-extended immediate used by ANDI, ORI, XORI and LUI; simm sign-extends
        // it, so 0xFFFC becomes 0xFFFFFFFC (-4).
        const std::string imm = std::to_string(uint32_t(w & 0xFFFF)) + "u";
        const std::string simm = "(uint32_t)(int32_t)(int16_t)" + imm;
        const std::string S = reg(rs), T = reg(rt);
        // A write to register 0 becomes a no-op statement, so $zero stays zero.
        auto set = [&](uint32_t r, const std::string& v) {
            *out = r == 0 ? std::string("(void)0;") : "R[" + std::to_string(r) + "] = " + v + ";";
            return true;
        };
        // The address used by loads and stores: base register plus sign-extended offset, wrapping
        // modulo 2^32.
        const std::string ea = "(" + S + " + " + simm + ")";
        // The all-zero word (SLL $0, $0, 0) is the usual NOP and emits an empty statement.
        if (w == 0) {
            *out = ";";
            return true;
        }
        switch (op) {
        case 0:
            switch (fn) {
            case 0x00:
                return set(rd, T + " << " + std::to_string(sa));
            case 0x02:
                return set(rd, T + " >> " + std::to_string(sa));
            case 0x03:
                return set(rd, "(uint32_t)((int32_t)" + T + " >> " + std::to_string(sa) + ")");
            case 0x04:
                return set(rd, T + " << (" + S + " & 31)");
            case 0x06:
                return set(rd, T + " >> (" + S + " & 31)");
            case 0x07:
                return set(rd, "(uint32_t)((int32_t)" + T + " >> (" + S + " & 31))");
            // MFHI and MFLO flush pending cycles and wait out any multiply or divide still running
            // before reading; with rd 0 only the wait remains.
            case 0x10:
                *out = "FLUSH(); rt->muldiv_stall(cpu); " +
                       (rd ? "R[" + std::to_string(rd) + "] = cpu->hi;" : std::string());
                return true;
            case 0x12:
                *out = "FLUSH(); rt->muldiv_stall(cpu); " +
                       (rd ? "R[" + std::to_string(rd) + "] = cpu->lo;" : std::string());
                return true;
            case 0x11:
                *out = "cpu->hi = " + S + ";";
                return true;
            case 0x13:
                *out = "cpu->lo = " + S + ";";
                return true;
            // MULT forms the full signed 64-bit product, splits it into LO and HI, and then starts
            // a HI/LO latency that depends on the value of rs.
            case 0x18:
                *out = "{ int64_t p = (int64_t)(int32_t)" + S + " * (int32_t)" + T +
                       "; cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)((uint64_t)p >> 32); "
                       "FLUSH(); rt->muldiv_set(cpu, rt->mult_latency_s((int32_t)" +
                       S + ")); }";
                return true;
            case 0x19:
                *out = "{ uint64_t p = (uint64_t)" + S + " * " + T +
                       "; cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)(p >> 32); "
                       "FLUSH(); rt->muldiv_set(cpu, rt->mult_latency_u(" +
                       S + ")); }";
                return true;
            // Cases that C leaves undefined get fixed results: division by zero gives HI = n and
            // LO = -1 for n >= 0 or 1 for negative n, and INT32_MIN / -1 gives LO = INT32_MIN and
            // HI = 0. Every DIV charges 37.
            case 0x1A:
                *out = "{ int32_t n = (int32_t)" + S + ", d = (int32_t)" + T +
                       "; if (d == 0) { cpu->hi = (uint32_t)n; cpu->lo = n >= 0 ? 0xFFFFFFFFu : 1u; }"
                       " else if (n == INT32_MIN && d == -1) { cpu->hi = 0; cpu->lo = (uint32_t)n; }"
                       " else { cpu->lo = (uint32_t)(n / d); cpu->hi = (uint32_t)(n % d); } FLUSH(); "
                       "rt->muldiv_set(cpu, 37); }";
                return true;
            case 0x1B:
                *out = "{ uint32_t n = " + S + ", d = " + T +
                       "; if (d == 0) { cpu->hi = n; cpu->lo = 0xFFFFFFFFu; } else { cpu->lo = n / d; cpu->hi = n % d; "
                       "} FLUSH(); rt->muldiv_set(cpu, 37); }";
                return true;
            case 0x20: // the interpreter raises no overflow trap either
            case 0x21:
                return set(rd, S + " + " + T);
            case 0x22:
            case 0x23:
                return set(rd, S + " - " + T);
            case 0x24:
                return set(rd, S + " & " + T);
            case 0x25:
                return set(rd, S + " | " + T);
            case 0x26:
                return set(rd, S + " ^ " + T);
            case 0x27:
                return set(rd, "~(" + S + " | " + T + ")");
            case 0x2A:
                return set(rd, "(uint32_t)((int32_t)" + S + " < (int32_t)" + T + ")");
            case 0x2B:
                return set(rd, "(uint32_t)(" + S + " < " + T + ")");
            }
            return false; // SYSCALL, BREAK: the interpreter's
        case 0x08:
        case 0x09:
            return set(rt, S + " + " + simm);
        case 0x0A:
            // SLTI compares signed. SLTIU compares unsigned against the sign-extended immediate,
            // so imm 0xFFFF tests rs < 0xFFFFFFFF.
            return set(rt, "(uint32_t)((int32_t)" + S + " < (int32_t)" + simm + ")");
        case 0x0B:
            return set(rt, "(uint32_t)(" + S + " < " + simm + ")");
        case 0x0C:
            return set(rt, S + " & " + imm);
        case 0x0D:
            return set(rt, S + " | " + imm);
        case 0x0E:
            return set(rt, S + " ^ " + imm);
        case 0x0F:
            return set(rt, "(uint32_t)" + imm + " << 16");
        case 0x20:
            // Signed byte and half loads narrow the routine's result and sign-extend it, while LBU
            // and LHU zero-extend. LWL and LWR (0x22, 0x26) are not handled here and go to the
            // interpreter.
            return load(rt, "(uint32_t)(int32_t)(int8_t)", "load_byte", ea, rs, out);
        case 0x21:
            return load(rt, "(uint32_t)(int32_t)(int16_t)", "load_half", ea, rs, out);
        case 0x23:
            return load(rt, "", "load_word", ea, rs, out);
        case 0x24:
            return load(rt, "(uint32_t)(uint8_t)", "load_byte", ea, rs, out);
        case 0x25:
            return load(rt, "(uint32_t)(uint16_t)", "load_half", ea, rs, out);
        // Stores go straight to the bus functions by name, with the value masked to its width;
        // pending cycles are not flushed first.
        case 0x28:
            *out = "psx_write_byte(" + ea + ", " + T + " & 0xFFu);";
            return true;
        case 0x29:
            *out = "psx_write_half(" + ea + ", " + T + " & 0xFFFFu);";
            return true;
        case 0x2B:
            *out = "psx_write_word(" + ea + ", " + T + ");";
            return true;
        }
        return false;
    }
};

// ---- capture files -----------------------------------------------------------------

struct CaptureWindow {
    // This is the address of bytes[0]. executed holds the addresses the runtime ran, and
    // capture_function uses it to find where a function's code ends.
    uint32_t load = 0;
    std::vector<uint8_t> bytes;
    std::set<uint32_t> executed;
};

bool base64_decode(const std::string& text, std::vector<uint8_t>* out) {
    // Collects 6 bits per character and emits a byte whenever 8 or more are waiting; it stops at
    // the first '=' and fails on any other character, whitespace included. For "TQ==" the values
    // 19 and 16 give bits 1232 with 12 pending, so a single byte, 1232 >> 4 = 77, is produced.
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return false;
        // Older bits shift out of the 32-bit value and are lost; at most 13 pending bits are ever
        // read, so no needed bit is lost.
        bits = bits << 6 | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(uint8_t(bits >> count));
        }
    }
    return true;
}

// The value after `key` from `at` on: a quoted text, or the inside of a list.
bool field(const std::string& json, size_t* at, const std::string& key, char open, char close, std::string* out) {
    const size_t k = json.find("\"" + key + "\"", *at);
    if (k == std::string::npos)
        return false;
    // Searches from just past the key's closing quote for the opening character, then takes the
    // value up to the first closing character, so the value cannot contain that character itself.
    // Moving at past the value makes successive calls read fields in file order.
    const size_t start = json.find(open, k + key.size() + 2);
    if (start == std::string::npos)
        return false;
    const size_t end = json.find(close, start + 1);
    if (end == std::string::npos)
        return false;
    *out = json.substr(start + 1, end - start - 1);
    *at = end + 1;
    return true;
}

// The windows of a capture file as the runtime writes it.
bool load_capture(const std::string& path, std::vector<CaptureWindow>* windows) {
    std::ifstream in(path, std::ios::binary);
    const std::string json{std::istreambuf_iterator<char>(in), {}};
    size_t at = 0;
    // Each window needs load_addr, bytes_b64 and executed_pcs in that order; a missing field or
    // bad base64 fails the whole file. An unreadable file gives empty text and no windows, and so
    // returns false.
    while (json.find("\"load_addr\"", at) != std::string::npos) {
        CaptureWindow w;
        std::string load, bytes, pcs;
        if (!field(json, &at, "load_addr", '"', '"', &load) || !field(json, &at, "bytes_b64", '"', '"', &bytes) ||
            !field(json, &at, "executed_pcs", '[', ']', &pcs) || !base64_decode(bytes, &w.bytes))
            return false;
        w.load = uint32_t(strtoul(load.c_str(), nullptr, 16));
        // Every "0x" in the list starts a hex address; separators and spacing are ignored.
        for (size_t q = pcs.find("0x"); q != std::string::npos; q = pcs.find("0x", q + 2))
            w.executed.insert(uint32_t(strtoul(pcs.c_str() + q, nullptr, 16)));
        windows->push_back(std::move(w));
    }
    return !windows->empty();
}

// The executed words from `entry` on, in the window that holds it.
bool capture_function(const std::vector<CaptureWindow>& windows, uint32_t entry, Function* f) {
    for (const CaptureWindow& w : windows) {
        // Only the first window whose bytes hold entry is used; if entry was not executed there,
        // the result is empty and false is returned without trying later windows.
        if (entry < w.load || entry - w.load >= w.bytes.size())
            continue;
        f->start = entry;
        // Takes consecutive words while each address was executed and the whole word lies in the
        // window; the first unexecuted address ends the function.
        for (uint32_t a = entry; a - w.load + 4 <= w.bytes.size() && w.executed.count(a); a += 4) {
            const uint8_t* b = w.bytes.data() + (a - w.load);
            f->words.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
        }
        f->size = uint32_t(f->words.size() * 4);
        return f->size != 0;
    }
    return false;
}

// v0_bias and extra_cycles make deliberately wrong variants for the shadow
// verifier's tests: added to v0, and charged, at every return through ra.
std::string library_source(const std::vector<Function>& functions, uint32_t abi, bool pair, uint64_t pair_id, int tag,
                           uint32_t v0_bias, uint32_t extra_cycles, bool entry_hook) {
    // In the generated library, rt keeps overlay_init's callback table, and pending counts issue
    // cycles not yet passed to advance_cycles. ISSUE lets the active load countdown absorb an
    // issue cycle and otherwise adds the cycle to pending. RETIRE starts the countdown of the load
    // left pending by the previous instruction and resets the pending register to 32. CALL flushes
    // before dispatching and returns at once if call_bail is set.
    std::string c =
        "// Generated by overlay_gen.\n#include \"loader/overlay_abi.h\"\n#include <stdint.h>\n"
        "uint32_t psx_read_word(uint32_t); uint32_t psx_read_half(uint32_t); uint32_t psx_read_byte(uint32_t);\n"
        "void psx_write_word(uint32_t, uint32_t); void psx_write_half(uint32_t, uint32_t);\n"
        "void psx_write_byte(uint32_t, uint32_t);\n"
        "static const OverlayRuntimeCallbacks* rt;\n"
        "static uint32_t pending;\n"
        "uint32_t overlay_abi(void) { return " +
        std::to_string(abi) +
        "u; }\n"
        "void overlay_init(const OverlayRuntimeCallbacks* t) { rt = t; }\n"
        "void overlay_flush_cycles(void) { uint32_t n = pending; pending = 0; if (n) rt->advance_cycles(n); }\n"
        "uint32_t overlay_tag(void) { return " +
        std::to_string(tag) +
        "u; }\n"
        "#define RETURN_BIAS() do { R[2] += " +
        std::to_string(v0_bias) + "u; pending += " + std::to_string(extra_cycles) +
        "u; } while (0)\n"
        "#define FETCH(pc) rt->icache_fetch(cpu, (pc))\n"
        "#define ISSUE() do { uint8_t* s_ = &cpu->load_countdown[cpu->load_countdown_reg]; "
        "if (*s_) --*s_; else pending++; } while (0)\n"
        "#define CD(r) (cpu->load_countdown[r] = 0)\n"
        "#define RETIRE() do { uint8_t p_ = cpu->load_pending_reg; if (p_ != 32) { "
        "cpu->load_countdown[p_] = (uint8_t)cpu->load_stall_cycles; cpu->load_countdown_reg |= p_ & 31; "
        "cpu->load_pending_reg = 32; } cpu->load_retired_reg = p_; } while (0)\n"
        "#define FLUSH() overlay_flush_cycles()\n"
        "#define CALL(target, ret) do { FLUSH(); rt->dispatch_call(cpu, (target), (ret)); "
        "if (*rt->call_bail) return; } while (0)\n";
    if (entry_hook)
        c += "void fntrace_record(CPUState*, uint32_t);\n";
    if (pair) {
        char b[64];
        snprintf(b, sizeof b, "0x%016llXull", (unsigned long long)pair_id);
        c += std::string("uint64_t overlay_pair_id(void) { return ") + b + "; }\n";
    }
    for (const Function& f : functions) {
        char name[32];
        // Function names and traced addresses use the KSEG0 form of the start: 0x00012340 and
        // 0xA0012340 both become func_80012340.
        snprintf(name, sizeof name, "func_%08X", 0x80000000u | (f.start & 0x1FFFFFFFu));
        c += "\n// " + f.name + "\nvoid " + name + "(CPUState* cpu) {\n  uint32_t* R = cpu->gpr;\n";
        if (entry_hook)
            c += "  fntrace_record(cpu, " + hex(0x80000000u | (f.start & 0x1FFFFFFFu)) + ");\n";
        c += Translator(f).run();
        c += "}\n";
    }
    return c;
}

int usage(const char* message) {
    fprintf(
        stderr,
        "overlay_gen: %s\nusage: overlay_gen (--elf PROGRAM.elf [--func NAME]... | --capture FILE [--entry HEX]...) "
        "--out DIR [--abi N] [--pair-id HEX] [--tag N] [--region HEX] [--bias-v0 N] [--extra-cycles N] "
        "[--entry-hook]\n",
        message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string elf_path, capture_path, out_dir;
    std::vector<std::string> names;
    std::vector<uint32_t> entries;
    // The defaults are ABI 21 and region 0x00010000; the region only names the output files.
    uint32_t abi = 21, region = 0x00010000;
    bool pair = false;
    uint64_t pair_id = 0;
    int tag = 0;
    uint32_t v0_bias = 0, extra_cycles = 0;
    bool entry_hook = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls to the final else and is reported as
        // unexpected. --abi, --bias-v0 and --extra-cycles parse in base 0, while --entry,
        // --pair-id and --region are always hex.
        const bool has_value = i + 1 < argc;
        if (arg == "--elf" && has_value)
            elf_path = argv[++i];
        else if (arg == "--out" && has_value)
            out_dir = argv[++i];
        else if (arg == "--func" && has_value)
            names.push_back(argv[++i]);
        else if (arg == "--capture" && has_value)
            capture_path = argv[++i];
        else if (arg == "--entry" && has_value)
            entries.push_back(uint32_t(strtoul(argv[++i], nullptr, 16)));
        else if (arg == "--abi" && has_value)
            abi = uint32_t(strtoul(argv[++i], nullptr, 0));
        else if (arg == "--pair-id" && has_value) {
            pair = true;
            pair_id = strtoull(argv[++i], nullptr, 16);
        } else if (arg == "--tag" && has_value)
            tag = atoi(argv[++i]);
        else if (arg == "--bias-v0" && has_value)
            v0_bias = uint32_t(strtoul(argv[++i], nullptr, 0));
        else if (arg == "--extra-cycles" && has_value)
            extra_cycles = uint32_t(strtoul(argv[++i], nullptr, 0));
        else if (arg == "--region" && has_value)
            region = uint32_t(strtoul(argv[++i], nullptr, 16));
        else if (arg == "--entry-hook")
            entry_hook = true;
        else
            return usage(("unexpected argument " + arg).c_str());
    }
    const bool from_capture = !capture_path.empty();
    // Exactly one source is allowed: a capture with entries and no names, or an ELF with names and
    // no entries.
    if (out_dir.empty() || from_capture == !elf_path.empty() ||
        (from_capture ? entries.empty() || !names.empty() : names.empty() || !entries.empty()))
        return usage("--out and either --elf with at least one --func or --capture with at least one --entry "
                     "are required");
    std::vector<Function> functions;
    // code gathers every function's bytes, little-endian, in command-line order; its CRC-32
    // becomes the file key, so the same functions in a different order give a different key.
    std::vector<uint8_t> code;
    if (from_capture) {
        std::vector<CaptureWindow> windows;
        if (!load_capture(capture_path, &windows))
            return usage((capture_path + ": not a capture file").c_str());
        for (uint32_t entry : entries) {
            Function f;
            f.name = "capture " + hex(entry);
            // An entry must be word-aligned and have an executed word at its address.
            if ((entry & 3) || !capture_function(windows, entry, &f))
                return usage(("no executed code at " + hex(entry)).c_str());
            for (uint32_t w : f.words)
                for (int b = 0; b < 4; b++)
                    code.push_back(uint8_t(w >> (8 * b)));
            functions.push_back(f);
        }
    }
    Elf elf;
    // In capture mode no ELF is read, and names is empty, so the loop below does nothing.
    if (!from_capture && !elf.load(elf_path))
        return usage((elf_path + ": not a 32-bit little-endian ELF file").c_str());

    for (const std::string& name : names) {
        Function f;
        f.name = name;
        // The symbol needs a nonzero size that is a multiple of four and an aligned start; each
        // word must then come from a PROGBITS section.
        if (!elf.symbol(name, &f.start, &f.size) || f.size == 0 || (f.size & 3) || (f.start & 3))
            return usage((name + ": no function of that name").c_str());
        for (uint32_t a = f.start; a < f.start + f.size; a += 4) {
            uint32_t w;
            if (!elf.word(a, &w))
                return usage((name + ": code outside the program's sections").c_str());
            f.words.push_back(w);
            for (int b = 0; b < 4; b++)
                code.push_back(uint8_t(w >> (8 * b)));
        }
        functions.push_back(f);
    }
    const uint32_t key = crc32_compute(code.data(), code.size());
    char base[64];
    // The file stem is the region and the key, each as 8 lowercase hex digits joined by an
    // underscore.
    snprintf(base, sizeof base, "/%08x_%08x", region, key);
    const std::string stem = out_dir + base;

    // The .ranges manifest has a header line, an optional P line with the pair id, and then, for
    // each function, an F line with its KSEG0 address and the CRC-32 of its own bytes, followed by
    // an R line with that address and its size in hex.
    std::string manifest = "# tarnis overlay provenance hosted-v1\n";
    if (pair) {
        char line[48];
        snprintf(line, sizeof line, "P %016llx\n", (unsigned long long)pair_id);
        manifest += line;
    }
    for (const Function& f : functions) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : f.words)
            for (int b = 0; b < 4; b++)
                bytes.push_back(uint8_t(w >> (8 * b)));
        char line[80];
        snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", 0x80000000u | (f.start & 0x1FFFFFFFu),
                 crc32_compute(bytes.data(), bytes.size()), 0x80000000u | (f.start & 0x1FFFFFFFu), f.size);
        manifest += line;
    }
    const std::string source = stem + ".c";
    // The ofstream is a temporary destroyed at the end of this statement, so the source file is
    // flushed and closed before the compiler runs.
    std::ofstream(source) << library_source(functions, abi, pair, pair_id, tag, v0_bias, extra_cycles, entry_hook);
    const std::string command =
        "cc -shared -fPIC -O1 -w -I'" TARNIS_SOURCE_DIR "' -o '" + stem + ".so' '" + source + "'";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "overlay_gen: the compiler failed on %s\n", source.c_str());
        return 1;
    }
    // The manifest is written only after the library compiles; the .so path printed on stdout is
    // the tool's result.
    std::ofstream(stem + ".ranges") << manifest;
    printf("%s.so\n", stem.c_str());
    return 0;
}
