/* Text for the translation tests: functions that receive strings, text at
 * fixed addresses, and a glyph picture uploaded to VRAM and read back.
 *
 * print_text, print_pair and tick are the functions a generated library
 * enters with the dispatch hook. Each takes four arguments and main passes 0
 * for those it does not use, so that no pointer left in a1-a3 by earlier
 * code is taken for a string argument.
 *
 * Result words: 0 the tick after which the label at 0x80100880 had changed
 * (0xFFFFFFFF: never), 1 done. From 0x80100100 the log: each printed string
 * with its terminator (00, or FF FF). Fixed-address text: a label at
 * 0x80100800 (8 bytes), a label at 0x80100880 (4 bytes, stored after the
 * prints), a message at 0x80100900 (10 bytes, 2 after it), a separator at
 * 0x80100A00. Strings from 0x80100400. The 64x64 VRAM block at (0, 0),
 * read back, from 0x80110000. */
#include "gpu.h"
#include "guest.h"

#define LOG_BASE ((unsigned char*)0x80100100u)
#define STRINGS ((unsigned char*)0x80100400u)
#define LABEL_OK ((volatile unsigned char*)0x80100800u)
#define LABEL_NO ((volatile unsigned char*)0x80100880u)
#define MESSAGE ((volatile unsigned char*)0x80100900u)
#define SEPARATOR ((volatile unsigned char*)0x80100A00u)
#define PIXELS ((unsigned short*)0x80120000u)
#define READBACK ((volatile unsigned*)0x80110000u)

static unsigned char* log_at;
static volatile unsigned ticks;

/* Appends a string and its terminator to the log. */
static inline __attribute__((always_inline)) void append(const unsigned char* s) {
    unsigned char* out = log_at;
    unsigned char previous = 0;
    for (;;) {
        const unsigned char c = *s++;
        *out++ = c;
        if (c == 0 || (c == 0xFF && previous == 0xFF))
            break;
        previous = c;
    }
    log_at = out;
}

__attribute__((noinline, noipa)) void print_text(const unsigned char* s, int b, int c, int d) {
    (void)b;
    (void)c;
    (void)d;
    append(s);
}

__attribute__((noinline, noipa)) void print_pair(const unsigned char* a, const unsigned char* b, int c, int d) {
    (void)c;
    (void)d;
    append(a);
    append(b);
}

__attribute__((noinline, noipa)) void tick(int a, int b, int c, int d) {
    ticks += 1u + (unsigned)(a | b | c | d);
}

static void put(volatile unsigned char* at, const unsigned char* bytes, int n) {
    for (int i = 0; i < n; i++)
        at[i] = bytes[i];
}

/* The block's pixel at (x, y); the test's patch source is the 16x16 square
 * at (8, 8). */
static unsigned short pixel(int x, int y) {
    return (unsigned short)((x * 33 + y * 7 + 1) & 0x7FFF);
}

int main(void) {
    static const unsigned char label_ok[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6};
    static const unsigned char label_no[] = {0x82, 0xA8, 0x82, 0xAA};
    static const unsigned char message[] = {0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC, 0x77, 0x77};
    static const unsigned char separator[] = {0x40, 0x81};
    /* Each string after a 00 byte: あい, a string ending FF FF, untranslated
     * katakana, and ABCD. */
    static const unsigned char strings[] = {0x00, 0x82, 0xA0, 0x82, 0xA2, 0x00, 0x82, 0xA4, 0x82, 0xA6,
                                            0x82, 0xA8, 0xFF, 0xFF, 0x00, 0x83, 0x41, 0x83, 0x43, 0x83,
                                            0x45, 0x00, 'A',  'B',  'C',  'D',  0x00};
    GUEST_RESULT(0) = 0xFFFFFFFFu;
    GUEST_RESULT(1) = 0;
    log_at = LOG_BASE;
    put(LABEL_OK, label_ok, sizeof label_ok);
    put(MESSAGE, message, sizeof message);
    put(SEPARATOR, separator, sizeof separator);
    put(STRINGS, strings, sizeof strings);

    print_text(STRINGS + 1, 0, 0, 0);
    print_text(STRINGS + 6, 0, 0, 0);
    print_text(STRINGS + 15, 0, 0, 0);
    print_pair(STRINGS + 1, STRINGS + 22, 0, 0);

    put(LABEL_NO, label_no, sizeof label_no);
    for (int i = 0; i < 600; i++) {
        tick(0, 0, 0, 0);
        if (GUEST_RESULT(0) == 0xFFFFFFFFu && LABEL_NO[0] != 0x82)
            GUEST_RESULT(0) = (unsigned)i;
    }

    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            PIXELS[y * 64 + x] = pixel(x, y);
    gpu_gp1(0x00000000u);
    gpu_upload(0, 0, 64, 64, PIXELS);
    gpu_download(0, 0, 64, 64, READBACK);

    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    for (;;)
        ;
}
