#!/usr/bin/env python3
"""Sends one command to the runtime's debug server and prints the reply.

    debug_client.py [--host H] [--port P] [--timeout S] (--raw LINE | CMD [key=value]...)

CMD and its key=value pairs become {"cmd":CMD,"id":1,"key":"value",...}, each
value a JSON string (the server reads numbers from strings). --raw sends LINE
as it is. The reply is printed indented when it parses as JSON.

Exit status: 0 for a reply with "ok":true, 1 for an error or busy reply, 2
when no reply came (refused, timed out, closed without data) or the
arguments are wrong.
"""
import argparse
import json
import socket
import sys

# The server answers a request it could not run within 30 s with its busy
# reply; wait a little longer than that by default.
DEFAULT_TIMEOUT = 35.0


def build_line(args, parser):
    if args.raw is not None:
        if args.command or args.pairs:
            parser.error("--raw takes no command or key=value pairs")
        return args.raw
    if not args.command:
        parser.error("a command or --raw LINE is needed")
    request = {"cmd": args.command, "id": 1}
    for pair in args.pairs:
        key, sep, value = pair.partition("=")
        if not sep or not key:
            parser.error(f"expected key=value, got {pair!r}")
        request[key] = value
    return json.dumps(request, separators=(",", ":"))


def exchange(host, port, timeout, line):
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(line.encode("utf-8") + b"\n")
        chunks = []
        while True:
            data = sock.recv(65536)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks).decode("utf-8", "replace")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Send one command to the debug server.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=4370)
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, help="seconds to wait for the reply")
    parser.add_argument("--raw", metavar="LINE", help="send LINE unchanged")
    parser.add_argument("command", nargs="?", metavar="CMD")
    parser.add_argument("pairs", nargs="*", metavar="key=value")
    args = parser.parse_args(argv)
    line = build_line(args, parser)
    if "\n" in line or "\r" in line:
        parser.error("the request must be one line")

    try:
        text = exchange(args.host, args.port, args.timeout, line)
    except (OSError, socket.timeout) as error:
        print(f"debug_client: {args.host}:{args.port}: {error}", file=sys.stderr)
        return 2
    if not text.strip():
        print("debug_client: the server closed without a reply", file=sys.stderr)
        return 2
    try:
        reply = json.loads(text)
    except ValueError:
        reply = None
    try:
        if reply is None:
            sys.stdout.write(text if text.endswith("\n") else text + "\n")
        else:
            print(json.dumps(reply, indent=2))
        sys.stdout.flush()
    except BrokenPipeError:
        # A reader that stopped early (| head) still gets the reply's verdict.
        sys.stdout = None
    return 0 if isinstance(reply, dict) and reply.get("ok") is True else 1


if __name__ == "__main__":
    sys.exit(main())
