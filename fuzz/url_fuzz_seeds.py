#!/usr/bin/env python3
# Seeds url_fuzz with the web-platform-tests' URL inputs, alone and as "<base>\n<input>".
import json, os, sys

testdata, out = sys.argv[1], sys.argv[2]
with open(os.path.join(testdata, "wpt", "urltestdata.json"), encoding="utf-8") as f:
    cases = [c for c in json.load(f) if isinstance(c, dict)]
for i, case in enumerate(cases):
    seed = case["input"] if case.get("base") is None else case["base"] + "\n" + case["input"]
    with open(os.path.join(out, f"wpt-{i}"), "wb") as f:
        f.write(seed.encode("utf-8", "surrogatepass"))
