#!/usr/bin/python3
"""What a request without the invoke key costs the program: memory of the UI process and the
delay of a command sent while it is on its way.

The functional-test build shows tests/functional/pages/keyless.html from the loopback HTTPS
app origin. The page POSTs a JSON body of --size bytes (an array of numbers, the costliest JSON
for its size) to the `ipc` scheme with a wrong invoke key and, 20 ms later, calls a cheap
granted command (`plugin:deep-link|get_current`), timing it with performance.now(); --runs
times in one page, then the same with a 2-byte body as the baseline. The UI process's resident
memory is sampled every 20 ms: before the first request (idle, page loaded), its peak while the
requests run, and 3 s after the last one.

With --foreign the page is tests/functional/pages/foreign-body.html from the other loopback
origin, a top-level page with the key (which every page gets) but no grant: it sends the body
with the real key, over the scheme or, with --transport message, as a script message; its
concurrent command goes straight to the scheme and is timed the same way.

Nothing is asserted; figures only. It holds the functional tests' lock while it runs.

  bench/keyless_bench.py [--size BYTES] [--runs N] [--foreign [--transport scheme|message]]
                         [--program P] [--tls-dir D]
"""

import argparse
import fcntl
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "functional"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
from bridge_bench import Sampler, fresh_home, stop  # noqa: E402


def cpu_ms(pid, thread=None):
    """CPU time (user + system) of a process's main thread, in ms."""
    try:
        fields = pathlib.Path(f"/proc/{pid}/task/{thread or pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0


def web_processes(program):
    return [pid for pid, name in program.process_tree() if name.startswith("WebKitWebProc")]


def measure(display, server, args, size):
    with fresh_home() as home:
        page, kind = "keyless", "keyless"
        origin = harness.APP_ORIGIN
        if args.foreign:
            page, kind = "foreign-body", "foreign"
            origin = f"https://127.0.0.1:{harness.OTHER_PORT}"
        url = f"{origin}/{page}.html?size={size}&runs={args.runs}&wait=3000&transport={args.transport}"
        program = harness.Program(display, home, url=url, executable=args.program)
        sampler = Sampler(program, interval=0.02)
        try:
            server.wait_report(f"{kind}-ready", timeout=60)
            sampler.start()
            time.sleep(2.5)
            started = time.monotonic()
            ui_cpu, web_cpu = cpu_ms(program.proc.pid), sum(cpu_ms(pid) for pid in web_processes(program))
            reports = [server.wait_report(kind, timeout=120) for _ in range(args.runs)]
            ended = time.monotonic()
            ui_cpu = cpu_ms(program.proc.pid) - ui_cpu
            web_cpu = sum(cpu_ms(pid) for pid in web_processes(program)) - web_cpu
            time.sleep(3)
            sampler.stop()
            before = [s[1] for s in sampler.between(0, started)]
            during = [s[1] for s in sampler.between(started, ended + 0.5)]
            after = [s[1] for s in sampler.between(ended + 2.5, ended + 10)]
            return {
                "waited": [r["waitedMs"] for r in reports],
                "outcomes": sorted({str(r.get("keyless", r.get("result")))[:120] for r in reports}),
                "before": statistics.median(before) / 1024,
                "peak": max(during) / 1024,
                "after": statistics.median(after) / 1024,
                "ui_cpu": ui_cpu / args.runs,
                "web_cpu": web_cpu / args.runs,
                "refusals": sum("wrong invoke key" in line for line in program.stderr().splitlines()),
            }
        finally:
            stop(program)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=64 * 1024 * 1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--foreign", action="store_true", help="a page of another origin, with the key")
    parser.add_argument("--transport", choices=("scheme", "message"), default="scheme")
    parser.add_argument("--program", default=str(ROOT / "build/tests/functional/tandemora-desktop-functional"))
    parser.add_argument("--tls-dir", default=str(ROOT / "build/tests/functional/tls"))
    args = parser.parse_args()

    with open(os.path.join(tempfile.gettempdir(), "tandemora-functional.lock"), "w") as lock:
        print("waiting for the functional tests' lock ...", file=sys.stderr, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
        harness.make_certificates(args.tls_dir)
        display = harness.Display().start()
        server = harness.PageServer(args.tls_dir).start()
        try:
            results = {}
            for size in (args.size, 2):
                server.reset()
                results[size] = measure(display, server, args, size)
        finally:
            server.stop()
            display.stop()

    what = f"requests with the key from another origin by {args.transport}" if args.foreign else "keyless requests"
    print(f"{what}, {args.runs} in one page; a command sent 20 ms after each")
    for size, r in results.items():
        waited = sorted(r["waited"])
        print(f"body of {size} bytes: concurrent command {statistics.median(waited):.1f} ms median, "
              f"{waited[-1]:.1f} ms worst; UI process RSS {r['before']:.1f} MiB before, {r['peak']:.1f} MiB peak, "
              f"{r['after']:.1f} MiB after ({r['after'] - r['before']:+.1f}); main-thread CPU per request: UI process "
              f"{r['ui_cpu']:.0f} ms, web process {r['web_cpu']:.0f} ms; large request: {', '.join(r['outcomes'])}; "
              f"{r['refusals']} refusal lines")


if __name__ == "__main__":
    main()
