"""A stand-in for the toolkit's command-line tool, for the setup-host tests.

It logs each start (standin_log.py), prints JSON progress lines and does the
least the setup host relies on:

  generate --project-root R --gen-marker M ...
      writes R/generated/M and R/tarnis/generated/bios_SCPH5552_dispatch.c
      with its _full.c sibling
  rebuild --build-dir B --exe-basename E ...
      copies the program STANDIN_PRODUCT names to B/E (nothing without it)

The test's environment steers it, per command (GENERATE or REBUILD):
  STANDIN_<COMMAND>_LINES   lines printed first, as given
  STANDIN_<COMMAND>_STATUS  exit status (0)
  STANDIN_<COMMAND>_SIGNAL  any value: the tool kills itself instead
  STANDIN_WAIT_FOR          generate waits after its first report until this
                            file exists (60 s at most, then status 5)
  STANDIN_TOOLCHAIN_BIN     the result line's "toolchain_bin"
"""
import json
import os
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the scripts

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin_log  # noqa: E402


def option(name):
    args = sys.argv[2:]
    return args[args.index(name) + 1] if name in args else None


def say(**fields):
    print(json.dumps(fields, separators=(",", ":")), flush=True)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def generate():
    say(event="phase", phase="decode", pct=0.25)
    wait_for = os.environ.get("STANDIN_WAIT_FOR")
    if wait_for:
        until = time.monotonic() + 60
        while not os.path.exists(wait_for):
            if time.monotonic() > until:
                say(event="error", message="nobody saw the first report")
                sys.exit(5)
            time.sleep(0.01)
    root = option("--project-root")
    write(os.path.join(root, "generated", option("--gen-marker")), "/* game */\n")
    write(os.path.join(root, "tarnis", "generated", "bios_SCPH5552_dispatch.c"), "/* bios */\n")
    write(os.path.join(root, "tarnis", "generated", "bios_SCPH5552_full.c"), "/* bios */\n")
    say(event="log", message="sources written")


def rebuild():
    say(event="phase", phase="compile", message="Compiling", pct=0.5)
    product = os.environ.get("STANDIN_PRODUCT")
    if product:
        build = option("--build-dir")
        os.makedirs(build, exist_ok=True)
        shutil.copy2(product, os.path.join(build, option("--exe-basename")))


def main():
    standin_log.record("cli")
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    key = "STANDIN_" + command.upper() + "_"
    lines = os.environ.get(key + "LINES")
    if lines:
        print(lines, flush=True)
    if os.environ.get(key + "SIGNAL"):
        os.kill(os.getpid(), signal.SIGKILL)
    status = int(os.environ.get(key + "STATUS", "0"))
    if status:
        sys.exit(status)
    {"generate": generate, "rebuild": rebuild}.get(command, lambda: None)()
    result = {"event": "result", "ok": True}
    if os.environ.get("STANDIN_TOOLCHAIN_BIN"):
        result["toolchain_bin"] = os.environ["STANDIN_TOOLCHAIN_BIN"]
    say(**result)


main()
