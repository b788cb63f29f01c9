#!/usr/bin/env python3
"""Seeds for minisign_fuzz: the minisign-tool fixtures of the unit tests. Usage: <testdata> <dir>"""
import base64
import os
import shutil
import sys

fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "formats", "minisign")
out = sys.argv[2]
os.makedirs(out, exist_ok=True)
for name in os.listdir(fixtures):
    if name.endswith(".minisig") or name.endswith(".pub"):
        shutil.copy(os.path.join(fixtures, name), os.path.join(out, name))

# A trusted comment that ends in "\r" before a "\r\n" break: it must read back whole.
signature = base64.b64encode(b"Ed" + bytes(72)).decode()
global_signature = base64.b64encode(bytes(64)).decode()
with open(os.path.join(out, "comment-ends-in-cr.minisig"), "wb") as seed:
    seed.write(f"untrusted comment: x\n{signature}\ntrusted comment: abc\r\r\n{global_signature}\n".encode())
