#!/usr/bin/python3
"""Round trips of the page's command channel against a bare WebKitGTK page, and a load run.

Round trips: the functional-test build of the program shows bench/pages/bridge.html from the
loopback HTTPS app origin, as the functional tests serve it, and the page calls a cheap granted
command (`plugin:deep-link|get_current`) through the bridge's `invoke`: one at a time, then with
16 in flight. The baseline is bench/bare_window with `--answer-scheme ipc` on the same page: the
same POST to a custom scheme that answers at once, read as JSON, from a bare WebKitGTK view
without the program, its scripts or its dispatch. The two run alternately, --runs times each,
each run in a fresh process; the page measures with performance.now() and reports the figures.
With --scripts a third subject runs in turn: the bare window with the program's own page scripts
injected (presence, transport, core) and its scheme answering "ok", the page calling `invoke`
as on the program: the page's share of the cost, told apart from the host's. With --load it also
gets a load run, which tells what the engine keeps of the page scripts' objects from what the
host keeps. With --worker a fourth subject runs in turn: the same as "scripts", but the bare
window answers each request from a worker thread by way of its main loop, as the program answers
a command that runs on its asynchronous runtime (`get_current` does): the least that the
channel's design costs, so that ours/worker is what the program's own host code adds.
Printed: the time per call (a run's elapsed time over its calls; median over the runs), calls
per second, latency percentiles (the page's clock has 1 ms resolution, so they are coarse) and
the ratio ours/bare of the time per call.

Load run (then the same for the bare window, whose page sends the same burst of fetches to its
answering scheme, to tell what the engine keeps from what the bridge keeps): the program's page
sends 10,000 commands at once, each with its own success and error
callbacks registered without `once`, and counts the answers per command: none may be lost,
none answered twice. The resident memory of the UI process and of the web process is sampled
every 100 ms: start (idle, page loaded), peak (during the run), end (from --settle seconds,
default 10, after the last answer until the next run), and the end as a share of the start. The load run is repeated (--rounds) in the same page, to tell growth from memory kept
for reuse.

The bare window runs with --no-gpu and --sandbox, as the program runs on this machine (no GPU;
the sandbox on where bubblewrap works). Nothing is asserted; figures only.

It uses the functional tests' ports and certificate folder, so it holds their machine-wide lock
(/tmp/tandemora-functional.lock) while it runs.

  bench/bridge_bench.py [--runs N] [--sequential N] [--parallel N] [--scripts] [--worker] [--load N] [--rounds N]
                        [--settle S] [--program P] [--bare B] [--tls-dir D]
"""

import argparse
import fcntl
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "functional"))
import harness  # noqa: E402

PAGES = ROOT / "bench" / "pages"


def rss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class Sampler:
    """Samples the RSS of the UI process and of the web process(es) every `interval` seconds."""

    def __init__(self, program, interval=0.1):
        self.program = program
        self.interval = interval
        self.samples = []  # (monotonic time, ui KiB, web KiB)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def sample(self):
        ui = self.program.proc.pid
        web = [pid for pid, name in self.program.process_tree() if name.startswith("WebKitWebProc")]
        return time.monotonic(), rss_kib(ui), sum(rss_kib(pid) for pid in web)

    def _run(self):
        while not self.stopping.is_set():
            value = self.sample()
            with self.lock:
                self.samples.append(value)
            self.stopping.wait(self.interval)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def between(self, start, end):
        with self.lock:
            return [s for s in self.samples if start <= s[0] <= end]


def fresh_home():
    return tempfile.TemporaryDirectory(prefix="tandemora-bench-", ignore_cleanup_errors=True)


def cpu_ms(program):
    """CPU time (user and system) so far of the UI process and of the web process, in ms."""
    ticks = os.sysconf("SC_CLK_TCK")
    totals = {"ui": 0.0, "web": 0.0}
    for index, (pid, name) in enumerate(program.process_tree()):
        kind = "ui" if index == 0 else "web" if name.startswith("WebKitWebProces") else None
        if not kind:
            continue
        fields = harness.proc_stat(pid)
        if fields is None:
            continue
        totals[kind] += (int(fields[11]) + int(fields[12])) * 1000 / ticks
    return totals


def stop(program):
    """Ends a run and waits for its WebKit processes, so the next run starts on a quiet machine."""
    tree = [pid for pid, _ in program.process_tree()][1:]
    program.stop()
    deadline = time.monotonic() + 10
    for pid in tree:
        while pathlib.Path(f"/proc/{pid}").exists() and time.monotonic() < deadline:
            time.sleep(0.05)


def page_scripts(home):
    """The program's own page scripts of the command channel (presence, transport, core), as the
    program fills them in, in one file under `home`, for the bare window."""
    scripts = ROOT / "src" / "bridge" / "scripts"
    transport = (scripts / "transport.js").read_text()
    for name, value in (("__INVOKE_KEY__", '"01234567890123456789"'), ("__OS_NAME__", '"linux"'),
                        ("__FETCH_CHANNEL_DATA_COMMAND__", '"plugin:__CORVANE_CHANNEL__|fetch"')):
        transport = transport.replace(name, value)
    path = pathlib.Path(home) / "bridge-scripts.js"
    path.write_text("\n".join(((scripts / "presence.js").read_text(), transport, (scripts / "core.js").read_text())))
    return str(path)


def start_subject(display, home, args, subject, url):
    """The subject on `url`: the bare window answering its `ipc` scheme at once (with the
    program's page scripts for "scripts", and from a worker thread for "worker"), or the program."""
    if subject in ("bare", "scripts", "worker"):
        certificate = str(pathlib.Path(args.tls_dir) / "leaf.pem")
        extra = ["--answer-ok", "--script", page_scripts(home)] if subject != "bare" else []
        if subject == "worker":
            extra.append("--answer-from-worker")
        return harness.Program(display, home, executable=args.bare,
                               args=[url, "--trust-certificate", certificate, "127.0.0.1", "--no-gpu",
                                     *(["--sandbox"] if args.sandbox else []), "--answer-scheme", "ipc", *extra])
    return harness.Program(display, home, url=url, executable=args.program)


def round_trips(display, server, args, subject):
    query = f"sequential={args.sequential}&parallel={args.parallel}&inflight={args.inflight}"
    url = f"{harness.APP_ORIGIN}/bridge.html?mode={'bare' if subject == 'bare' else 'ours'}&{query}"
    with fresh_home() as home:
        program = start_subject(display, home, args, subject, url)
        try:
            # CPU time of the UI and web processes at each phase's edges.
            edges = {}
            for name in ("sequential", "inFlight", "end"):
                server.wait_report("phase", timeout=300, where=lambda r: r["phase"] == name)
                edges[name] = cpu_ms(program)
            report = server.wait_report("round-trips", timeout=300)
            report["cpu"] = {
                phase: {kind: (edges[after][kind] - edges[phase][kind]) * 1000 / report[phase]["calls"]
                        for kind in ("ui", "web")}
                for phase, after in (("sequential", "inFlight"), ("inFlight", "end"))}
            if subject == "ours" and "web process sandbox off" in program.stderr():
                args.sandbox = False
            return report
        finally:
            stop(program)


def load_run(display, server, args, subject="ours"):
    """--rounds load runs in one page, --settle + 5 s apart; for each, the answers' counts and
    the RSS levels: start (idle before the first run), peak (during the run), end (from --settle
    s after its answers were counted until the next run)."""
    gap = args.settle + 5
    url = (f"{harness.APP_ORIGIN}/bridge.html?mode=load&load={args.load}&wait=3000&rounds={args.rounds}"
           f"&gap={gap * 1000}{'&call=bare' if subject == 'bare' else ''}")
    results = []
    with fresh_home() as home:
        program = start_subject(display, home, args, subject, url)
        sampler = None
        try:
            server.wait_report("load-ready", timeout=60)
            sampler = Sampler(program).start()
            ready = time.monotonic()
            for round_number in range(1, args.rounds + 1):
                server.wait_report("load-start", timeout=60, where=lambda r: r["round"] == round_number)
                began = time.monotonic()
                if round_number == 1:
                    start = sampler.between(ready + 1, began)
                done = server.wait_report("load-done", timeout=300, where=lambda r: r["round"] == round_number)
                answered = time.monotonic()
                time.sleep(gap - 2)
                results.append((done, start, sampler.between(began, answered),
                                sampler.between(answered + args.settle, time.monotonic())))
        finally:
            if sampler:
                sampler.stop()
            stop(program)
    return results


def mib(kib):
    return kib / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sequential", type=int, default=2000, help="sequential calls per run")
    parser.add_argument("--parallel", type=int, default=4000, help="calls per run with --inflight in flight")
    parser.add_argument("--inflight", type=int, default=16)
    parser.add_argument("--scripts", action="store_true",
                        help="also run the bare window with the program's page scripts, to split the page's cost from the host's")
    parser.add_argument("--worker", action="store_true",
                        help="also run the bare window with the page scripts answering from a worker thread")
    parser.add_argument("--load", type=int, default=10000, help="commands of the load run")
    parser.add_argument("--rounds", type=int, default=3, help="load runs, one after the other in the same page")
    parser.add_argument("--settle", type=int, default=10,
                        help="seconds after a load run's last answer before its end level is read")
    parser.add_argument("--program", default=str(ROOT / "build/tests/functional/tandemora-desktop-functional"))
    parser.add_argument("--bare", default=str(ROOT / "build/bench/bare_window"))
    parser.add_argument("--tls-dir", default=str(ROOT / "build/tests/functional/tls"))
    args = parser.parse_args()
    args.sandbox = True

    with open(os.path.join(tempfile.gettempdir(), "tandemora-functional.lock"), "w") as lock:
        print("waiting for the functional tests' lock ...", file=sys.stderr, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
        harness.make_certificates(args.tls_dir)
        display = harness.Display().start()
        server = harness.PageServer(args.tls_dir, pages=PAGES).start()
        subjects = ("ours", "bare") + (("scripts",) if args.scripts else ()) + (("worker",) if args.worker else ())
        results = {subject: [] for subject in subjects}
        load = bare_load = scripts_load = []
        try:
            # One unmeasured run each warms the caches.
            for subject in subjects if args.runs else ():
                server.reset()
                round_trips(display, server, args, subject)
            for i in range(args.runs):
                for subject in (subjects if i % 2 == 0 else subjects[::-1]):
                    server.reset()
                    results[subject].append(round_trips(display, server, args, subject))
                    print(f"run {i + 1} {subject}: sequential {results[subject][-1]['sequential']['perCallMs']:.3f} "
                          f"ms per call", file=sys.stderr, flush=True)
            if args.load:
                server.reset()
                load = load_run(display, server, args)
                server.reset()
                bare_load = load_run(display, server, args, "bare")
                if args.scripts:
                    server.reset()
                    scripts_load = load_run(display, server, args, "scripts")
        finally:
            server.stop()
            display.stop()

    if args.runs:
        print_round_trips(args, results)
    print("ours: the program's page bridge (invoke's transport, callbacks, dispatch)")
    print_load(load)
    print("bare: the same burst of fetches to bench/bare_window's answering scheme, no bridge")
    print_load(bare_load)
    if args.scripts:
        print("scripts: the same burst through the program's page scripts, answered by bench/bare_window")
        print_load(scripts_load)


def print_round_trips(args, results):
    subjects = [subject for subject in ("bare", "scripts", "worker", "ours") if subject in results]
    def median_of(subject, phase, key):
        return statistics.median(r[phase][key] for r in results[subject])

    print(f"command round trips, {args.runs} runs each, alternating (medians over the runs of each run's figure)")
    print(f"bare: bench/bare_window --no-gpu{' --sandbox' if args.sandbox else ''} --answer-scheme ipc; "
          f"ours: the test build, plugin:deep-link|get_current")
    for phase, label, count in (("sequential", "sequential", args.sequential),
                                ("inFlight", f"{args.inflight} in flight", args.parallel)):
        print(f"{label} ({count} calls per run):")
        for subject in subjects:
            print(f"  {subject:7} per call {median_of(subject, phase, 'perCallMs'):7.3f} ms "
                  f"({1000 / median_of(subject, phase, 'perCallMs'):6.0f} calls/s); latency p90 "
                  f"{median_of(subject, phase, 'p90Ms'):4.0f}, p99 {median_of(subject, phase, 'p99Ms'):4.0f} ms")
        for subject in subjects:
            print(f"  {subject:7} CPU per call: UI process "
                  f"{statistics.median(r['cpu'][phase]['ui'] for r in results[subject]):5.0f} us, web process "
                  f"{statistics.median(r['cpu'][phase]['web'] for r in results[subject]):5.0f} us")
        ratio = median_of("ours", phase, "perCallMs") / median_of("bare", phase, "perCallMs")
        print(f"  ratio ours/bare per call: {ratio:.3f}  (goal <= 1.10)")
        if args.scripts:
            page = median_of("scripts", phase, "perCallMs")
            print(f"  of which the page scripts (scripts/bare) {page / median_of('bare', phase, 'perCallMs'):.3f}, "
                  f"the host (ours/scripts) {median_of('ours', phase, 'perCallMs') / page:.3f}")
        if args.worker:
            design = median_of("worker", phase, "perCallMs")
            print(f"  the design's least (worker/bare) {design / median_of('bare', phase, 'perCallMs'):.3f}; "
                  f"the program's own host code (ours/worker) {median_of('ours', phase, 'perCallMs') / design:.3f}")


def print_load(load):
    for number, (done, start, peak, end) in enumerate(load, 1):
        print(f"load run {number}: {done['sent']} commands sent in {done['sentMs']:.0f} ms, all answered after "
              f"{done['allAnsweredMs']:.0f} ms (finished: {done['finished']}); answered once {done['once']}, "
              f"lost {done['lost']}, twice or more {done['twiceOrMore']}, errors {done['errors']}"
              f"{' ' + str(done['firstErrors']) if done['firstErrors'] else ''}; "
              f"callbacks left {done['callbacksLeft']}")
        for index, name in ((1, "UI process"), (2, "web process")):
            def level(samples, pick=statistics.median):
                return mib(pick(s[index] for s in samples)) if samples else float("nan")
            print(f"  {name:12} RSS MiB: start {level(start):7.1f}  peak {level(peak, max):7.1f}  "
                  f"end {level(end):7.1f}  (end/start {level(end) / level(start):.3f})")


if __name__ == "__main__":
    main()
