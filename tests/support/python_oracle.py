"""Answers a test binary's Python questions in one long-lived interpreter.

The tests read JSON the way a tool would (python3's json module) and drive
the debug server through tools/debug_client.py. Starting an interpreter for
each question costs more than most questions; tests that poll a running
guest ask hundreds. This process is started once per test process
(tests/support/python_oracle.h) and answers on a socket on standard input:

    request:  kind byte ('j' query, 'c' client run), payload length line, payload
    reply:    status line, length line, text

A query's payload is "path\\0expression": the expression is evaluated with
the parsed document as `doc` and answered as the one-shot script did (a
string as it is, anything else as JSON; "JSON-ERROR: ..." when the file does
not parse; nothing when the expression raises). A client run's payload is
the client's command line; the answer is its exit status and its standard
output. Tracebacks and the client's own messages go to standard error.
"""
import contextlib
import io
import json
import os
import shlex
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import debug_client  # noqa: E402


def query(payload):
    path, _, expression = payload.partition("\0")
    try:
        with open(path) as f:
            doc = json.load(f)
    except Exception as error:
        return 0, "JSON-ERROR: " + str(error)
    try:
        value = eval(expression, {"doc": doc, "json": json, "sys": sys})
    except Exception:
        traceback.print_exc()
        return 1, ""
    return 0, value if isinstance(value, str) else json.dumps(value)


def client(payload):
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            status = debug_client.main(shlex.split(payload))
    except SystemExit as done:
        status = done.code if isinstance(done.code, int) else (0 if done.code is None else 1)
    except Exception:
        traceback.print_exc()
        status = 1
    return status, out.getvalue()


def read_exact(channel, count):
    data = b""
    while len(data) < count:
        chunk = channel.read(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def main():
    channel_in = os.fdopen(0, "rb", buffering=0)
    channel_out = os.fdopen(os.dup(0), "wb", buffering=0)
    while True:
        try:
            kind = read_exact(channel_in, 1)
            length = b""
            while not length.endswith(b"\n"):
                length += read_exact(channel_in, 1)
            payload = read_exact(channel_in, int(length)).decode("utf-8", "surrogateescape")
        except EOFError:
            return
        status, text = (query if kind == b"j" else client)(payload)
        body = text.encode("utf-8", "surrogateescape")
        channel_out.write(b"%d\n%d\n" % (status, len(body)) + body)


if __name__ == "__main__":
    main()
