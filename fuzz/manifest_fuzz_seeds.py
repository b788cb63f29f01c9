#!/usr/bin/env python3
"""Seeds for manifest_fuzz: a few release manifests of both shapes. Usage: <testdata> <dir>"""
import json
import os
import sys

out = sys.argv[2]
os.makedirs(out, exist_ok=True)
seeds = [
    {"version": "v0.2.0", "notes": "n", "pub_date": "2024-02-29T10:00:00Z",
     "url": "https://e.com/p.tar.gz", "signature": "c2ln"},
    {"name": "1.0.0-rc.1+b.7", "platforms": {
        "linux-x86_64-app": {"url": "https://e.com/a", "signature": "a"},
        "linux-x86_64": {"url": "https://e.com/b", "signature": "b"}}},
    {"version": "0.1.0", "pub_date": "1990-12-31T15:59:60-08:00", "platforms": {}},
]
for i, seed in enumerate(seeds):
    with open(os.path.join(out, "seed%d.json" % i), "w") as f:
        json.dump(seed, f)
