"""A stand-in for the toolkit's disc-set script: logs its start
(standin_log.py) and exits with STANDIN_DISC_SET_STATUS (0)."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the scripts

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import standin_log  # noqa: E402

standin_log.record("disc_set")
sys.exit(int(os.environ.get("STANDIN_DISC_SET_STATUS", "0")))
