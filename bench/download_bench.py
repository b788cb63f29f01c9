#!/usr/bin/python3
"""A large download in the program against curl on the same file from the same server.

Serves a file of SIZE MiB from the functional tests' HTTPS server on loopback (tests/functional/
harness.py) and, alternately for each of RUNS rounds:
  curl     `curl -o` of the file, timed from start to end;
  program  the functional-test build on a private Xvfb screen, on a page that starts the
           download with a link; timed from the server's receiving the request to the file's
           standing complete under its final name in the download folder;
  bare     (with --bare) bench/bare_window on the same page, saving the download with
           --download-to and nothing else, timed the same way: what the engine itself costs.
For the program and the bare window it also prints the longest time its main loop went without running an
idle-priority timer while the download ran (bench/loop_gaps.so, preloaded, due every 5 ms),
and its UI process's resident memory before, at most during, and after the download.
Figures are medians with min-max and the program/curl ratio of the medians. Nothing is asserted.

It holds the functional tests' machine-wide lock while it runs, as they do.

  bench/download_bench.py --program P --tls-dir D --loop-gaps L [--bare B] [--runs N] [--size MiB]
"""

import argparse
import fcntl
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "functional"))
import harness  # noqa: E402


def rss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def core_pid(program, gaps):
    """The UI process: of the program's processes, the one whose main loop runs."""
    for pid, name in program.process_tree():
        if name.startswith(("tandemora", "bare_window")) and (gaps / str(pid)).exists():
            return pid
    raise RuntimeError("no process of the program runs a main loop with the gap timer")


def run_curl(server_url, ca, size, work):
    target = work / "curl.bin"
    start = time.monotonic()
    subprocess.run(["curl", "-sS", "--cacert", str(ca), "-o", str(target), server_url], check=True)
    elapsed = time.monotonic() - start
    assert target.stat().st_size == size
    target.unlink()
    return elapsed


def run_program(display, server, name, size, loop_gaps, work, bare=None, certificate=None):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="run-"))
    downloads = home / "dl"
    downloads.mkdir()
    (home / "config").mkdir()
    (home / "config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    gaps = home / "gaps"
    gaps.mkdir()
    server.reset()
    # The page's link starts the download a while after the page has loaded, as a user's click.
    link = f"/files/{name}%3Fsize%3D{size}"
    url = f"{harness.APP_ORIGIN}/browser.html?download={link}&after=5000"
    extra_env = {"LD_PRELOAD": str(loop_gaps), "TANDEMORA_LOOP_GAPS_DIR": str(gaps)}
    if bare:
        # As the program runs here: no GPU compositing, the web process in its sandbox.
        program = harness.Program(display, home, executable=bare, extra_env=extra_env,
                                  args=[url, "--trust-certificate", str(certificate), "127.0.0.1", "--no-gpu",
                                        "--sandbox", "--download-to", str(downloads)])
    else:
        program = harness.Program(display, home, url, extra_env=extra_env)
    try:
        server.wait_report("ready", 60)
        time.sleep(2)
        pid = core_pid(program, gaps)
        before = rss_kib(pid)
        peak = before
        final = downloads / name
        start = None
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            if start is None and server.requests_for(f"/files/{name}"):
                start = time.monotonic()
            if final.exists() and final.stat().st_size == size:
                break
            peak = max(peak, rss_kib(pid))
            time.sleep(0.01)
        else:
            raise RuntimeError(f"the download did not finish: {program.stderr()[-2000:]}")
        end = time.monotonic()
        time.sleep(2)
        after = rss_kib(pid)
        worst = 0
        gap_file = gaps / str(pid)
        if gap_file.exists():
            for line in gap_file.read_text().splitlines():
                stamp, gap = (int(v) for v in line.split())
                # A line covers the second before its stamp.
                if start * 1e6 <= stamp <= end * 1e6 + 1e6:
                    worst = max(worst, gap)
        return end - start, worst / 1000, before / 1024, peak / 1024, after / 1024
    finally:
        program.stop()


def spread(values, unit, digits=2):
    return (f"{statistics.median(values):.{digits}f} {unit} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--loop-gaps", required=True)
    parser.add_argument("--bare", help="bench/bare_window, for the engine's own figures")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=200, help="MiB")
    args = parser.parse_args()
    harness.CONFIG["program"] = args.program
    harness.CONFIG["tls_dir"] = args.tls_dir
    size = args.size * 1024 * 1024
    name = "large.bin"
    with open(os.path.join(tempfile.gettempdir(), "tandemora-functional.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        tls = harness.make_certificates(args.tls_dir)
        display = harness.Display().start()
        server = harness.PageServer(tls).start()
        work = pathlib.Path(tempfile.mkdtemp(prefix="download-bench-"))
        subjects = ["program"] + (["bare"] if args.bare else [])
        curl = []
        figures = {subject: {"seconds": [], "gap": [], "before": [], "peak": [], "after": []} for subject in subjects}
        try:
            for _ in range(args.runs):
                curl.append(run_curl(f"{harness.APP_ORIGIN}/files/{name}?size={size}", tls / "ca.pem", size, work))
                for subject in subjects:
                    bare = pathlib.Path(args.bare).resolve() if subject == "bare" else None
                    measured = run_program(display, server, name, size, pathlib.Path(args.loop_gaps).resolve(),
                                           work, bare, tls / "leaf.pem")
                    for key, value in zip(("seconds", "gap", "before", "peak", "after"), measured):
                        figures[subject][key].append(value)
        finally:
            server.stop()
            display.stop()
            subprocess.run(["rm", "-rf", str(work)])
    print(f"download of {args.size} MiB over HTTPS on loopback, {args.runs} rounds")
    print(f"  curl                 {spread(curl, 's')}")
    for subject in subjects:
        f = figures[subject]
        print(f"  {subject:<20} {spread(f['seconds'], 's')}")
        print(f"  {subject + ' / curl':<20} {statistics.median(f['seconds']) / statistics.median(curl):.2f}x")
    for subject in subjects:
        f = figures[subject]
        print(f"  {subject}: longest loop gap {spread(f['gap'], 'ms', 1)} (idle-priority timer due every 5 ms)")
        print(f"  {subject}: UI process RSS before {spread(f['before'], 'MiB', 0)}, "
              f"peak {spread(f['peak'], 'MiB', 0)}, after {spread(f['after'], 'MiB', 0)}")

if __name__ == "__main__":
    main()
