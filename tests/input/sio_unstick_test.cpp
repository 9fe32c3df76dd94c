// The card hand-off log and the other title's unstick switch. The switch
// (PSX_QUV_CARD_UNSTICK) is read once per process, so this binary runs once
// per setting and reads the setting to know what to expect.
#include "core/bus.h"
#include "input/memcard.h"
#include "tests/input/sio_fixture.h"

#include <stdlib.h>
#include <string.h>

using namespace sio_test;

namespace {

using Bytes = std::vector<uint8_t>;

bool switch_on() {
    const char* v = getenv("PSX_QUV_CARD_UNSTICK");
    return v && strcmp(v, "1") == 0;
}

void set_word(uint32_t address, uint32_t value) {
    memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4);
}

class Unstick : public Port {
  protected:
    void SetUp() override {
        Port::SetUp();
        testing::internal::CaptureStdout();
        memcard_init_slots(h.dir().c_str(), nullptr);
        testing::internal::GetCapturedStdout();
        set_word(0x800A6C10u, 0); // A: waiting
        set_word(0x800B4E30u, 1); // B: a pulse helps
        set_word(0x800B4E38u, 0); // C: not done
    }
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }

    std::vector<int> kinds_since(uint32_t count_before) {
        uint32_t idx = 0, count = 0;
        const CardHandoffRecord* log = sio_get_card_handoff(&idx, &count);
        std::vector<int> kinds;
        for (uint32_t i = count_before; i < count; i++)
            kinds.push_back(log[(idx + 256 - (count - i)) % 256].kind);
        return kinds;
    }
    size_t count_kind(const std::vector<int>& kinds, int kind) {
        return size_t(std::count(kinds.begin(), kinds.end(), kind));
    }
};

TEST_F(Unstick, PulsesAndHoldAfterACompletedRead) {
    uint32_t count_before = 0;
    sio_get_card_handoff(nullptr, &count_before);
    Bytes read = {0x81, 'R', 0, 0, 0, 0};
    read.resize(140, 0);
    packet(read);
    i_stat &= ~0x80u;
    const std::vector<int> kinds = kinds_since(count_before);
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    EXPECT_EQ(count_kind(kinds, 4), 2u) << "tx entries for 0x81 and 0x52";
    EXPECT_GE(count_kind(kinds, 5), 1u) << "card_ack entries";

    const size_t raised = h.raises(7).size();
    for (int i = 0; i < 140; i++) {
        sio_quv_card_unstick_pump();
        sio_read(kStat); // the port is accessed too
        h.step(17640);
    }
    // The first pulse comes with the transaction's close.
    const size_t pulses = count_kind(kinds, 6) + h.raises(7).size() - raised;
    EXPECT_EQ(pulses, switch_on() ? 128u : 0u);
    if (switch_on()) {
        const auto r = h.raises(7);
        EXPECT_EQ(r.back().cycle - r[r.size() - 2].cycle, 17640u);
    }

    int held = 0;
    for (int i = 0; i < 33; i++)
        held += sio_card_should_hold_imask_bit7();
    EXPECT_EQ(held, switch_on() ? 32 : 0);
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
}

TEST_F(Unstick, AbandonedReadArmsAndMovesTheHorizon) {
    uint32_t count_before = 0;
    sio_get_card_handoff(nullptr, &count_before);
    h.step(3000000); // past any earlier horizon
    const size_t raised = h.raises(7).size();
    sio_write(kCtrl, kSelect); // no acknowledge interrupts: only a pulse raises one
    bool acked = false;
    for (uint8_t b : Bytes{0x81, 0x52, 0x00})
        exchange(b, &acked);
    sio_write(kCtrl, 0);
    const std::vector<int> kinds = kinds_since(count_before);
    EXPECT_EQ(count_kind(kinds, 1), 1u) << "probe_abort";
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
    h.step(1128960);
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
    EXPECT_EQ(count_kind(kinds, 9), switch_on() ? 1u : 0u) << "nest_irq_pulse";
    EXPECT_GE(h.raises(7).size() - raised, switch_on() ? 1u : 0u);
    if (!switch_on()) {
        EXPECT_EQ(h.raises(7).size(), raised);
    }
}

} // namespace
