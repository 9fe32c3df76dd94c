// Full-width Shift-JIS encoding of translations, and the byte classes that
// decide what in guest RAM looks like Shift-JIS text. Pure computation over
// byte strings; the only state is the byte-order flag of sj_transcode.
#pragma once

#include <stdint.h>

#include <string_view>
#include <vector>

// Shift-JIS byte classes.
inline bool sj_is_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool sj_is_trail(uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
inline bool sj_is_halfwidth_kana(uint8_t b) {
    return b >= 0xA1 && b <= 0xDF;
}
inline bool sj_is_printable_ascii(uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}

// The full-width Shift-JIS code of an ASCII character; 0x8140 (full-width
// space) for everything the game cannot show.
uint16_t fw_sjis_for_ascii(uint32_t code);

// Dispatch encoder: each character as two bytes, high byte first (low first
// when PSX_XLATE_LE starts with '1'); line feed, form feed and carriage
// return stay single bytes for the caller's control pass. Appends to `out`.
void sj_transcode(std::string_view text, std::vector<uint8_t>* out);

// Message encoder: each character as a 16-bit little-endian code, the three
// controls as the game's message control pairs. Appends to `out`.
void sj_encode_message(std::string_view text, std::vector<uint8_t>* out);

// Label encoder: little-endian codes while they fit in `budget` bytes (an
// even byte budget); the characters after the first that does not fit are
// dropped. Appends to `out`.
void sj_encode_label(std::string_view text, uint32_t budget, std::vector<uint8_t>* out);

// Whether a run of bytes is clean text: Shift-JIS pairs, and single bytes of
// 0x20 or above, line feeds and 0x10 control bytes. An empty run is clean.
bool sj_clean_text(const uint8_t* bytes, uint32_t length);
