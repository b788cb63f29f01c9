#!/usr/bin/python3
"""The program's first paint and memory on Wayland against X11, in pairs.

Each round runs the program twice on the same small local page, in alternating order: once as an
X11 client of Xvfb with mutter as its window manager, once as a Wayland client of mutter nested
in Xvfb (tests/functional/test_desktops.py starts both). Each run has fresh XDG folders and its own
session bus (bench/startup_memory.py's run), and gives
  exec->paint  from just before the process is started to the page's first frame after its
               `load` event (two animation frames later), which the page reports by a POST;
  PSS          proportional set size summed over the program's process tree (not the
               compositor's), SETTLE seconds after that frame.
It prints the medians with min-max for each display system, then the paired ratios
Wayland/X11 (each round's two runs side by side) with their quartiles. Nothing is asserted.

The program's single-instance socket is machine-wide, so the script holds the functional tests'
lock (/tmp/tandemora-functional.lock) while it runs.

  bench/wayland_x11.py [--runs N] [--settle S] [--program P]
"""

import argparse
import fcntl
import http.server
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "functional"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
import startup_memory  # noqa: E402  (run_once: one run with fresh folders and a private bus)
import test_desktops  # noqa: E402  (Mutter: the compositor on Xvfb, X11 or nested Wayland)

PAGE = b"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>bench</title>
<style>body { font: 15px sans-serif; margin: 40px; }</style></head>
<body><h1>Benchmark page</h1><p>A small page, the same on both display systems.</p>
<script>
window.addEventListener("load", function () {
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { fetch("/loaded", { method: "POST", body: "" }); });
  });
});
</script></body></html>
"""


class Handler(startup_memory.Handler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)


class Server(startup_memory.Server):
    def __init__(self):
        http.server.ThreadingHTTPServer.__init__(self, ("127.0.0.1", 0), Handler)
        self.loaded = threading.Event()
        self.loaded_at = None


def paired(label, over, under):
    ratios = [a / b for a, b in zip(over, under)]
    if len(ratios) < 4:
        return f"{label} {statistics.median(ratios):.3f}"
    low, mid, high = statistics.quantiles(ratios, n=4)
    return f"{label} {mid:.3f} (quartiles {low:.3f}-{high:.3f}, {len(ratios)} rounds)"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds between the paint and reading PSS")
    parser.add_argument("--program", default=str(ROOT / "build/src/tandemora-desktop"))
    args = parser.parse_args()

    with open(os.path.join(tempfile.gettempdir(), "tandemora-functional.lock"), "w") as lock:
        print("waiting for the functional tests' lock ...", file=sys.stderr, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
        measure(args)


def measure(args):
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/bench.html"
    folder = tempfile.TemporaryDirectory(prefix="tandemora-bench-desktops-")
    compositors = {name: test_desktops.Mutter(pathlib.Path(folder.name) / name, name == "wayland",
                                              pathlib.Path(folder.name) / name / "runtime").start()
                   for name in ("x11", "wayland")}
    results = {name: {"paint": [], "pss": []} for name in compositors}
    try:
        def run(name, settle):
            env = compositors[name].env()
            env.pop("TANDEMORA_DESKTOP_URL", None)
            env["TANDEMORA_DESKTOP_URL"] = url
            return startup_memory.run_once([args.program], env, server, settle)

        for name in compositors:  # warms the page cache
            run(name, 0.2)
        for i in range(args.runs):
            for name in (("x11", "wayland") if i % 2 == 0 else ("wayland", "x11")):
                paint_ms, parts = run(name, args.settle)
                results[name]["paint"].append(paint_ms)
                results[name]["pss"].append(sum(parts.values()) / 1024)
    finally:
        for mutter in compositors.values():
            mutter.stop()
        server.shutdown()
        folder.cleanup()

    print(f"page {url}, {args.runs} rounds, alternating, PSS read {args.settle}s after the first frame")
    print(f"{'':10}{'exec->paint ms: median (min-max)':36}whole-tree PSS MiB: median (min-max)")
    for name, r in results.items():
        print(f"{name:10}{startup_memory.summary(r['paint']):36}{startup_memory.summary(r['pss'])}")
    print(paired("paired wayland/x11: first paint", results["wayland"]["paint"], results["x11"]["paint"]))
    print(paired("paired wayland/x11: memory", results["wayland"]["pss"], results["x11"]["pss"]))


if __name__ == "__main__":
    main()
