#!/usr/bin/env python3
"""A stand-in product for the setup-host tests: logs how it was started
(arguments, working directory, environment; standin_log.py) and exits 0."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the scripts

sys.path.insert(0, os.environ.get("STANDIN_SUPPORT", os.path.dirname(os.path.abspath(__file__))))
import standin_log  # noqa: E402

standin_log.record("product")
