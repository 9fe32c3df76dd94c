"""The log every stand-in program of the setup-host tests writes.

STANDIN_LOG names a JSON file holding a list with one entry per start:
{"tool": ..., "argv": [...], "cwd": ..., "env": {...}}. Each start rewrites
the file whole with its entry appended; the starts the tests make never
overlap.
"""
import json
import os
import sys


def record(tool):
    path = os.environ.get("STANDIN_LOG")
    if not path:
        return
    entries = []
    if os.path.exists(path):
        with open(path) as f:
            entries = json.load(f)
    entries.append({"tool": tool, "argv": sys.argv, "cwd": os.getcwd(), "env": dict(os.environ)})
    with open(path + ".tmp", "w") as f:
        json.dump(entries, f)
    os.replace(path + ".tmp", path)
