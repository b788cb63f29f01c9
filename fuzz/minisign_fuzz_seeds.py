#!/usr/bin/env python3
"""Seeds for minisign_fuzz: the minisign-tool fixtures of the unit tests. Usage: <testdata> <dir>"""
import os
import shutil
import sys

fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "formats", "minisign")
out = sys.argv[2]
os.makedirs(out, exist_ok=True)
for name in os.listdir(fixtures):
    if name.endswith(".minisig") or name.endswith(".pub"):
        shutil.copy(os.path.join(fixtures, name), os.path.join(out, name))
