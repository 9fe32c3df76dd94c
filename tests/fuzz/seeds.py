#!/usr/bin/env python3
"""Text and byte seeds of make_corpus.sh: seeds.py WORK CORPUS BUILD.

WORK holds the generated disc images and CHDs; the TOML fixtures come from
the configuration tests' sources; the rest is written here in the input
layouts the harnesses define (FuzzedDataProvider takes integers from the
input's end)."""
import glob
import io
import itertools
import os
import random
import re
import string
import struct
import sys

import zipfile
import zlib

work, corpus, build = sys.argv[1:4]
LIMIT = 64 * 1024


def put(harness, name, data):
    if isinstance(data, str):
        data = data.encode()
    if len(data) > LIMIT:
        return
    os.makedirs(os.path.join(corpus, harness), exist_ok=True)
    with open(os.path.join(corpus, harness, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fdp_string(text):
    """Bytes that FuzzedDataProvider::ConsumeRandomLengthString returns as text."""
    return text.replace(b"\\", b"\\\\") + b"\\n"


# ---- discs ----
cue = read(os.path.join(work, "disc", "GAME.cue"))
tracks = sorted(glob.glob(os.path.join(work, "disc", "*.bin")))
data_track = read(tracks[0])[:27 * 2352]
iso = read(os.path.join(work, "iso", "GAME.iso"))[:31 * 2048]
mode1 = sorted(glob.glob(os.path.join(work, "mode1", "*.bin")))
put("cue_sheet", "generated.cue", cue.replace(b"GAME (Track 1).bin", b"GAME.BIN"))
put("cue_sheet", "one_track.cue", 'FILE "GAME.BIN" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
put("cue_sheet", "two_files.cue",
    'REM a comment\nFILE "GAME.BIN" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
    'FILE "GAME (Track 2).bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n')
put("cue_sheet", "bad_index.cue", 'FILE "GAME.BIN" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:61:80\n')
put("cue_sheet", "wave.cue", 'FILE "GAME.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
put("disc_image", "raw.bin", b"\x00" + data_track)
put("disc_image", "cooked.iso", b"\x01" + iso)
if mode1:
    put("disc_image", "mode1.bin", b"\x00" + read(mode1[0])[:27 * 2352])
put("disc_image", "odd_size.bin", b"\x00" + data_track[:2352 * 3 + 17])
put("iso9660", "cooked.iso", iso)
put("disc_image", "audio_track.bin", b"\x00" + read(tracks[1]))
put("iso9660", "descriptor_only.iso", iso[:17 * 2048])

# SBI: magic, then MSF (BCD), type 1 and ten Q bytes per record.
def sbi_record(m, s, f):
    q = bytes([0x41, 0x01, 0x01, m, s, f, 0, m, s + 2 if s < 0x57 else s, f])
    return bytes([m, s, f, 1]) + q
put("sbi", "two_records.sbi", b"SBI\x00" + sbi_record(0x00, 0x02, 0x05) + sbi_record(0x03, 0x15, 0x40))
put("sbi", "bad_bcd.sbi", b"SBI\x00" + bytes([0x00, 0x0A, 0x00, 1]) + bytes(10))
put("sbi", "empty.sbi", b"SBI\x00")

for codec in ("none", "cdlz", "cdzl", "cdfl", "cdzs"):
    if os.path.exists(os.path.join(work, codec + ".chd")):
        put("chd", codec + ".chd", read(os.path.join(work, codec + ".chd")))

# disc_identity: the image, then (from the end) crc, with_cue, leadout,
# has_leadout, tracks, require_cue.
def identity(image, require_cue, tracks, has_leadout, leadout, with_cue, crc):
    tail = bytes([with_cue]) + struct.pack(">I", crc)
    tail = struct.pack(">I", leadout) + tail
    tail = bytes([has_leadout]) + tail
    tail = bytes([tracks]) + tail
    tail = bytes([require_cue]) + tail
    return image + tail[::-1]
put("disc_identity", "bin_plain", identity(data_track, 0, 0, 0, 0, 0, 0))
put("disc_identity", "cue_expect", identity(data_track, 1, 1, 1, 24 + 150, 1, 0x12345678))

# ---- configuration ----
exes = [os.path.join(build, "guest", n + ".exe") for n in ("sum_array", "crc32", "quicksort")]
for exe in exes[:3]:
    put("ps1_exe", os.path.basename(exe), read(exe))
if exes:
    put("ps1_exe", "header_only.exe", read(exes[0])[:2048])

fixtures = {}
for path in glob.glob("tests/config/**/*.cpp", recursive=True):
    text = open(path, encoding="utf-8", errors="replace").read()
    for i, block in enumerate(re.findall(r'R"\((.*?)\)"', text, re.S)):
        fixtures[f"{os.path.splitext(os.path.basename(path))[0]}_{i}"] = block
minimal = '[game]\nname = "Moonvale Tales"\nexe = "GAME.EXE"\n[recompiler]\nseeds = "seeds.txt"\n'
put("game_toml", "minimal.toml", minimal)
for name, block in fixtures.items():
    if "[program]" in block:
        put("bios_profile", name + ".toml", block)
    elif "[[option]]" in block:
        put("game_options", name, fdp_string(block.encode()) + b"format_version=1\nvolume=3\n")
    elif "[game]" in block or "[runtime" in block or "[widescreen" in block or "[recompiler" in block:
        text = block if "[game]" in block else minimal + block
        put("game_toml", name + ".toml", text)
# Tables the game.toml tests append to the minimal file, as C string literals.
for path in glob.glob("tests/config/game_config/*.cpp"):
    text = open(path, encoding="utf-8", errors="replace").read()
    for i, literal in enumerate(re.findall(r'kMinimal \+ "((?:[^"\\]|\\.)*)"', text)):
        body = literal.encode().decode("unicode_escape")
        put("game_toml", f"{os.path.splitext(os.path.basename(path))[0]}_tail{i}.toml", minimal + body)
for path in glob.glob("tests/config/data/*.toml"):
    put("settings_toml", os.path.basename(path), read(path))
put("settings_toml", "video.toml", "[video]\nrenderer = \"vulkan\"\nsupersampling = 4\nvsync = \"adaptive\"\n")
put("game_options", "one_option",
    fdp_string(b'[[option]]\nname = "volume"\naddr = "80010000"\nsize = 1\nmin = 0\nmax = 9\n')
    + b"format_version=1\nvolume=7\n")
put("game_options", "no_file", b"")

def upsert(text, value, key):
    return text.encode() + bytes([value, key])
put("controller_upsert", "existing_key", upsert(minimal + "[controller]\nmultitap_analog = false\n", 1, 0))
put("controller_upsert", "no_table", upsert(minimal, 0, 1))
put("controller_upsert", "quoted_header", upsert(minimal + '["controller"]\nanalog = true\n', 0, 2))

# ---- mod packages ----
# The package fixtures of the mod tests; the harness's folder holds the same
# payload data/p.bin ("abc") they name. state.toml texts of the tests seed
# the state harness.
mod_manifests = []
for path in sorted(glob.glob("tests/mods/*.h") + glob.glob("tests/mods/*.cpp")):
    text = open(path, encoding="utf-8", errors="replace").read()
    for i, block in enumerate(re.findall(r'R"\((.*?)\)"', text, re.S)):
        name = f"{os.path.splitext(os.path.basename(path))[0]}_{i}.toml"
        if "[[package]]" in block or "package_id" in block:
            put("mod_state", name, block)
        elif "format_version" in block:
            put("mod_manifest", name, block)
            mod_manifests.append(block)
put("mod_manifest", "minimal.toml",
    'format_version = 1\nid = "a"\nversion = "0.0.1"\nname = "A"\n[[target]]\ngame_id = "*"\n')
put("mod_manifest", "bad_guard.toml",
    'format_version = 5\nid = "a"\nversion = "1.0.0"\nname = "A"\n[[target]]\ngame_id = "*"\n'
    '[[feature]]\nid = "f"\nname = "F"\n[[patch]]\nfeature = "f"\ntarget = "disc_raw"\noffset = 2350\n'
    'expected = "000000"\nreplace = "111111"\n')

# ---- translation tables ----
# Each kind of item; sources the harness has in RAM (あい at 0x80100001,
# zeros elsewhere), so that loads lead to replacements and patches.
put("xlate_table", "entries.toml",
    '[[entry]]\nsrc_hex = "82A082A2"\nen = "Hi!"\nfr = "Salut"\n'
    '[[entry]]\nsrc_hex = "82A482A682A8"\nen = "A\\nB"\nterm = "ffff"\n'
    '[[entry]]\nsrc_hex = "41424344"\nen = "ok"\nterm = "none"\n')
put("xlate_table", "fixed_addresses.toml",
    '[[glyph_label]]\naddr = 0x80100800\nsrc_hex = "00000000"\nen = "OK"\nwidth = 8\n'
    '[[entry]]\nsrc_hex = "00000000000000000000"\nen = "Goodbye"\nram_addr = 0x80100900\n'
    '[[msg_sep]]\naddr = 0x80100A00\n')
# A label whose text holds what a tool's terminal must not get raw.
put("xlate_table", "label_controls.toml",
    '[[glyph_label]]\naddr = 0x80100800\nsrc_hex = "00000000"\n'
    'en = "a\\u009B[2Jb\\u202Ec\\u007Fd\\u2028e\\u200Bf\\uFEFF"\nwidth = 8\n')
put("xlate_table", "vram_patch.toml",
    '[[vram_patch]]\nx = 8\ny = 8\nw = 2\nh = 2\nsrc_hex = "0000000000000000"\n'
    'en_hex = "1F001F001F001F00"\n')
put("xlate_table", "not_toml.toml", '[[entry]\nsrc_hex = ')

# ---- nesting, dotted keys and costly text ----
# Every harness that reads TOML gets the deepest nesting the text check
# passes (the recursion at its deepest: 127 arrays under a key, a key of 128
# parts), inline tables one level past it and the 10,000 levels that
# overflowed the stack. Then the shapes that cost the most for their size:
# values on one line, values on a line below a run of comment lines, empty
# inline tables (as many as fit the fuzzer's 64 KiB), headers re-opening the
# tables long headers made, and keys given to one table in no order, so that
# a mutation that costs more than its size shows as a timeout.
def reopened_headers(groups):
    text = ""
    for g in range(groups):
        text += "[g%d" % g + "".join("." + " " * 185 + "p%d" % part for part in range(1, 22)) + "]\n"
        reopened = "g%d" % g
        for part in range(21):
            text += "[" + reopened + "]\n"
            reopened += ".p%d" % (part + 1)
    return text


def keys_in_no_order(count):
    state, alphabet, text = 0x2545F4914F6CDD1D, string.ascii_letters + string.digits + "_-", "[x]\n"
    for _ in range(count):
        key = ""
        for _ in range(16):
            state ^= (state << 13) & 0xFFFFFFFFFFFFFFFF
            state ^= state >> 7
            state ^= (state << 17) & 0xFFFFFFFFFFFFFFFF
            key += alphabet[state % 64]
        text += key + " = 1\n"
    return text


# The guarded parse on its own: every kind of value, and the forms whose
# values are rebuilt from the text (line breaks as written, leap seconds,
# a NaN's sign).
put("toml_text", "values.toml",
    'i = [0, +17, -17, 1_000, 0xDEAD_beef, 0o755, 0b1101, 9223372036854775807]\n'
    'f = [1.5, -0.01, 5e+22, -2E-2, inf, -inf, nan, -nan, -0.0]\nb = [true, false]\n'
    's = ["tab\\tnew\\n\\u00E9\\U0001F600", \'C:\\\\x\', """\nml \\\n  basic""", \'\'\'\nml literal\'\'\']\n'
    'd = [1979-05-27T07:32:00Z, 1979-05-27T00:32:00.999999-07:00, 1979-05-27 07:32:00, 1979-05-27, 07:32:00]\n'
    '[t."quoted".\'literal\']\nk.l = { m = [], n = {} }\n[[a]]\n[[a.b]]\nc = 1\n')
put("toml_text", "line_breaks_as_written.toml",
    'a = """a\r\nb"""\r\nb = """\r\n\\u00E9\\t\\"x\\\\ \\\r\n   \r\n  c\r\n"""\r\nc = \'\'\'\r\nfirst\r\n\'\'\'\r\n')
put("toml_text", "leap_seconds.toml",
    'a = 2016-12-31T23:59:60Z\nb = 23:59:60.5\nc = [1990-12-31 23:59:60, "23:59:60"] # 23:59:60\n')
put("toml_text", "syntax_error.toml", 'a = "\xc3\xa9" b\n')
# Values on line 1 after a byte order mark, numbers and times the parser is
# handed in a shorter form, and a line of 55 KB whose values are placed and
# checked by the harness.
put("toml_text", "byte_order_mark.toml",
    '\ufeffa = [-nan, \'literal\', """x\r\ny""", 23:59:60, "caf\u00e9"] # \u2028\n')
put("toml_text", "long_numbers.toml",
    "a = 0x" + "0" * 130 + "1\nb = 1" + "_0" * 80 + ".5\nc = [1e400, -1E+400, 1e-400, 0." + "0" * 140 + "1]\n"
    "d = 07:32:00." + "9" * 70 + "\ne = 1979-05-27T07:32:00." + "2" * 80 + "+05:45\n")
put("toml_text", "long_line_of_values.toml", "a = [" + "\"\u00e9\u2014\", " * 6100 + "]\n")
# The parser is handed a text a piece at a time: tables across headers
# (implicit tables defined later, dotted keys through them, arrays of
# tables in arrays of tables, runs of one [[name]]), and a top-level array
# long enough to go in runs of elements, then more blocks after it.
put("toml_text", "headers_across_blocks.toml",
    "[a]\ny.z = 3\n[a.b.c]\nx = 1\n[a.b.e]\nw = 4\n[[f]]\ng = 1\n[[f]]\ng = 2\n[f.h]\ni = 3\n"
    "[[f.j]]\nk = 4\n[[f.j]]\nk = 5\n[[f]]\n[[f.j]]\nk = 6\n[f.j.l]\nm = 7\n[ \"q\" . 'r' ]\ns.t = 8\n")
put("toml_text", "table_defined_after_its_sub_table.toml", "[a.b.c]\nx = 1\n[a]\nb.d = 2\n[a.b.e]\nw = 4\n")
put("toml_text", "array_in_runs.toml",
    "a = [\n" + "  { x = 1, y = \"\u00e9\", z = [2, 1979-05-27] }, # c\n" * 900 + "]\nb.c = 1\n"
    + "[[d]]\ne = 1\n[d.f]\ng = 2\n" * 200)

# Long top-level arrays whose keys come out of the order the parser hands a
# table's members over in: two and three of them in every order, at the top,
# under a header, in an element of an array of tables and under dotted
# keys. Small, the harnesses cut them with pieces of a few bytes; two at
# the real run size (16 KiB) as well.
def arrays_text(names, elements, place):
    head = {"top": "", "table": "[t]\n", "element": "[[x]]\nfirst = 1\n[[x]]\n", "dotted": ""}[place]
    prefix = "x." if place == "dotted" else ""
    return head + "".join("%s%s = [%s]\n" % (prefix, name, "".join("%d," % i for i in range(elements)))
                          for name in names)


for names in itertools.chain(itertools.permutations("ab"), itertools.permutations("abc")):
    for place in ("top", "table", "element", "dotted"):
        put("toml_text", "arrays_%s_%s.toml" % ("".join(names), place), arrays_text(names, 12, place))
put("toml_text", "arrays_ba_in_runs.toml", arrays_text("ba", 3700, "top"))
put("toml_text", "arrays_cab_in_runs.toml", arrays_text("cab", 3700, "table"))

# Draws of the texts the parse in pieces is compared on with toml++'s
# reading of the whole text.
draws = random.Random(20261215)
for n in range(12):
    put("toml_against_whole", "draw_%02d.bin" % n, bytes(draws.randrange(256) for _ in range(64 + 96 * n)))

deep_texts = {
    "deep_nesting_127.toml": "a = " + "[" * 127 + "]" * 127 + "\n",
    "deep_nesting_64_inline.toml": "a = " + "{ b = " * 64 + "1" + " }" * 64 + "\n",
    "deep_nesting_10000.toml": "a = " + "[" * 10000 + "]" * 10000 + "\n",
    "deep_dotted_65.toml": ".".join(["k"] * 65) + " = 1\n",
    "deep_dotted_128.toml": ".".join(["k"] * 128) + " = 1\n",
    "costly_values_on_one_line.toml": "a = [" + "1," * 20000 + "]\n",
    "costly_values_below_comments.toml": "a = [\n" + "#\n" * 15000 + "1," * 15000 + "]\n",
    "costly_empty_inline_tables.toml": "a = [\n" + "{},\n" * 15000 + "]\n",
    "costly_reopened_headers.toml": reopened_headers(12),
    "costly_keys_in_no_order.toml": keys_in_no_order(2700),
}
for name, text in deep_texts.items():
    for harness in ("settings_toml", "bios_profile", "mod_manifest", "mod_state", "xlate_table", "toml_text"):
        put(harness, name, text)
    put("game_toml", name, minimal + text)
    put("game_options", name, fdp_string(text.encode()))
    put("controller_upsert", name, upsert(minimal + text, 0, 0))

# Archives of the fixture packages, as a user's zip tool writes them.
def zip_of(files, method):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in files:
            z.writestr(name, data)
    return buffer.getvalue()
for i, block in enumerate(mod_manifests):
    files = [("manifest.toml", block), ("data/p.bin", "abc"), ("docs/", "")]
    put("mod_zip", f"package_{i}_deflated.zip", zip_of(files, zipfile.ZIP_DEFLATED))
    put("mod_zip", f"package_{i}_stored.zip", zip_of(files, zipfile.ZIP_STORED))
put("mod_zip", "unsafe_name.zip", zip_of([("manifest.toml", mod_manifests[0]), ("../x", "x")], zipfile.ZIP_STORED))
put("mod_zip", "empty.zip", zip_of([], zipfile.ZIP_STORED))
# Names that collide, nest too deep or need a folder where a file stands.
base = [("manifest.toml", mod_manifests[0]), ("data/p.bin", "abc")]
put("mod_zip", "duplicate_name.zip", zip_of(base + [("Data/P.BIN", "xyz")], zipfile.ZIP_STORED))
put("mod_zip", "second_manifest.zip", zip_of(base + [("MANIFEST.TOML", "format_version = 1\n")], zipfile.ZIP_STORED))
put("mod_zip", "deep_path.zip", zip_of(base + [("a/" * 33 + "x", "x")], zipfile.ZIP_STORED))
put("mod_zip", "file_where_folder.zip", zip_of(base + [("docs", "x"), ("docs/x", "x")], zipfile.ZIP_STORED))

# Raw Deflate streams, then the expected size as three bytes that
# FuzzedDataProvider reads from the end.
def inflate_seed(data, level, expected=None):
    z = zlib.compressobj(level, zlib.DEFLATED, -15)
    stream = z.compress(data) + z.flush()
    n = len(data) if expected is None else expected
    return stream + bytes([n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF])
text = b"".join(block.encode() for block in mod_manifests)[:20000]
for level in (0, 1, 6, 9):
    put("mod_inflate", f"text_level{level}", inflate_seed(text, level))
put("mod_inflate", "runs", inflate_seed(bytes(5000) + b"ab" * 3000, 9))
put("mod_inflate", "one_short", inflate_seed(text[:1000], 6, 999))
put("mod_state", "empty.toml", "format_version = 2\n")
put("mod_state", "format1.toml", 'format_version = 1\n[[package]]\nid = "a"\nenabled = true\n'
    '[package.values]\nx = 1\ny = true\n')

# ---- the rest ----
for i, line in enumerate([
        '{"cmd":"ping","id":1}',
        '{"cmd":"read_ram","id":2,"addr":"80010000","len":64}',
        '{"cmd":"write_ram","id":3,"addr":"0x80010000","hex":"00112233"}',
        '{"cmd":"mem_words","id":4,"addr":"80000000","count":8}',
        'get_registers',
        '{"cmd":"thread_ctx_ring","id":5}',
        '{"cmd":"evcb_snapshot","id":6}',
        '{"cmd":"game_options","id":7}',
        '{"cmd":"xlate","sub":"stats"}',
        '{"cmd":"sreg_trace_find","id":8,"reg":"s0","value":"0x1F"}',
        '{"cmd":"restore_trace_window","id":9,"start":0,"count":4}',
        '{"cmd":"nope"}',
        '{"cmd":"read_ram",',
        '{"cmd":"sio_trace_window","id":10,"seq":5,"before":8,"after":0}',
        '{"cmd":"sio_irq_window","byte_seq":4,"before":10,"src":2}',
        '{"cmd":"dma_cdrom_history","newest":1,"count":4,"frame_lo":-1}',
        '{"cmd":"cdrom_sector_history","lba":"1A","count":2}',
        '{"cmd":"cd_read_log","tail":3,"lba_lo":-1,"max_entries":0}',
        '{"cmd":"spu_ram","addr":524272,"len":64}',
        '{"cmd":"wtrace_arm","lo":"80010000","hi":"80010010"}',
        '{"cmd":"pc_probe_arm","vorn_intro":3,"pcs":"0x1000, 0x2000\\t0x3000","n":500}',
        '{"cmd":"cyc_watch","pc":"80010000","end":"80010100","n":2000}',
        '{"cmd":"fntrace_dump","seq_lo":"0x2","seq_hi":5,"target_lo":"80000000"}',
        '{"cmd":"callret_watch","lo":"80010000"}',
        '{"cmd":"xprobe_watch","targets":"0x80012340;0x80012350 x"}',
        '{"cmd":"dirty_insn_dump_file","path":"../escape.json"}',
]):
    put("debug_request", f"line{i:02d}", line + "\n")

for name, text in [("two", " 0x10 , 0x20 ; 0x30,0x40"), ("masked", "0x80001000,0xA0002000"),
                   ("open_tail", "1,2;"), ("too_many", "1,2;3,4;5,6;7,8;9,10")]:
    put("trace_ranges", name, text)

put("memcard_file", "formatted", b"\x01\x00")
put("memcard_file", "one_save", b"\x01\x01" + bytes([0x51, 0, 0, 0]) + struct.pack("<I", 8192) + b"\xff\xff"
    + b"BASLUS-99901MOON" + bytes(128 - 26 - 1) + b"\x00")
put("memcard_file", "short_file", b"\x00\x00" + b"MC" + bytes(126))
put("memcard_file", "empty_file", b"\x00\x00")
# Formatted cards one byte short and one byte long (bits 2-7 of byte 0: -1, +1).
put("memcard_file", "card_131071", b"\xff\x00")
put("memcard_file", "card_131073", b"\x07\x00")

for i, words in enumerate([
        ["--bios", "bios/SCPH", "5552", "(v1).BIN", "--headless"],
        ["--disc", "GAME.cue", "--renderer", "vulkan", "--debug-port", "4370"],
        ["--memcard-dir", "cards", "--window-title", "Moonvale", "--no-launcher"],
        ["--netplay", "--net-slot", "1", "--net-peer", "127.0.0.1:7000", "--net-delay", "2"],
        ["--debug-port", "70000", "extra", "positional"],
        ["--game", "game.toml", "--launcher"],
]):
    put("command_line", f"argv{i}", b"\x00".join(w.encode() for w in words))

put("system_cnf", "standard", "BOOT = cdrom:\\SLUS_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")
put("system_cnf", "slash", "BOOT=cdrom:/GAME/MAIN.EXE;1\n")
put("system_cnf", "none", "TCB = 4\n")

# rom_patch: flags (bit 0: fix a BPS patch's checksums), the source length in
# 16-byte units, the source, then the patch.
def rom_patch_seed(patch, flags=0, source=bytes(range(64))):
    return bytes([flags, len(source) // 16]) + source + patch


def bps_number(v):
    out = b""
    while True:
        x = v & 0x7F
        v >>= 7
        if v == 0:
            return out + bytes([0x80 | x])
        out += bytes([x])
        v -= 1


def bps(source, target, actions, metadata=b""):
    body = b"BPS1" + bps_number(len(source)) + bps_number(len(target)) + bps_number(len(metadata)) + metadata
    body += actions
    body += struct.pack("<II", zlib.crc32(source), zlib.crc32(target))
    return body + struct.pack("<I", zlib.crc32(body))


def write_rom_patch_seeds():
    source = bytes(range(64))
    put("rom_patch", "ips_record", rom_patch_seed(b"PATCH" + b"\x00\x00\x10" + b"\x00\x04" + b"moon" + b"EOF"))
    put("rom_patch", "ips_run_past_end", rom_patch_seed(b"PATCH" + b"\x00\x01\x00" + b"\x00\x00" + b"\x01\x00\xff"))
    put("rom_patch", "ips32_record", rom_patch_seed(b"IPS32" + b"\x00\x00\x00\x08" + b"\x00\x02" + b"hi" + b"EEOF"))
    target = source[:32] + b"tail" + source[40:56] + b"t" * 12
    actions = (bps_number((32 - 1) << 2) + bps_number(((4 - 1) << 2) | 1) + b"tail"
               + bps_number(((16 - 1) << 2) | 2) + bps_number(40 << 1)
               + bps_number(((1 - 1) << 2) | 1) + b"t" + bps_number(((11 - 1) << 2) | 3) + bps_number(52 << 1))
    put("rom_patch", "bps_all_actions", rom_patch_seed(bps(source, target, actions, b"meta"), flags=1))
    put("rom_patch", "bps_wrong_source", rom_patch_seed(bps(bytes(64), target, actions), flags=0))
    # Outputs at and past the appliers' cap of 64 MiB: a run ending at the
    # cap, a record near 4 GiB and a BPS target of 2 GiB.
    cap = 64 << 20
    put("rom_patch", "ips32_run_to_cap",
        rom_patch_seed(b"IPS32" + struct.pack(">I", cap - 0xFFFF) + b"\x00\x00" + b"\xff\xff\x5a" + b"EEOF"))
    put("rom_patch", "ips32_record_near_4gib",
        rom_patch_seed(b"IPS32" + b"\xff\xff\xff\xf0" + b"\x00\x01" + b"z" + b"EEOF"))
    huge = bytearray(b"BPS1" + bps_number(len(source)) + bps_number(2 << 30) + bps_number(0) + bps_number((64 - 1) << 2))
    huge += struct.pack("<II", zlib.crc32(source), 0)
    put("rom_patch", "bps_target_2gib", rom_patch_seed(bytes(huge) + struct.pack("<I", zlib.crc32(bytes(huge))), flags=1))


write_rom_patch_seeds()

# toolkit_progress: the toolkit's output as the setup host reads it.
put("toolkit_progress", "generate",
    '{"event":"phase","phase":"decode","pct":0.25}\n'
    '{"event":"log","message":"sources written"}\n'
    '{"event":"result","ok":true,"toolchain_bin":"/opt/tc/bin"}\n')
put("toolkit_progress", "error_escapes",
    '{"event":"error","message":"bad \\"disc\\" at \\\\n"}\r\n'
    '{"event": "log","message":"spaced"}\n'
    '{"event":"phase","message":"","pct":"0.25"}\n'
    '{"event":"phase","phase":"link","pct": 1e39}\n')
put("toolkit_progress", "traceback",
    "Traceback (most recent call last):\n  File \"tarnis_cli.py\", line 1\nValueError: x\n\nfatal: done\\")
put("toolkit_progress", "control_bytes",
    '{"event":"phase","phase":"de\tcode","pct":7.5}\n'
    '{"event":"log","message":"\x1b[2Jclear","pct":-3}\n'
    'Error:\x1b]0;title\x07 bad disc\n')
put("toolkit_progress", "c1_bidi_and_bad_utf8",
    b'{"event":"log","message":"\xc2\x9b2Jcsi \xe2\x80\xaertl","pct":-3}\n'
    b'Error: \xc2\x9b2J \xe2\x81\xa6iso\xe2\x81\xa9 \xff\xfe bad \xe2\x82\n'
    b'\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 ok\n')

# launcher_network_settings: the netplay views' "saves/netplay/network settings".
put("launcher_network_settings", "written",
    "lobby_url=wss://lobby.example:8765\npreferred_ip=192.168.1.4\npreferred_port=7777\n")
put("launcher_network_settings", "crlf_and_strays",
    "junk\r\nlobby_url=\r\nother=1\npreferred_port=77777777777777777777\npreferred_ip=a=b")

# ---- launcher binding files ----
# launcher_input_ini: a pad name, then input.ini; launcher_config_ini: a
# section, a key and a value, then config.ini; launcher_console_binds: the
# console (0 N64, 1 NES, 2 Genesis, 3 Game Boy, 4 the generic file), then
# its file.
def write_launcher_binds_seeds():
    put("launcher_keybinds", "bindings.ini",
        "# mine\n[player1]\ncross = X, Mouse1\nUP = esc\nsquare = rmb\nl1 = mouse left\n"
        "[player2x]\ncircle = Keypad 5, Mouse5\n[player5]\nselect = \\\nrs_up = None\n")
    put("launcher_keybinds", "other_layout.ini",
        "[player1]\nup = W\ndown = S\nleft = A\nright = D\nstart = Return\nselect = Tab\n")
    put("launcher_keybinds", "crlf.ini", "[player3]\r\ncross = Space\r\n; note\r\n[Player1]\r\ncross = Q\r\n")
    input_ini = ("; kept\n[controller]\nenabled = true\ndeadzone = 3277\n\n[gamepads]\n"
                 "030000005e0400008e02000014010000 = Xbox Pad\n\n[mapping]\nup = dpdown\ndown = dpdown\ncross = a, b\n"
                 "circle = none\nls_up = lefty-\n\n[Mapping.030000005E0400008E02000014010000]\ndeadzone = 25\n"
                 "name_custom = 1\nname = Ignored\nsquare = leftx+\n")
    put("launcher_input_ini", "profiles", fdp_string(b"Pad One") + input_ini.encode())
    put("launcher_input_ini", "hostile_name", fdp_string(b"P\n[controller]\nenabled = false") +
        b"; old\r\n\r\n[controller]\r\nenabled = true\r\n[mapping]\r\ncross = x\r\n")
    put("launcher_input_ini", "no_file", fdp_string(b"") + b"")
    keymap = "[KeyMap]\n#Fullscreen = F\nTurbo = Tab\nTurboSpeed = 2\n\n[GamepadMap]\nControls = A, B,, X # y\n"
    put("launcher_config_ini", "commented_key",
        fdp_string(b"KeyMap") + fdp_string(b"Fullscreen") + fdp_string(b"Ctrl+Shift+F11") + keymap.encode())
    put("launcher_config_ini", "new_section",
        fdp_string(b"GamepadMap") + fdp_string(b"ControlsP2") + fdp_string(b"B, A") + b"[keymap]\r\nRewind = F8 # x\r\n")
    put("launcher_config_ini", "no_file", fdp_string(b"KeyMap") + fdp_string(b"Turbo") + fdp_string(b"") + b"")
    put("launcher_console_binds", "n64.cfg",
        b"\x00# bindings\nkb.A.1=key:4\nkb.A.0=key:5\npad.Z.0=axis+:4\npad.Z.1=joyaxis-:2\nkb.a.0=key:1\n")
    put("launcher_console_binds", "nes.ini",
        b"\x01[player1]\na = Space\nb = lshift\n\n[zapper]\nmouse = Yes\ncrosshair = on\n[camera]\nlook_up = T\n")
    put("launcher_console_binds", "genesis.ini",
        b"\x02[video]\nscale = 3\n[input.p1]\nkey.Up = 26\npad.A = axis:2:-\npad.B = button:3\npad.C = none\n")
    put("launcher_console_binds", "gb.ini", b"\x03[prefs]\r\n  keyboard.a.0 = key:29\r\nkeyboard.b.0=none\r\n")
    put("launcher_console_binds", "generic.ini",
        b"\x04[player1]\n A = Space \ny = lshift\nx = None\n[player3]\nb = Q\n[player2]\nstart=Tab\n")


write_launcher_binds_seeds()

# xsettings: the desktop settings manager's block (_XSETTINGS_SETTINGS): the
# byte order, a serial, the count, then each setting's type, name, serial and
# value, names and strings padded to 4 bytes.
def xsettings_block(settings, big_endian=False, count=None):
    order = ">" if big_endian else "<"
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    out = bytes([1 if big_endian else 0, 0, 0, 0]) + struct.pack(order + "II", 7, len(settings) if count is None else count)
    for kind, name, value in settings:
        out += bytes([kind, 0]) + struct.pack(order + "H", len(name)) + pad(name) + struct.pack(order + "I", 3)
        if kind == 0:
            out += struct.pack(order + "i", value)
        elif kind == 1:
            out += struct.pack(order + "I", len(value)) + pad(value)
        else:
            out += struct.pack(order + "HHHH", *value)
    return out


def write_xsettings_seeds():
    time = (0, b"Net/DoubleClickTime", 400)
    desktop = [(1, b"Net/ThemeName", b"Adwaita"), (1, b"Net/IconThemeName", b"Adwaita"),
               (0, b"Net/DoubleClickDistance", 5), time, (0, b"Gtk/CursorThemeSize", 24),
               (2, b"Gtk/ColorScheme", (0x1000, 0x2000, 0x3000, 0xFFFF)), (1, b"Gtk/FontName", b"Cantarell 11")]
    put("xsettings", "time_alone", xsettings_block([time]))
    put("xsettings", "desktop", xsettings_block(desktop))
    put("xsettings", "desktop_big_endian", xsettings_block(desktop, big_endian=True))
    put("xsettings", "time_as_string", xsettings_block([(1, b"Net/DoubleClickTime", b"400")]))
    put("xsettings", "count_past_the_end", xsettings_block([time], count=3))


write_xsettings_seeds()

put("canary", "planted", read(os.path.join(work, "canary")))
