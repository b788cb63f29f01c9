#!/usr/bin/env python3
# Seeds urlpattern_fuzz with the web-platform-tests' URL Pattern cases, in the target's layout:
# flag byte, then pattern, pattern base URL, input and input base URL separated by "\n";
# dictionaries as their eight components (and base URL) separated by "\t".
import json, os, sys

COMPONENTS = ["protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"]


def fields(value):
    if isinstance(value, str):
        return value, False
    parts = [value.get(c, "") for c in COMPONENTS]
    if "baseURL" in value:
        parts.append(value["baseURL"])
    return "\t".join(parts), True


testdata, out = sys.argv[1], sys.argv[2]
with open(os.path.join(testdata, "wpt", "urlpatterntestdata.json"), encoding="utf-8") as f:
    cases = json.load(f)
for i, case in enumerate(cases):
    flags = 0
    pattern_args = case.get("pattern", [])
    pattern, is_init = fields(pattern_args[0]) if pattern_args else ("", True)
    flags |= 2 if is_init else 0
    pattern_base = ""
    for arg in pattern_args[1:]:
        if isinstance(arg, str):
            pattern_base, flags = arg, flags | 4
        elif arg.get("ignoreCase"):
            flags |= 1
    inputs = case.get("inputs", [])
    text, is_init = fields(inputs[0]) if inputs else ("", True)
    flags |= 8 if is_init else 0
    input_base = ""
    if len(inputs) > 1:
        input_base, flags = inputs[1], flags | 16
    seed = chr(flags) + "\n".join([pattern, pattern_base, text, input_base])
    with open(os.path.join(out, f"wpt-{i}"), "wb") as f:
        f.write(seed.encode("utf-8", "surrogatepass"))
