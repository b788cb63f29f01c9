"""Shared pieces of the functional tests: a private X display with a window manager, a
throwaway certificate authority, an HTTPS server on loopback that serves the test pages and
collects what they report, and a handle on the running program.

Only the Python standard library and Debian's command-line tools (Xvfb, openbox, xdotool,
wmctrl, openssl, ImageMagick) are used, so the tests run on a fresh machine after scripts/setup.
"""

import fcntl
import http.server
import json
import os
import pathlib
import select
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
PAGES = HERE / "pages"
SOURCE_ROOT = HERE.parent.parent

# Must match tests/functional/CMakeLists.txt: the test build's web-app address is
# https://127.0.0.1:APP_PORT and its trusted certificate lives in the build's tls/ folder.
# The fixed ports lie above the range the kernel draws connections' own ports from (32768-60999
# by default), where a passing connection on a busy machine could hold one.
APP_PORT = 61443
OTHER_PORT = 61444
APP_ORIGIN = f"https://127.0.0.1:{APP_PORT}"
SCREEN = (1920, 1080)

USER_AGENT = (
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.4 Safari/605.1.15"
)

CONFIG = {"program": None, "tls_dir": None, "release_key": None, "grants_program": None, "file_manager": None}


def configure_from_argv():
    """Reads --program, --tls-dir, --release-key (the test build's throwaway minisign secret
    key), --grants-program and --file-manager from the command line (set by CTest), leaving the
    rest for unittest."""
    rest = [sys.argv[0]]
    args = iter(sys.argv[1:])
    for arg in args:
        if arg == "--program":
            CONFIG["program"] = next(args)
        elif arg == "--tls-dir":
            CONFIG["tls_dir"] = next(args)
        elif arg == "--release-key":
            CONFIG["release_key"] = next(args)
        elif arg == "--grants-program":
            CONFIG["grants_program"] = next(args)
        elif arg == "--file-manager":
            CONFIG["file_manager"] = next(args)
        else:
            rest.append(arg)
    CONFIG["program"] = CONFIG["program"] or os.environ.get("TANDEMORA_FUNCTIONAL_PROGRAM")
    CONFIG["tls_dir"] = CONFIG["tls_dir"] or os.environ.get("TANDEMORA_FUNCTIONAL_TLS_DIR")
    if not CONFIG["program"] or not CONFIG["tls_dir"]:
        sys.exit("usage: test_x.py --program <tandemora-desktop-functional> --tls-dir <dir>")
    sys.argv[:] = rest


def spawn(command, **popen_args):
    """Starts `command` so that it ends with this process: setpriv (util-linux, part of every
    Debian system) has the kernel send it SIGTERM when the thread that started it ends, so a run
    that is killed leaves no display, window manager, bus or program behind. The command keeps
    setpriv's process id, since setpriv executes it. Start it from a thread that lives as long
    as the run (the main thread)."""
    return subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--", *command], **popen_args)


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class StandInService:
    """A stand-in desktop service on a run's session bus, one of the programs built beside the
    stand-in file manager: it prints "ready" once it owns its bus name, then a line for each call
    it records."""

    def __init__(self, name, bus):
        program = pathlib.Path(CONFIG["file_manager"]).parent / name
        self.proc = subprocess.Popen([str(program)], env=bus.apply(dict(os.environ)), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, text=True)
        if self.line(10) != "ready":
            self.stop()
            raise RuntimeError(f"the stand-in {name} did not take its name")

    def line(self, timeout):
        """The next recorded line, or None when none comes within `timeout` seconds."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()


def proc_stat(pid):
    """The fields of /proc/<pid>/stat after the command name (state first), or None once the
    process is gone."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None


# --------------------------------------------------------------------------------------------
# Display


class Display:
    """Xvfb on a free display number, with openbox as the window manager (focus, close
    requests and placement need one) unless `window_manager` is false."""

    def __init__(self, size=SCREEN, window_manager=True):
        self.size = size
        self.window_manager = window_manager
        self.xvfb = None
        self.wm = None
        self.name = None

    def start(self):
        read_end, write_end = os.pipe()
        self.xvfb = spawn(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        if not self.window_manager:
            return self
        self.wm = spawn(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0,
                   10, what="openbox")
        return self

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def stop(self):
        for proc in (self.wm, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"{args[0]} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check)

    def windows_of(self, pid):
        """Visible top-level windows of a process."""
        out = self.xdotool("search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """Position and size of a window's client area on the screen."""
        # xwininfo, not xdotool: xdotool's position is off by the frame under a reparenting WM.
        out = self.run("xwininfo", "-id", str(window))
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def frame_extents(self, window):
        """left, right, top, bottom of the window manager's frame around a window."""
        out = self.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(int(x)), str(int(y)), "click", "1")

    def screenshot(self, path, window=None):
        self.run("import", "-window", str(window) if window else "root", str(path))
        return path

    def pixel(self, png, x, y):
        """RGB of one pixel of a PNG, through ImageMagick."""
        out = self.run("convert", str(png), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                       f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:")
        return tuple(int(v) for v in out.split(","))


# --------------------------------------------------------------------------------------------
# Certificates


def make_certificates(directory):
    """A throwaway CA and a leaf certificate for 127.0.0.1 and localhost signed by it.
    The test build trusts leaf.pem (its path is compiled into the test executable); the
    server presents leaf.pem followed by ca.pem."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(dir=directory, prefix="new-"))

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Tandemora functional tests CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1")
    (work / "leaf.ext").write_text(
        "basicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext")
    (work / "chain.pem").write_text((work / "leaf.pem").read_text() + (work / "ca.pem").read_text())
    # Moved into place one by one; every program start reads them afresh.
    for name in ("ca.pem", "leaf.pem", "leaf.key", "chain.pem"):
        os.replace(work / name, directory / name)
    shutil.rmtree(work)
    return directory


# --------------------------------------------------------------------------------------------
# HTTPS server


class Request:
    def __init__(self, port, method, path, headers):
        self.port = port
        self.method = method
        self.path = path
        self.headers = headers


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self):
        self.server.owner.record(Request(self.server.server_address[1], self.command, self.path,
                                         dict(self.headers.items())))

    def _send(self, status, body=b"", content_type="text/plain", extra=None, store=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if not store:
            self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_OPTIONS(self):
        self._record()
        self._send(204, extra={"Access-Control-Allow-Methods": "POST, GET",
                               "Access-Control-Allow-Headers": "Content-Type"})

    def do_POST(self):
        self._record()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        path = urllib.parse.urlsplit(self.path).path
        if path != "/report":
            return self._send(404, b"not found")
        try:
            report = json.loads(body)
        except ValueError:
            return self._send(400, b"bad json")
        report["_origin"] = self.headers.get("Origin")
        report["_port"] = self.server.server_address[1]
        self.server.owner.add_report(report)
        self._send(204)

    def do_GET(self):
        self._record()
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        # ?delay=<ms> holds the answer back, keeping a navigation in progress that long.
        delay = urllib.parse.parse_qs(parts.query).get("delay")
        if delay:
            time.sleep(int(delay[0]) / 1000)
        if path == "/once":
            # "first" for the first request of a key, "again" afterwards: a page that must act
            # only once across program runs asks here.
            key = urllib.parse.parse_qs(parts.query).get("key", [""])[0]
            with self.server.owner.lock:
                seen = key in self.server.owner.once
                self.server.owner.once.add(key)
            return self._send(200, b"again" if seen else b"first")
        if path.startswith("/files/"):
            return self._send_file(urllib.parse.unquote(path[len("/files/"):]), urllib.parse.parse_qs(parts.query))
        if path == "/":
            path = "/index.html"
        if path == "/welcome_notice.js":
            file = SOURCE_ROOT / "src/shell/welcome_notice.js"
        else:
            pages = self.server.owner.pages
            file = (pages / path.lstrip("/")).resolve()
            if pages not in file.parents or not file.is_file():
                return self._send(404, b"not found")
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".png": "image/png"}
        # ?store=1 leaves "no-store" out, so that the engine may keep the page in its page cache.
        store = "store" in urllib.parse.parse_qs(parts.query)
        self._send(200, file.read_bytes(), types.get(file.suffix, "application/octet-stream"), store=store)


    def _send_file(self, name, query):
        """/files/<name>: `size` bytes (default 1000) of a repeated pattern, answered as `type`
        (default application/octet-stream) with `disposition` (attachment, the default, or
        none); `fail=1` ends the connection half-way through the promised body."""
        size = int(query.get("size", ["1000"])[0])
        kind = query.get("type", ["application/octet-stream"])[0]
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(size))
        self.send_header("Cache-Control", "no-store")
        if query.get("disposition", ["attachment"])[0] == "attachment":
            self.send_header("Content-Disposition", f"attachment; filename=\"{name}\"")
        self.end_headers()
        chunk = (name.encode() + b"\n") * (65536 // (len(name) + 1) + 1)
        left = size // 2 if query.get("fail") else size
        try:
            while left > 0:
                piece = chunk[:min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece)
            self.wfile.flush()
        except OSError:
            return
        if query.get("fail"):
            self.close_connection = True
            self.connection.shutdown(2)

    @staticmethod
    def file_bytes(name, size=1000):
        """What /files/<name>?size=<size> answers."""
        chunk = (name.encode() + b"\n") * (65536 // (len(name) + 1) + 1)
        data = b""
        while len(data) < size:
            data += chunk[:min(size - len(data), len(chunk))]
        return data


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class PageServer:
    """HTTPS on 127.0.0.1 at the test build's port and a second port (another origin), serving
    the files of `pages` (the test pages unless a benchmark brings its own).
    Pages POST JSON reports to /report; every request is recorded with its headers."""

    def __init__(self, tls_dir, ports=(APP_PORT, OTHER_PORT), pages=PAGES):
        self.tls_dir = pathlib.Path(tls_dir)
        self.pages = pathlib.Path(pages).resolve()
        self.ports = ports
        self.servers = []
        self.lock = threading.Condition()
        self.reports = []
        self.requests = []
        self.once = set()

    def start(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.tls_dir / "chain.pem", self.tls_dir / "leaf.key")
        for port in self.ports:
            server = _Server(("127.0.0.1", port), Handler)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            server.owner = self
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)
        return self

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def reset(self):
        with self.lock:
            self.reports.clear()
            self.requests.clear()

    def record(self, request):
        with self.lock:
            self.requests.append(request)
            self.lock.notify_all()

    def add_report(self, report):
        with self.lock:
            self.reports.append(report)
            self.lock.notify_all()

    def wait_report(self, kind, timeout=15, where=None):
        """The first report of a kind (and matching `where`) not yet taken."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for i, report in enumerate(self.reports):
                    if report.get("kind") == kind and (where is None or where(report)):
                        return self.reports.pop(i)
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [r.get("kind") for r in self.reports]
                    raise AssertionError(f"no '{kind}' report within {timeout}s (pending: {seen})")
                self.lock.wait(left)

    def take_all(self, kind):
        """Every pending report of a kind, oldest first."""
        with self.lock:
            taken = [r for r in self.reports if r.get("kind") == kind]
            self.reports[:] = [r for r in self.reports if r.get("kind") != kind]
            return taken

    def requests_for(self, path_prefix):
        with self.lock:
            return [r for r in self.requests if r.path.startswith(path_prefix)]


# --------------------------------------------------------------------------------------------
# Session bus


class SessionBus:
    """A private D-Bus session bus for one program run, ended with it. Without one, every start
    of a GTK program autolaunches a session bus (and an accessibility bus) that outlive it."""

    def __init__(self, env):
        self.proc = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        self.address = self.proc.stdout.readline().decode().strip() if ready else ""
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not print its address")

    def apply(self, env):
        """The program's environment: this bus, and no accessibility bus."""
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env["NO_AT_BRIDGE"] = "1"
        return env

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# --------------------------------------------------------------------------------------------
# The program


UNSET = object()

# The desktop id of the URL handler every run gets (see install_url_handler).
URL_HANDLER = "tandemora-test-handler"
# Variables through which xdg-open would pick a desktop environment's own opener (and so the
# machine's real browser) instead of the test folders' handler.
DESKTOP_VARIABLES = ("XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                     "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER")


def install_url_handler(data_home):
    """Makes a recorder the default application for https, http, mailto and tel in the XDG
    folders of a run: a desktop entry plus mimeapps.list. Each start of it appends its
    arguments (and the desktop file GIO says it launched, if any) to opened.jsonl."""
    data_home = pathlib.Path(data_home)
    data_home.mkdir(parents=True, exist_ok=True)
    log = data_home / "opened.jsonl"
    recorder = data_home / "record-open"
    recorder.write_text(
        f"#!{sys.executable}\n"
        "import json, os, sys\n"
        f"with open({str(log)!r}, 'a') as f:\n"
        "    f.write(json.dumps({'args': sys.argv[1:],"
        " 'desktop_file': os.environ.get('GIO_LAUNCHED_DESKTOP_FILE')}) + '\\n')\n")
    recorder.chmod(0o755)
    schemes = ("https", "http", "mailto", "tel")
    applications = data_home / "data" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / f"{URL_HANDLER}.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Test URL handler\n"
        f"Exec={recorder} %u\n"
        "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    config = data_home / "config"
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}={URL_HANDLER}.desktop\n" for s in schemes))
    return log


class Program:
    """One run of the test build on the test display, with its own XDG directories, in which
    a recorder is the default application for web, mail and phone links. `bus`: a session bus
    the caller owns (by default each run gets its own)."""

    def __init__(self, display, data_home, url=UNSET, extra_env=None, executable=None, args=(), bus=None):
        self.display = display
        self.data_home = pathlib.Path(data_home)
        self.opened_log = install_url_handler(self.data_home)
        env = display.env()
        env.pop("TANDEMORA_DESKTOP_URL", None)
        for name in DESKTOP_VARIABLES:
            env.pop(name, None)
        env["XDG_DATA_HOME"] = str(self.data_home / "data")
        env["XDG_CACHE_HOME"] = str(self.data_home / "cache")
        env["XDG_CONFIG_HOME"] = str(self.data_home / "config")
        env["XDG_RUNTIME_DIR"] = str(self.data_home / "runtime")
        (self.data_home / "runtime").mkdir(mode=0o700, parents=True, exist_ok=True)
        self.own_bus = bus is None
        self.bus = SessionBus(env) if bus is None else bus
        self.bus.apply(env)
        env.update(extra_env or {})
        envb = {k.encode(): v.encode() for k, v in env.items()}
        if url is not UNSET:
            envb[b"TANDEMORA_DESKTOP_URL"] = url if isinstance(url, bytes) else url.encode()
        self.stderr_path = self.data_home / f"stderr-{time.monotonic_ns()}.txt"
        self._stderr = open(self.stderr_path, "wb")
        try:
            self.proc = spawn([executable or CONFIG["program"], *args], env=envb, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=self._stderr)
        except Exception:
            if self.own_bus:
                self.bus.stop()
            raise
        self.window = None

    def wait_window(self, timeout=20):
        def found():
            if self.proc.poll() is not None:
                raise AssertionError(f"program ended with {self.proc.returncode} before showing a window:"
                                     f" {self.stderr()}")
            windows = self.display.windows_of(self.proc.pid)
            return windows[0] if windows else None
        self.window = wait_until(found, timeout, 0.1, "the program's window")
        return self.window

    def activate(self):
        self.display.xdotool("windowactivate", "--sync", str(self.window or self.wait_window()))

    def page_to_screen(self, x, y, inner_height):
        """Screen position of a point given in the page's CSS pixels (device pixel ratio 1):
        the web view fills the window below the menu bar."""
        wx, wy, _, height = self.display.geometry(self.window or self.wait_window())
        return wx + x, wy + (height - inner_height) + y

    def close(self):
        """Asks the window manager to close the window, as the user does with the title bar."""
        self.display.run("wmctrl", "-i", "-c", hex(self.window or self.wait_window()))

    def wait(self, timeout=15):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"program still running after {timeout}s")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.own_bus:
            self.bus.stop()
        self._stderr.close()

    def opened(self):
        """What the URL handler was started with so far: one record per start."""
        if not self.opened_log.exists():
            return []
        return [json.loads(line) for line in self.opened_log.read_text().splitlines()]

    def process_tree(self):
        """(pid, command name) of the program and every process below it."""
        tree, todo = [], [self.proc.pid]
        while todo:
            pid = todo.pop()
            try:
                name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            tree.append((pid, name))
            for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
                try:
                    todo += [int(c) for c in (task / "children").read_text().split()]
                except OSError:
                    pass
        return tree

    def events(self, kind=None):
        """The platform events the test build printed so far, as lists of fields."""
        events = []
        for line in self.stderr().splitlines():
            if line.startswith("[event] "):
                head, *paths = line[len("[event] "):].split("\t")
                fields = head.split(" ") + paths
                if kind is None or fields[0] == kind:
                    events.append(fields)
        return events


# --------------------------------------------------------------------------------------------
# Test case base


class FunctionalTest(unittest.TestCase):
    """One display and one server per test module; one fresh data directory per test."""

    display = None
    server = None

    @classmethod
    def setUpClass(cls):
        make_certificates(CONFIG["tls_dir"])
        cls.display = Display().start()
        try:
            cls.server = PageServer(CONFIG["tls_dir"]).start()
        except Exception:
            cls.display.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.display.stop()

    def setUp(self):
        self.server.reset()
        self._tmp = tempfile.TemporaryDirectory(prefix="tandemora-functional-")
        self.data_home = pathlib.Path(self._tmp.name)
        self.programs = []
        self.addCleanup(self._tmp.cleanup)
        self.addCleanup(self._stop_programs)

    def _stop_programs(self):
        result = self._outcome.result
        if any(test is self or getattr(test, "test_case", None) is self
               for test, _ in result.failures + result.errors):
            self._diagnose()
        for program in self.programs:
            program.stop()

    def _diagnose(self):
        """After a failure: a screenshot, the programs' standard error and the reports and
        requests nobody waited for, so that a failure in CI can be understood."""
        folder = pathlib.Path(CONFIG["tls_dir"]).parent / "failures"
        folder.mkdir(exist_ok=True)
        shot = folder / f"{self.id()}.png"
        try:
            self.display.screenshot(shot)
            print(f"\n[diagnosis] screenshot: {shot}", file=sys.stderr)
        except AssertionError as e:
            print(f"\n[diagnosis] no screenshot: {e}", file=sys.stderr)
        for program in self.programs:
            print(f"[diagnosis] program pid {program.proc.pid}, status {program.proc.poll()}, "
                  f"stderr: {program.stderr()[-2000:]!r}", file=sys.stderr)
        with self.server.lock:
            for report in self.server.reports[-20:]:
                print(f"[diagnosis] pending report: {json.dumps(report)[:500]}", file=sys.stderr)
            paths = [f"{r.port} {r.method} {r.path}" for r in self.server.requests[-30:]]
        print(f"[diagnosis] last requests: {paths}", file=sys.stderr)

    def start(self, url=UNSET, page=None, data_home=None, extra_env=None, executable=None, args=(), bus=None):
        """Starts the program (the test build, or a copy of it or another test build at
        `executable`) with `args`; `page` is a path on the test server given through the address
        override; `bus`: a session bus the caller owns."""
        if page is not None:
            url = f"{APP_ORIGIN}{page}"
        program = Program(self.display, data_home or self.data_home, url, extra_env, executable, args, bus)
        self.programs.append(program)
        return program

    def report(self, kind, timeout=15, where=None):
        return self.server.wait_report(kind, timeout, where)


def main():
    configure_from_argv()
    # The ports and the program's per-user files are the machine's, not the checkout's: one
    # module at a time on this machine, whichever build tree it comes from.
    with open(os.path.join(tempfile.gettempdir(), "tandemora-functional.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        unittest.main(verbosity=2)
