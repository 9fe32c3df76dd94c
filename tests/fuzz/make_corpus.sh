#!/usr/bin/env bash
# Re-makes the committed seed corpus of every fuzz harness, tests/fuzz/corpus,
# from what the tree already generates: disc images of the disc generator,
# CHD images of them (chdman, uncompressed and with each CD codec), guest
# EXEs, the TOML fixtures of the configuration tests, and the sections, slot
# files and streams the runtime itself writes (fuzz_seed_writer).
#   tests/fuzz/make_corpus.sh [BUILD_DIR]     (default: build)
# BUILD_DIR is a normal build with the tests. Minimised findings live in
# corpus/<harness>/findings/ and are kept.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
corpus=tests/fuzz/corpus
cmake --build "$build" --target discgen_cli fuzz_seed_writer
# Three small guest programs as PS-X EXE seeds.
ninja -C "$build" guest/sum_array.exe guest/crc32.exe guest/quicksort.exe >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnis-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Generated seeds are replaced; findings/ folders stay.
find "$corpus" -mindepth 2 -maxdepth 2 -type f -delete 2>/dev/null || true

# Disc images: a small two-track set and a cooked ISO of the same files.
# The smallest data track that holds the generator's files is a little over
# 64 KiB: seeds take its first 27 sectors (the file system's descriptors and
# directories, and most file data). The CHDs hold its first 20 sectors, one
# frame per hunk, so that even the uncompressed one stays small.
mkdir -p "$work/disc" "$work/iso" "$work/mode1" "$work/chd"
"$build/tests/support/discgen/discgen" "$work/disc" --data 28 --audio 2 >/dev/null
"$build/tests/support/discgen/discgen" "$work/iso" --data 28 --iso GAME.iso >/dev/null
"$build/tests/support/discgen/discgen" "$work/mode1" --data 28 --audio 2 --mode1 >/dev/null
head -c $((20 * 2352)) "$work/disc/GAME (Track 1).bin" > "$work/chd/GAME.bin"
printf 'FILE "GAME.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > "$work/chd/GAME.cue"
# Older chdman builds lack cdzs: such a codec is left out with a note.
for codec in none cdlz cdzl cdfl cdzs; do
  chdman createcd -i "$work/chd/GAME.cue" -o "$work/$codec.chd" -c "$codec" -hs 2448 >/dev/null 2>&1 ||
    { echo "make_corpus: this chdman cannot write $codec"; rm -f "$work/$codec.chd"; }
done

printf 'CANARY: a planted heap overflow\n' > "$work/canary"
python3 tests/fuzz/seeds.py "$work" "$corpus" "$build"

zero_bios="$work/zero_bios.bin"
truncate -s 524288 "$zero_bios"
"$build/tests/fuzz/fuzz_seed_writer" "$corpus" "$zero_bios"

find "$corpus" -type f -size +64k -print -delete | sed 's/^/make_corpus: too large, dropped: /'
du -sh "$corpus"
