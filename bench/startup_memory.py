#!/usr/bin/python3
"""Start-up time and memory of the program against a bare WebKitGTK window.

Runs bench/bare_window and the program alternately on the same small local page, each on a
private Xvfb screen with fresh XDG directories, and prints for each:
  exec->load   from just before the process is started to the page's `load` event, which the
               page reports by a POST to this script's HTTP server (the server's clock);
  PSS          proportional set size summed over the whole process tree (the UI process,
               WebKitWebProcess, WebKitNetworkProcess), read from /proc/<pid>/smaps_rollup
               SETTLE seconds after the load.
Figures are medians with min-max, then the program/bare ratios. Nothing is asserted.

The bare window also runs as the program runs on a machine without a GPU (no GPU compositing)
and, in addition, with the web-process sandbox, so the last lines show what drawing without
compositing saves and what the sandbox costs. `--before P` adds an earlier build of the program
as a subject, for a before/after comparison in the same run.

Each run gets a private D-Bus session bus, ended with the run, and no accessibility bus.

`--pair` runs only the program and `bare as the program` (and `--before`), so that many runs fit
in a sitting, and adds the paired ratios: the program's run over the bare run next to it, one
per round, with their quartiles. Pairing neighbours cancels the machine's slower drifts, which
the ratio of two medians carries along.

`--bundle` runs the program as users run it: installed as a bundle (`cmake --install` of the
program's build folder into a temporary folder) rather than from the build folder. An installed
copy's update check makes its request at every start (from the build folder it stops before
that, as it has no bundle to replace), so this is the program to hold against the next subject.

`--update-request` adds `bare as the program + update request`: bench/bare_window_http, the bare
window linked with libcurl as the program is, which once the window shows makes the one GET of the
program's release endpoint that the program's update check makes at every start. Against it, the
program's ratio is what the program adds beyond the window and that request's HTTP and TLS stack.

`--trace` adds one run of the program and of `bare as the program` under `strace -f`, and prints
for each when (from the first exec) every program of its process tree was executed and when the
page's address was first connected to: where the two start-ups part.

The program's single-instance socket is machine-wide: a copy started while another copy runs (a
functional test, another benchmark) hands over to it and exits instead of starting. So the
benchmark holds the functional tests' machine-wide lock (/tmp/tandemora-functional.lock) while
it runs, as they and the bridge benchmark do.

  bench/startup_memory.py [--runs N] [--settle S] [--program P] [--before P] [--bare B] [--env K=V ...]
                          [--bare-http B] [--bundle] [--pair] [--update-request] [--trace]
"""

import argparse
import fcntl
import http.server
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "functional"))
import harness  # noqa: E402  (the display, the session bus and spawn() of the functional tests)

PAGE = b"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>bench</title>
<style>body { font: 15px sans-serif; margin: 40px; }</style></head>
<body><h1>Benchmark page</h1><p>A small page, the same for both programs.</p>
<script>
window.addEventListener("load", function () {
  fetch("/loaded", { method: "POST", body: String(performance.now()) });
});
</script></body></html>
"""


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.loaded = threading.Event()
        self.loaded_at = None


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = PAGE if self.path.split("?")[0] in ("/", "/bench.html") else b"not found"
        self.send_response(200 if body is PAGE else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        now = time.monotonic()
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/loaded" and not self.server.loaded.is_set():
            self.server.loaded_at = now
            self.server.loaded.set()
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()


def children(pid):
    result = []
    for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
        try:
            result += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return result


def process_tree(pid):
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo += children(p)
    return tree


def pss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def stop_tree(proc):
    """Ends the program and waits until its WebKit processes are gone too, so that the next
    run starts on a quiet machine and the temporary folders can be removed."""
    tree = process_tree(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    deadline = time.monotonic() + 10
    for pid in tree[1:]:
        while pathlib.Path(f"/proc/{pid}").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        if pathlib.Path(f"/proc/{pid}").exists():
            try:
                os.kill(pid, 9)
            except OSError:
                pass


def run_once(command, env, server, settle, timeout=60):
    server.loaded.clear()
    with tempfile.TemporaryDirectory(prefix="tandemora-bench-", ignore_cleanup_errors=True) as home:
        env = dict(env, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config")
        with harness.SessionBus(env) as bus:
            bus.apply(env)
            started = time.monotonic()
            proc = harness.spawn(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            try:
                if not server.loaded.wait(timeout):
                    raise RuntimeError(f"{command[0]}: no load within {timeout}s")
                load_ms = (server.loaded_at - started) * 1000
                time.sleep(settle)
                per_process = {}
                for pid in process_tree(proc.pid):
                    name = name_of(pid)
                    per_process[name] = per_process.get(name, 0) + pss_kib(pid)
                return load_ms, per_process
            finally:
                stop_tree(proc)


# The subjects of --pair: the program, what it is measured against, and an earlier build.
PAIR_SUBJECTS = ("bare as the program", "bare as the program + update request", "program", "program before")


def paired(name, over, under):
    """The ratios of each round's runs (taken side by side), as median and quartiles."""
    for figure, label in (("load", "start-up"), ("pss", "memory")):
        ratios = [a / b for a, b in zip(over[figure], under[figure])]
        if len(ratios) < 4:
            print(f"{name}: {label} {statistics.median(ratios):.3f}")
            continue
        low, mid, high = statistics.quantiles(ratios, n=4)
        print(f"{name}: {label} {mid:.3f} (quartiles {low:.3f}-{high:.3f}, {len(ratios)} rounds)")


def summary(values):
    return f"{statistics.median(values):8.1f}  ({min(values):.1f}-{max(values):.1f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds between load and reading PSS")
    parser.add_argument("--program", default=str(ROOT / "build/src/tandemora-desktop"))
    parser.add_argument("--before", help="an earlier build of the program, measured alongside")
    parser.add_argument("--bare", default=str(ROOT / "build/bench/bare_window"))
    parser.add_argument("--bare-http", default=str(ROOT / "build/bench/bare_window_http"))
    parser.add_argument("--bundle", action="store_true",
                        help="run the program installed as a bundle, whose update check makes its request")
    parser.add_argument("--update-request", action="store_true",
                        help="also the bare window making the update check's request (bare_window_http)")
    parser.add_argument("--env", action="append", default=[], help="K=V for both programs")
    parser.add_argument("--pair", action="store_true", help="only the program and its bare pair, with paired ratios")
    parser.add_argument("--trace", action="store_true", help="one traced run each of the program and its bare pair")
    args = parser.parse_args()

    with open(os.path.join(tempfile.gettempdir(), "tandemora-functional.lock"), "w") as lock:
        print("waiting for the functional tests' lock ...", file=sys.stderr, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not args.bundle:
            measure(args)
            return
        with tempfile.TemporaryDirectory(prefix="tandemora-bench-bundle-") as prefix:
            build = pathlib.Path(args.program).resolve().parent.parent
            subprocess.run(["cmake", "--install", str(build), "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            args.program = str(pathlib.Path(prefix) / "Tandemora.app/Contents/MacOS/tandemora-desktop")
            measure(args)


def measure(args):
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/bench.html"
    # Neither subject gets a window manager: the bare window would not use one either.
    display = harness.Display(window_manager=False).start()
    env = display.env()
    env.pop("TANDEMORA_DESKTOP_URL", None)
    env.update(kv.split("=", 1) for kv in args.env)
    # The program injects its welcome notice into every page; the bare window with the same
    # script shows what the shell itself costs beyond the notice's own rendering.
    notice = str(ROOT / "src/shell/welcome_notice.js")
    subjects = {
        "bare window": ([args.bare, url], env),
        "bare + notice": ([args.bare, url, "--script", notice], env),
        "bare, no GPU": ([args.bare, url, "--no-gpu"], env),
        "bare, no GPU, sandbox": ([args.bare, url, "--no-gpu", "--sandbox"], env),
        # All that the program does on a machine like this one: the fair pair for its ratios.
        "bare as the program": ([args.bare, url, "--no-gpu", "--sandbox", "--script", notice], env),
        "program": ([args.program], dict(env, TANDEMORA_DESKTOP_URL=url)),
    }
    if args.update_request:
        subjects["bare as the program + update request"] = (
            [args.bare_http, url, "--no-gpu", "--sandbox", "--script", notice, "--update-request"], env)
    if args.before:
        subjects["program before"] = ([args.before], dict(env, TANDEMORA_DESKTOP_URL=url))
    if args.pair:
        subjects = {name: subjects[name] for name in subjects if name in PAIR_SUBJECTS}
    results = {name: {"load": [], "pss": [], "parts": []} for name in subjects}
    traces = {}
    try:
        # One unmeasured run each warms the page cache for both binaries and libraries.
        for command, run_env in subjects.values():
            run_once(command, run_env, server, 0.2)
        for i in range(args.runs):
            order = list(subjects) if i % 2 == 0 else list(reversed(subjects))
            for name in order:
                command, run_env = subjects[name]
                load_ms, parts = run_once(command, run_env, server, args.settle)
                results[name]["load"].append(load_ms)
                results[name]["pss"].append(sum(parts.values()) / 1024)
                results[name]["parts"].append(parts)
        if args.trace:
            for name in ("bare as the program", "program"):
                traces[name] = traced(*subjects[name], server, server.server_address[1])
    finally:
        display.stop()
        server.shutdown()

    print(f"page {url}, {args.runs} runs each, alternating, PSS read {args.settle}s after load")
    width = max(map(len, results)) + 2
    print(f"{'':{width}}{'exec->load ms: median (min-max)':34}{'whole-tree PSS MiB: median (min-max)'}")
    for name, r in results.items():
        print(f"{name:{width}}{summary(r['load']):34}{summary(r['pss'])}")
        names = sorted({n for parts in r["parts"] for n in parts})
        medians = ", ".join(f"{n} {statistics.median(p.get(n, 0) for p in r['parts']) / 1024:.1f}"
                            for n in names)
        print(f"{'':{width}}per process (median MiB): {medians}")

    def ratio(name, over, under):
        if over not in results or under not in results:
            return
        a, b = results[over], results[under]
        print(f"{name}: start-up {statistics.median(a['load']) / statistics.median(b['load']):.3f}, "
              f"memory {statistics.median(a['pss']) / statistics.median(b['pss']):.3f}")
    for baseline in ("bare window", "bare + notice", "bare, no GPU, sandbox", "bare as the program",
                     "bare as the program + update request"):
        ratio(f"ratio program/{baseline}", "program", baseline)
    ratio("no GPU compositing (bare, no GPU / bare window)", "bare, no GPU", "bare window")
    ratio("sandbox (bare, no GPU, sandbox / bare, no GPU)", "bare, no GPU, sandbox", "bare, no GPU")
    ratio("program now / program before", "program", "program before")
    ratio("update request (bare as the program + update request / bare as the program)",
          "bare as the program + update request", "bare as the program")
    if args.pair:
        for under in ("bare as the program", "bare as the program + update request"):
            for over in ("program", "program before"):
                if over in results and under in results:
                    paired(f"paired {over}/{under}", results[over], results[under])
    for name, lines in traces.items():
        print(f"trace of {name} (ms from the first exec):")
        for line in lines:
            print(f"  {line}")


def milestones(trace_file, port):
    """Execs of new programs and the first connect to the page's port, from an `strace -f -ttt`."""
    first, seen, lines, connected = None, set(), [], False
    pending = {}  # pid -> the program of an execve that strace split across two lines
    for line in pathlib.Path(trace_file).read_text(errors="replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3:
            continue
        try:
            when = float(parts[1])
        except ValueError:
            continue
        pid, call = parts[0], parts[2]
        program = None
        if call.startswith('execve("'):
            name = call.split('"', 2)[1].rsplit("/", 1)[-1]
            if call.endswith("<unfinished ...>"):
                pending[pid] = name
            elif call.rstrip().endswith("= 0"):
                program = name
        elif call.startswith("<... execve resumed>"):
            name = pending.pop(pid, None)
            if call.rstrip().endswith("= 0"):
                program = name
        if program:
            first = when if first is None else first
            if program not in seen:
                seen.add(program)
                lines.append(f"{(when - first) * 1000:7.1f}  exec {program}")
        elif call.startswith("connect(") and f"sin_port=htons({port})" in call and not connected and first:
            connected = True
            lines.append(f"{(when - first) * 1000:7.1f}  connect to the page's server")
    return lines


def traced(command, env, server, port):
    with tempfile.NamedTemporaryFile(prefix="tandemora-trace-") as trace:
        run_once(["strace", "-f", "-ttt", "-qq", "-e", "trace=execve,connect", "-o", trace.name] + command, env,
                 server, 0.2)
        return milestones(trace.name, port)


if __name__ == "__main__":
    main()
