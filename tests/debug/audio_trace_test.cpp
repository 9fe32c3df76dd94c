// The audio trace: tap rings with their statistics, WAV dumps (contents,
// header, the selection rules and failed writes) and the event ring.
#include "debug/audio_trace.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wipes and recreates a folder under the test temporary root, so leftovers from an earlier run
// cannot satisfy the file-count and existence checks made on it.
fs::path scratch_dir(const std::string& name) {
    fs::path dir = fs::path(TARNIS_TEST_TMP) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, which the
// size assertions then catch.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to uint32_t before the shift, so a byte of 0x80 or more does not
    // shift into the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

int16_t le16s(const std::vector<uint8_t>& b, size_t at) {
    // The bytes are assembled as an int and then narrowed, so 0xFF 0xFF reads back as -1 rather
    // than 65535.
    return int16_t(b[at] | b[at + 1] << 8);
}

// Frame f of the generated signal: a sine on the left, f's low bits on the
// right, so every frame says which one it is.
void sine_frame(uint64_t f, int16_t* out) {
    // An amplitude of 12000 stays well inside the int16 range, and 0.05 radians per frame makes
    // neighbouring frames differ.
    out[0] = int16_t(12000 * sin(double(f) * 0.05));
    // Masking to 15 bits keeps the value non-negative; it wraps to 0 after every 32768 frames.
    out[1] = int16_t(f & 0x7FFF);
}

// Feeds the tap in blocks of at most 8192 frames, numbering frames across blocks so the result
// matches one long push. For example, 20000 frames go in as 8192, 8192 and 3616.
void push_sine(int tap, uint64_t frames) {
    std::vector<int16_t> block(2 * 8192);
    for (uint64_t f = 0; f < frames;) {
        int n = int(std::min<uint64_t>(8192, frames - f));
        for (int i = 0; i < n; i++)
            sine_frame(f + i, &block[2 * i]);
        audio_trace_pcm(tap, block.data(), n);
        f += n;
    }
}

// Checks that a dump holds exactly frames [first, first + count) of the sine.
void expect_sine_dump(const fs::path& path, uint64_t first, uint64_t count) {
    std::vector<uint8_t> wav = read_file(path);
    // The dump is a 44-byte header followed by 4 bytes per frame: two channels of 16-bit samples.
    ASSERT_EQ(wav.size(), 44 + count * 4);
    // Offset 40 is the data chunk's byte count in the canonical WAV header.
    ASSERT_EQ(le32(wav, 40), count * 4);
    // Only the first, middle and last frames are compared. With a count of 10 these are k = 0, 5
    // and 9.
    for (uint64_t k : {uint64_t(0), count / 2, count - 1}) {
        int16_t want[2];
        sine_frame(first + k, want);
        EXPECT_EQ(le16s(wav, 44 + 4 * k), want[0]) << "frame " << first + k;
        EXPECT_EQ(le16s(wav, 46 + 4 * k), want[1]) << "frame " << first + k;
    }
}

} // namespace

TEST(AudioTrace, DumpsKeepTheNewestFramesAndFollowStartAndCount) {
    audio_trace_init();
    // Pushes 5000000 frames, more than the ring keeps, so the oldest 5000000 - 4194304 = 805696
    // frames are gone and frame 805696 is the oldest one left.
    push_sine(AUDIO_TAP_SPU_OUT, 5000000);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 5000000u);
    fs::path dir = scratch_dir("audio_dump");
    const std::string path = (dir / "tap0.wav").string();

    // The arguments after the path are start and count. A start of -1 with a count of 0 dumps
    // every frame the ring still holds.
    EXPECT_EQ(audio_trace_dump_wav(0, path.c_str(), -1, 0), 4194304);
    expect_sine_dump(path, 805696, 4194304);
    EXPECT_EQ(audio_trace_dump_wav(0, path.c_str(), 0, 0), 4194304) << "a start before the oldest frame";
    expect_sine_dump(path, 805696, 4194304);
    // A start inside the ring dumps from there to the newest frame, 4999999, which makes 10
    // frames.
    EXPECT_EQ(audio_trace_dump_wav(0, path.c_str(), 4999990, 0), 10);
    expect_sine_dump(path, 4999990, 10);
    EXPECT_EQ(audio_trace_dump_wav(0, path.c_str(), -1, 1000), 1000) << "count with no start takes the oldest";
    expect_sine_dump(path, 805696, 1000);
    // A start equal to the total is past the newest frame, so nothing is dumped.
    EXPECT_EQ(audio_trace_dump_wav(0, path.c_str(), 5000000, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(1, path.c_str(), -1, 0), -1) << "an empty tap";
    EXPECT_EQ(audio_trace_dump_wav(4, path.c_str(), -1, 0), -1) << "a tap above 3";
    // An empty path and a null path are refused before anything is written.
    EXPECT_EQ(audio_trace_dump_wav(0, "", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(0, nullptr, -1, 0), -1);
    expect_sine_dump(path, 805696, 1000); // refused dumps leave the file alone
    fs::remove_all(dir);
}

// Python's wave module parses the dump independently, so header fields that the byte checks below
// do not cover must also agree with the format.
TEST(AudioTrace, SmallDumpHeaderAndSamplesReadBackWithPython) {
    audio_trace_init();
    int16_t frames[20];
    for (int i = 0; i < 10; i++) {
        // The left channel runs from -4000 to 5000 and the right from 0 to -693, so both signs and
        // both channels are checked.
        frames[2 * i] = int16_t(i * 1000 - 4000);
        frames[2 * i + 1] = int16_t(-i * 77);
    }
    // After init only this tap has frames, and the dump below reads tap 1, so that is the index of
    // this tap.
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, 10);
    fs::path dir = scratch_dir("audio_small");
    fs::path path = dir / "ten.wav";
    ASSERT_EQ(audio_trace_dump_wav(1, path.c_str(), -1, 0), 10);

    std::vector<uint8_t> wav = read_file(path);
    // 84 = 44 header bytes + 10 frames × 4 bytes.
    ASSERT_EQ(wav.size(), 84u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 84 - 8 = 76.
    EXPECT_EQ(le32(wav, 4), 76u);
    EXPECT_EQ(le32(wav, 24), 44100u);
    // The byte rate is 44100 frames × 2 channels × 2 bytes = 176400.
    EXPECT_EQ(le32(wav, 28), 176400u);
    EXPECT_EQ(le32(wav, 40), 40u);

    fs::path out = dir / "samples.txt";
    // The script asserts 2 channels, 2-byte samples and 44100 Hz, then prints every sample in file
    // order. A failed assertion gives a non-zero exit status.
    std::string cmd = "python3 -c \"import wave,struct,sys; w=wave.open(sys.argv[1]); "
                      "assert (w.getnchannels(),w.getsampwidth(),w.getframerate())==(2,2,44100); "
                      "n=w.getnframes(); print(' '.join(map(str,struct.unpack('<%dh'%(2*n),w.readframes(n)))))\" " +
                      path.string() + " > " + out.string();
    // The test needs python3 on the PATH.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    for (int i = 0; i < 20; i++) {
        int v = 0;
        ASSERT_TRUE(in >> v) << "python read fewer samples";
        EXPECT_EQ(v, frames[i]) << "sample " << i;
    }
    fs::remove_all(dir);
}

TEST(AudioTrace, FailedDumpLeavesNoFileAndKeepsAnEarlierOne) {
    audio_trace_init();
    push_sine(AUDIO_TAP_SPU_OUT, 20000);
    fs::path dir = scratch_dir("audio_fail");

    fs::path missing = dir / "no-such-dir" / "x.wav";
    // The parent folder does not exist. The dump fails without creating it, as the next line
    // checks.
    EXPECT_EQ(audio_trace_dump_wav(0, missing.c_str(), -1, 0), -1);
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // Writes to /dev/full fail with no space left. The next line checks that the path is still the
    // character device afterwards, so a failed dump does not leave a regular file in its place.
    EXPECT_EQ(audio_trace_dump_wav(0, "/dev/full", -1, 0), -1);
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the dump replaced the device";

    // A write that fails part-way (file-size limit) must not touch the
    // earlier file of that name, nor leave a partial file beside it.
    fs::path keep = dir / "keep.wav";
    { std::ofstream(keep, std::ios::binary) << "earlier contents"; }
    int result = 0;
    // 20000 frames need 44 + 80000 bytes, far past the 4096-byte limit, so the write fails
    // part-way through.
    ASSERT_TRUE(
        test_support::with_file_size_limit(4096, [&] { result = audio_trace_dump_wav(0, keep.c_str(), -1, 0); }));
    EXPECT_EQ(result, -1);
    std::vector<uint8_t> kept = read_file(keep);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier contents");
    // Only keep.wav is left; the missing folder was never made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
    fs::remove_all(dir);
}

TEST(AudioTrace, DumpWhileTheAudioThreadWritesStaysContiguous) {
    audio_trace_init();
    // Filling the ring exactly means every frame the writer adds from now on overwrites the oldest
    // one while the dump is reading.
    push_sine(AUDIO_TAP_HOST, AUDIO_TRACE_TAP_FRAMES); // a full ring: the oldest frames are next to go
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int16_t block[2 * 64];
        // The writer continues the numbering where push_sine stopped, so the right channel keeps
        // counting without a break.
        uint64_t f = AUDIO_TRACE_TAP_FRAMES;
        while (!stop.load()) {
            for (int i = 0; i < 64; i++)
                sine_frame(f + i, &block[2 * i]);
            audio_trace_pcm(AUDIO_TAP_HOST, block, 64);
            f += 64;
            // The pause keeps the writer running for the whole dump without starving the dumping
            // thread.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    fs::path dir = scratch_dir("audio_race");
    fs::path path = dir / "host.wav";
    // The dump runs while the writer is still pushing frames, so its view of the ring can move
    // under it.
    int n = audio_trace_dump_wav(AUDIO_TAP_HOST, path.c_str(), -1, 0);
    stop = true;
    writer.join();
    ASSERT_GT(n, 0);
    std::vector<uint8_t> wav = read_file(path);
    ASSERT_EQ(wav.size(), 44 + size_t(n) * 4);
    EXPECT_EQ(le32(wav, 40), uint32_t(n) * 4);
    // Every frame carries its number's low bits on the right channel.
    int16_t prev = le16s(wav, 46);
    for (int k = 1; k < n; k++) {
        int16_t cur = le16s(wav, 46 + 4 * size_t(k));
        // Each right-channel value must be the previous one plus 1, modulo 0x8000; for example,
        // 0x7FFF must be followed by 0. A skipped frame, or one overwritten mid-copy, breaks the
        // chain.
        ASSERT_EQ(cur, int16_t((prev + 1) & 0x7FFF)) << "gap or torn frame at " << k;
        prev = cur;
    }
    fs::remove_all(dir);
}

TEST(AudioTrace, TapStatisticsCountSilenceLoudnessAndPeak) {
    audio_trace_init();
    // The five frames are (0,0), (-32768,0), (256,-256), (0,257) and (100,-3).
    const int16_t frames[] = {0, 0, -32768, 0, 256, -256, 0, 257, 100, -3};
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frames, 5);
    // A null buffer, a zero frame count and tap 7 add nothing: the frame count below stays 5.
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, nullptr, 5);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frames, 0);
    audio_trace_pcm(7, frames, 5);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[0], 5u);
    // The counts are per frame. Only the first frame has both samples at zero, so 4 of the 5
    // frames are non-zero.
    EXPECT_EQ(st.nonzero[0], 4u);
    // A frame is loud when a sample's magnitude is above 256. Frame (256,-256) stays quiet, while
    // (-32768,0) and (0,257) are loud.
    EXPECT_EQ(st.loud[0], 2u) << "-32768 and 257 are loud, 256 is not";
    // The peak is a magnitude, and 32768 does not fit in int16, so it is held in a wider type.
    EXPECT_EQ(st.peak[0], 32768);
    EXPECT_EQ(st.frames[1], 0u);
    // A null output pointer must be accepted without a crash.
    audio_trace_get_stats(nullptr);

    EXPECT_EQ(audio_trace_tap_rate(2), 44100);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 and an out-of-range tap 9 are ignored. The checks that follow show 48000 kept,
    // and tap 9 reading back the default 44100.
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(9, 22050);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    // Puts tap 2 back at the default rate instead of leaving 48000 set.
    audio_trace_set_tap_rate(2, 44100);
}

TEST(AudioTrace, EventsStampAndCountByKind) {
    audio_trace_init();
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    // With no RENDER event yet, both water marks read 0 rather than a starting sentinel.
    EXPECT_EQ(st.queue_lowater, 0u) << "no RENDER yet";
    EXPECT_EQ(st.queue_hiwater, 0u);

    const int16_t frame[2] = {1, 1};
    // One pushed frame and the frame number set on the next line are stamped on every event that
    // follows.
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frame, 1);
    audio_trace_note_frame(77);
    // The RENDER events carry queue levels of 9000, 3000 and 5000, giving a high of 9000, a low of
    // 3000 and a pump call count of 3.
    audio_trace_event(AUDIO_EV_RENDER, 735, 9000);
    audio_trace_event(AUDIO_EV_RENDER, 735, 3000);
    audio_trace_event(AUDIO_EV_RENDER, 735, 5000);
    audio_trace_event(AUDIO_EV_SKIP, 40000, 0);
    audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
    audio_trace_event(AUDIO_EV_MUTE, 1764, 0);
    audio_trace_event(AUDIO_EV_UNMUTE, 1764, 0);
    audio_trace_event(AUDIO_EV_REG, 0x1F801C00, 0x3FFF);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 3u);
    EXPECT_EQ(st.queue_hiwater, 9000u);
    EXPECT_EQ(st.queue_lowater, 3000u);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mute_events, 1u);
    EXPECT_EQ(st.unmute_events, 1u);
    // All 8 events count toward the total, whatever their kind.
    EXPECT_EQ(st.events_total, 8u);

    AudioTraceEvent ev[3];
    // Asking for 3 gives the newest three, oldest first. Sequence numbers start at 0, so they are
    // 5 (MUTE), 6 (UNMUTE) and 7 (REG).
    ASSERT_EQ(audio_trace_events_get(ev, 3), 3u);
    EXPECT_EQ(ev[0].seq, 5u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_MUTE);
    EXPECT_EQ(ev[2].seq, 7u);
    EXPECT_EQ(ev[2].kind, AUDIO_EV_REG);
    EXPECT_EQ(ev[2].a, 0x1F801C00u);
    EXPECT_EQ(ev[2].b, 0x3FFFu);
    EXPECT_EQ(ev[2].smp, 1u);
    EXPECT_EQ(ev[2].frame, 77u);
    // A zero count and a null buffer both return 0 events.
    EXPECT_EQ(audio_trace_events_get(ev, 0), 0u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 3), 0u);
}
