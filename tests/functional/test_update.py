"""The update every launch checks for, against a loopback HTTPS release server: a program that
runs from a bundle in a temporary folder finds a newer signed release, installs it in place of
its bundle and starts the new bundle's executable; every failure leaves one line and the
installed bundle as it was. The same steps as page commands, from a local page of the test
build whose table grants them."""

import base64
import fcntl
import http.server
import io
import json
import os
import pathlib
import shutil
import signal
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.parse

import harness

RELEASE_PORT = 61445
MANIFEST_PATH = "/storage/v1/object/public/releases/tandemora/latest.json"
PACKAGE_PATH = "/releases/Tandemora.app.tar.gz"
UPDATER_PAGE = "corvane://localhost/functional/updater.html"
RUNNING_VERSION = "0.1.0"
OTA = "[tandemora-desktop] OTA staged \u2014 update check no-op: "

IDENTIFIER = "com.tandemora.desktop"


def info_plist(version, identifier=IDENTIFIER, executable="tandemora-desktop"):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            f'<key>CFBundleExecutable</key><string>{executable}</string>'
            f'<key>CFBundleIdentifier</key><string>{identifier}</string>'
            f'<key>CFBundleShortVersionString</key><string>{version}</string></dict></plist>\n')


def elf_head(machine):
    """The start of a 64-bit little-endian ELF executable for `machine`."""
    return b"\x7fELF\x02\x01\x01" + bytes(9) + (2).to_bytes(2, "little") + machine.to_bytes(2, "little") + bytes(64)


class ReleaseServer:
    """HTTPS on the test build's release port: a route table of path -> (status, body), or
    -> a function of the request headers giving them."""

    def __init__(self, tls_dir):
        self.routes = {}
        self.requests = []
        # Set to let the answers of routes with status None (no answer yet) go.
        self.release_held = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests.append(self.path)
                path = urllib.parse.urlsplit(self.path).path
                route = owner.routes.get(path, (404, b"not found"))
                status, body = route(self.headers) if callable(route) else route
                if status is None:
                    owner.release_held.wait(60)
                    status = 204
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Content-Type", "application/octet-stream")
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pathlib.Path(tls_dir) / "chain.pem", pathlib.Path(tls_dir) / "leaf.key")
        self.server = harness._Server(("127.0.0.1", RELEASE_PORT), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.release_held.set()
        self.server.shutdown()
        self.server.server_close()


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, link=""):
    return name, kind, data, mode, link


def package(entries):
    """A gzip-compressed tar of the given (name, type, data, mode, link) entries, in order."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        for name, kind, data, mode, link in entries:
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.linkname, info.mtime = kind, mode, link, 1_700_000_000
            if kind == tarfile.REGTYPE:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    return buffer.getvalue()


def new_bundle(record, plist=None, executable=None):
    """The next release: an executable that records its arguments and ends."""
    script = f'#!/bin/sh\nprintf "%s\\n" "$@" > "{record}.part" && mv "{record}.part" "{record}"\n'
    return [
        entry("Tandemora.app/", tarfile.DIRTYPE, mode=0o755),
        entry("Tandemora.app/Contents/", tarfile.DIRTYPE, mode=0o755),
        entry("Tandemora.app/Contents/Info.plist", data=(plist or info_plist("0.2.0")).encode()),
        entry("Tandemora.app/Contents/MacOS/", tarfile.DIRTYPE, mode=0o755),
        entry("Tandemora.app/Contents/MacOS/tandemora-desktop", data=executable or script.encode(), mode=0o755),
        entry("Tandemora.app/Contents/Resources/", tarfile.DIRTYPE, mode=0o755),
        entry("Tandemora.app/Contents/Resources/release.txt", data=b"0.2.0\n"),
    ]


def tree(root):
    """Every path below `root`, relative, with a trailing "/" for directories."""
    found = set()
    for folder, dirs, files in os.walk(root):
        rel = pathlib.Path(folder).relative_to(root)
        found.update(f"{rel / d}/" if str(rel) != "." else f"{d}/" for d in dirs)
        found.update(str(rel / f) if str(rel) != "." else f for f in files)
    return found


def test_build_files():
    """The test build's launcher, the application it starts and the toolkit module, all from one
    folder."""
    program = pathlib.Path(harness.CONFIG["program"])
    return [program, pathlib.Path(f"{program}-core"), program.parent / "tandemora-gtk.so"]


def install_program(program, bundle):
    """A launcher and its application copied into the bundle as tandemora-desktop(-core)."""
    shutil.copy2(program, bundle / "Contents/MacOS/tandemora-desktop")
    shutil.copy2(f"{program}-core", bundle / "Contents/MacOS/tandemora-desktop-core")


def install_test_build(bundle):
    """The test build copied into a bundle of its own, as an install lays it out."""
    (bundle / "Contents/MacOS").mkdir(parents=True)
    (bundle / "Contents/Info.plist").write_text(info_plist(RUNNING_VERSION))
    program, _, module = test_build_files()
    install_program(program, bundle)
    shutil.copy2(module, bundle / "Contents/MacOS" / module.name)


class UpdateTest(harness.FunctionalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.releases = ReleaseServer(harness.CONFIG["tls_dir"])

    @classmethod
    def tearDownClass(cls):
        cls.releases.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.releases.routes.clear()
        self.releases.requests.clear()
        # The installed program: the test build copied into a bundle of its own.
        self.root = self.data_home / "Applications"
        self.bundle = self.root / "Tandemora.app"
        install_test_build(self.bundle)
        self.installed = tree(self.bundle)
        self.record = self.data_home / "relaunched-with.txt"

    def sign(self, data, key=None, trusted_comment="timestamp:1700000000\tfile:Tandemora.app.tar.gz"):
        with tempfile.TemporaryDirectory() as work:
            path = pathlib.Path(work) / "package"
            path.write_bytes(data)
            subprocess.run(["minisign", "-S", "-s", key or harness.CONFIG["release_key"], "-m", str(path),
                            "-t", trusted_comment], check=True, capture_output=True, stdin=subprocess.DEVNULL)
            return base64.b64encode((path.parent / "package.minisig").read_bytes()).decode()

    def publish(self, data, version="0.2.0", signature=None, url=None):
        manifest = {
            "version": version,
            "notes": "Test release",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {
                "linux-x86_64-app": {
                    "signature": signature if signature is not None else self.sign(data),
                    "url": url or f"https://127.0.0.1:{RELEASE_PORT}{PACKAGE_PATH}",
                },
            },
        }
        self.releases.routes[MANIFEST_PATH] = (200, json.dumps(manifest).encode())
        self.releases.routes[PACKAGE_PATH] = (200, data)

    def start_installed(self, args=(), extra_env=None):
        return self.start(executable=self.bundle / "Contents/MacOS/tandemora-desktop", args=args, extra_env=extra_env)

    def lines(self, program, marker):
        return [line for line in program.stderr().splitlines() if marker in line]

    def assert_untouched(self, outside=()):
        self.assertEqual(tree(self.bundle), self.installed)
        self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["Tandemora.app"])
        for path in outside:
            self.assertFalse(os.path.lexists(path), path)

    def test_a_newer_release_is_installed_and_its_executable_started_with_the_same_arguments(self):
        data = package(new_bundle(self.record))
        self.publish(data)
        args = ["--flag", "tandemora://invite/abc", "two words"]
        program = self.start_installed(args)
        self.assertEqual(program.wait(30), 0, program.stderr())
        self.assertEqual(self.lines(program, "updating"), [f"[tandemora-desktop] updating {RUNNING_VERSION} -> 0.2.0"])
        self.assertEqual(self.lines(program, "OTA staged"), [])
        harness.wait_until(self.record.exists, 10, 0.1, "the new bundle's executable")
        self.assertEqual(self.record.read_text().splitlines(), args)
        # Exactly the archive's contents under the installed name, and no working folder left.
        expected = {name[len("Tandemora.app/"):] for name, *_ in new_bundle(self.record)} - {""}
        self.assertEqual(tree(self.bundle), expected)
        self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["Tandemora.app"])
        self.assertEqual((self.bundle / "Contents/MacOS/tandemora-desktop").stat().st_mode & 0o777, 0o755)
        self.assertEqual(self.releases.requests[0].split("?")[0], MANIFEST_PATH)

    def test_no_newer_release_leaves_no_line_and_the_program_running(self):
        cases = [
            ("the server has nothing (204)", lambda: self.releases.routes.update({MANIFEST_PATH: (204, b"")})),
            ("the same version", lambda: self.publish(package(new_bundle(self.record)), version=RUNNING_VERSION)),
            ("an older version", lambda: self.publish(package(new_bundle(self.record)), version="0.0.9")),
        ]
        for name, serve in cases:
            with self.subTest(name):
                self.releases.routes.clear()
                self.releases.requests.clear()
                serve()
                program = self.start_installed()
                harness.wait_until(lambda: self.releases.requests, 15, 0.1, "the release check")
                time.sleep(1)
                self.assertIsNone(program.proc.poll(), program.stderr())
                self.assertEqual(self.lines(program, "OTA staged") + self.lines(program, "updating"), [])
                self.assertNotIn(PACKAGE_PATH, self.releases.requests)
                program.stop()
                self.assert_untouched()

    def test_a_refused_release_leaves_one_line_and_the_bundle_as_it_was(self):
        outside = self.data_home / "outside"
        other_key = self.data_home / "other"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", f"{other_key}.pub", "-s", f"{other_key}.key"],
                       check=True, capture_output=True)
        good = package(new_bundle(self.record))
        top = entry("Tandemora.app/", tarfile.DIRTYPE, mode=0o755)
        aarch64 = 183
        # (name, package, signature (None: a good one), the line's whole text or its end)
        cases = [
            ("signed with another key", good, self.sign(good, key=f"{other_key}.key"),
             OTA + "The signature was created with a different key than the one provided"),
            ("a package other than the signed one", good + b"\0", self.sign(good),
             OTA + "The signature verification failed"),
            ("a path that climbs out", package([top, entry("Tandemora.app/../../outside", data=b"x")]), None,
             "`Tandemora.app/../../outside` leaves the bundle directory"),
            ("an absolute path", package([top, entry(f"{outside}", data=b"x")]), None,
             f"`{outside}` has an absolute path"),
            ("a symbolic link, then a write through it",
             package([top, entry("Tandemora.app/link", tarfile.SYMTYPE, link=str(self.data_home)),
                      entry("Tandemora.app/link/outside", data=b"x")]), None,
             "`Tandemora.app/link/outside` would be written through a symbolic link"),
            ("a device node", package([top, entry("Tandemora.app/null", tarfile.CHRTYPE)]), None,
             "`Tandemora.app/null` is a device, FIFO or socket"),
            ("not a gzip tar", b"PK\x03\x04 a zip, not a tar", None, "Unrecognized archive format"),
            ("an earlier release than announced", package(new_bundle(self.record, info_plist("0.0.1"))), None,
             OTA + "The update's Info.plist says version `0.0.1`, not the announced 0.2.0"),
            ("another program", package(new_bundle(self.record, info_plist("0.2.0", "com.example.other"))), None,
             OTA + "The update is the bundle `com.example.other`, not com.tandemora.desktop"),
            ("an executable that is not there",
             package(new_bundle(self.record, info_plist("0.2.0", executable="missing"))), None,
             OTA + "The update's executable Contents/MacOS/missing is missing"),
            ("an executable for another machine", package(new_bundle(self.record, executable=elf_head(aarch64))), None,
             OTA + "The update's Contents/MacOS/tandemora-desktop is built for 64-bit little-endian AArch64, not for "
                   "this machine's 64-bit little-endian x86-64"),
            ("a file that unpacks past the limit",
             package(new_bundle(self.record) + [entry("Tandemora.app/Contents/Resources/zeros",
                                                      data=bytes(65 * 1024 * 1024))]), None,
             OTA + "The update package unpacks to more than 67108864 bytes"),
        ]
        for name, data, signature, text in cases:
            with self.subTest(name):
                self.releases.routes.clear()
                self.publish(data, signature=signature)
                program = self.start_installed()
                line = harness.wait_until(lambda: self.lines(program, "OTA staged"), 20, 0.1, "the update line")
                time.sleep(0.5)
                self.assertEqual(len(self.lines(program, "OTA staged")), 1, program.stderr())
                self.assertEqual(self.lines(program, "updating"), [f"[tandemora-desktop] updating {RUNNING_VERSION} -> 0.2.0"])
                self.assertTrue(line[0].startswith(OTA) and line[0].endswith(text), line[0])
                self.assertIsNone(program.proc.poll(), program.stderr())
                program.stop()
                self.assert_untouched([outside, self.data_home / "outside", self.record])

    def test_a_manifest_refused_before_the_download_leaves_one_line(self):
        good = package(new_bundle(self.record))
        big = {"version": "0.2.0", "url": f"https://127.0.0.1:{RELEASE_PORT}{PACKAGE_PATH}", "signature": "x",
               "notes": "x" * (1024 * 1024)}
        url = f"https://127.0.0.1:{RELEASE_PORT}{MANIFEST_PATH}"
        cases = [
            ("a package over http", lambda: self.publish(good, url=f"http://127.0.0.1:{RELEASE_PORT}{PACKAGE_PATH}"),
             "The update package URL must use a secure protocol like `https`."),
            ("a manifest over 1 MiB", lambda: self.releases.routes.update({MANIFEST_PATH: (200, json.dumps(big).encode())}),
             f"reading the response from {url} failed: the release manifest is larger than 1 MiB"),
        ]
        for name, serve, text in cases:
            with self.subTest(name):
                self.releases.routes.clear()
                self.releases.requests.clear()
                serve()
                program = self.start_installed()
                line = harness.wait_until(lambda: self.lines(program, "OTA staged"), 20, 0.1, "the update line")
                self.assertEqual(line, [OTA + text])
                self.assertEqual(self.lines(program, "updating"), [])
                self.assertNotIn(PACKAGE_PATH, self.releases.requests)
                self.assertIsNone(program.proc.poll(), program.stderr())
                program.stop()
                self.assert_untouched([self.record])

    def test_a_manifest_without_this_platform_names_the_keys_it_tried_even_for_an_older_version(self):
        manifest = {"version": "0.0.1", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"darwin-aarch64": {"signature": "x", "url": "https://127.0.0.1/x"}}}
        self.releases.routes[MANIFEST_PATH] = (200, json.dumps(manifest).encode())
        program = self.start_installed()
        line = harness.wait_until(lambda: self.lines(program, "OTA staged"), 20, 0.1, "the update line")
        self.assertEqual(line, [OTA + ' None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were '
                                      'found in the response `platforms` object'])
        self.assertEqual(self.lines(program, "updating"), [])
        program.stop()

    def test_quitting_while_the_check_waits_for_the_server_ends_at_once(self):
        self.releases.release_held.clear()
        self.addCleanup(self.releases.release_held.set)
        self.releases.routes[MANIFEST_PATH] = (None, b"")
        program = self.start_installed()
        harness.wait_until(lambda: self.releases.requests, 20, 0.1, "the release check")
        program.wait_window()
        program.proc.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(5), 0, program.stderr())
        self.assertEqual(self.lines(program, "OTA staged") + self.lines(program, "updating"), [])
        self.assert_untouched()

    def mount_tmpfs(self, where, size):
        where.mkdir(parents=True, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(where)],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a file system here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(where)], capture_output=True)

    def move_bundle_onto(self, mount, size):
        """Puts the installed bundle on a small file system of its own at `mount`."""
        saved = self.data_home / "saved.app"
        shutil.move(self.bundle, saved)
        self.mount_tmpfs(mount, size)
        if mount == self.root:
            shutil.copytree(saved, self.bundle, symlinks=True)
        else:
            shutil.copytree(saved, self.bundle, symlinks=True, dirs_exist_ok=True)
        shutil.rmtree(saved)

    def test_a_failed_installation_leaves_the_bundle_as_it_was(self):
        bundle_size = sum(os.path.getsize(path) for path in test_build_files())
        cases = [
            # The working folders go beside the bundle, on a file system too small for the
            # new one.
            ("a full disk", self.root, bundle_size + 4 * 1024 * 1024, "No space left on device"),
            # The bundle is a file system of its own (the working folders beside it are on
            # another one): it cannot be exchanged.
            ("the bundle is a mount point", self.bundle, 2 * bundle_size, "Device or resource busy"),
        ]
        big = os.urandom(8 * 1024 * 1024)
        data = package(new_bundle(self.record) + [entry("Tandemora.app/Contents/Resources/big.bin", data=big)])
        for name, mount, size, text in cases:
            with self.subTest(name):
                self.move_bundle_onto(mount, size)
                self.publish(data)
                program = self.start_installed()
                line = harness.wait_until(lambda: self.lines(program, "OTA staged"), 30, 0.1, "the update line")
                self.assertTrue(line[0].startswith(OTA) and line[0].endswith(text), line[0])
                self.assertIsNone(program.proc.poll(), program.stderr())
                program.stop()
                self.assert_untouched([self.record])
                subprocess.run(["umount", "-l", str(mount)], capture_output=True)
                self.setUp_bundle_again()

    def setUp_bundle_again(self):
        shutil.rmtree(self.root, ignore_errors=True)
        install_test_build(self.bundle)

    def test_a_killed_installation_leaves_a_runnable_bundle(self):
        data = package(new_bundle(self.record))
        new_tree = {name[len("Tandemora.app/"):] for name, *_ in new_bundle(self.record)} - {""}
        # (step the program is killed at, whether the new bundle is in place by then)
        for step, replaced in [("working directories", False), ("checked", False), ("synced", False),
                               ("swapped", True), ("old removed", True)]:
            with self.subTest(step):
                self.setUp_bundle_again()
                self.publish(data)
                program = self.start_installed(extra_env={"TANDEMORA_FUNCTIONAL_PAUSE_AT": step})
                harness.wait_until(lambda: f"[update] paused at {step}" in program.stderr(), 30, 0.1, step)
                program.proc.kill()
                program.proc.wait()
                if replaced:
                    self.assertEqual(tree(self.bundle), new_tree)
                    subprocess.run([self.bundle / "Contents/MacOS/tandemora-desktop", "ran"], check=True, timeout=10)
                    self.assertEqual(self.record.read_text(), "ran\n")
                    self.record.unlink()
                else:
                    self.assertEqual(tree(self.bundle), self.installed)
                    self.assertEqual((self.bundle / "Contents/MacOS/tandemora-desktop").read_bytes(),
                                     pathlib.Path(harness.CONFIG["program"]).read_bytes())
        # What an interrupted installation left beside the bundle does not stop the next one.
        self.setUp_bundle_again()
        program = self.start_installed(extra_env={"TANDEMORA_FUNCTIONAL_PAUSE_AT": "unpacked"})
        harness.wait_until(lambda: "[update] paused at unpacked" in program.stderr(), 30, 0.1, "unpacked")
        program.proc.kill()
        program.proc.wait()
        program = self.start_installed(args=["again"])
        self.assertEqual(program.wait(30), 0, program.stderr())
        harness.wait_until(self.record.exists, 10, 0.1, "the new bundle's executable")
        self.assertEqual(tree(self.bundle), new_tree)

    def root_folder(self):
        """A folder for a system-wide install: it and every folder above it root's alone (the
        build tree's folder), as the administrator's helper requires; removed with the test."""
        base = pathlib.Path(harness.CONFIG["tls_dir"]).parent
        folders = [base, *base.parents]
        if os.geteuid() != 0 or any(f.stat().st_uid != 0 or f.stat().st_mode & 0o022 for f in folders):
            self.skipTest(f"needs root and a build tree whose folders up to / are root's alone ({base})")
        folder = pathlib.Path(tempfile.mkdtemp(prefix="system-", dir=base))
        folder.chmod(0o755)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    def use_system_bundle(self):
        """The installed program moved to a folder of root's alone."""
        self.root = self.root_folder() / "Applications"
        self.bundle = self.root / "Tandemora.app"
        install_test_build(self.bundle)
        self.installed = tree(self.bundle)

    def run_helper(self, executable, arguments, package_data):
        """The administrator's helper as pkexec runs it: as root, the package on its standard
        input."""
        with tempfile.TemporaryFile() as package_file:
            package_file.write(package_data)
            package_file.seek(0)
            return subprocess.run([executable, "--update-helper", *arguments], stdin=package_file,
                                  capture_output=True, text=True, timeout=60)

    def test_the_administrators_helper_takes_nothing_its_caller_could_aim(self):
        """A second user (nobody) prepares what the helper, run as root, is given or lies in."""
        self.use_system_bundle()
        top = self.root.parent
        launcher = self.bundle / "Contents/MacOS/tandemora-desktop"
        helper_line = "[tandemora-desktop] update helper: "
        # A root-owned folder the attacks aim at.
        victim = top / "victim"
        (victim / "inside").mkdir(parents=True)
        (victim / "inside/file").write_text("root's")

        def victim_untouched():
            for path in [victim, *victim.rglob("*")]:
                self.assertEqual((path.lstat().st_uid, path.lstat().st_gid), (0, 0), path)
            self.assertEqual((victim / "inside/file").read_text(), "root's")

        def as_nobody(*command):
            return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", *command]

        newer = package(new_bundle(self.record))
        older = package(new_bundle(self.record, info_plist("0.0.1")))

        with self.subTest("an older signed release"):
            ran = self.run_helper(launcher, [self.sign(older)], older)
            self.assertEqual(ran.returncode, 1, ran.stderr)
            self.assertEqual(ran.stderr, helper_line + "The update's Info.plist says version `0.0.1`, not newer "
                                                       "than the installed 0.1.0\n")
            self.assertEqual(tree(self.bundle), self.installed)

        with self.subTest("a path named to the helper"):
            ran = self.run_helper(launcher, [self.sign(newer), str(victim / "Evil.app")], newer)
            self.assertEqual(ran.returncode, 1, ran.stderr)
            self.assertEqual(ran.stderr, helper_line + "usage: --update-helper <signature>, with the package on "
                                                       "standard input; the bundle is the one this executable lies in, "
                                                       "and nothing else is taken\n")
            self.assertEqual(tree(self.bundle), self.installed)
            victim_untouched()

        with self.subTest("a bundle in a folder its caller swaps"):
            # nobody's folder holds two copies of the program, x and y, which nobody keeps
            # exchanging; y also holds what would aim a walk by path at the victim.
            own = top / "nobody"
            for name in ("x", "y"):
                install_test_build(own / name / "Evil.app")
            os.symlink(victim, own / "y/corvane_updated_appAAAAAA")
            os.symlink(victim, own / "y/Evil.app/Contents/Resources")
            subprocess.run(["chown", "-R", "-h", "nobody:nogroup", own], check=True)
            swapper = subprocess.Popen(as_nobody(
                sys.executable, "-c",
                "import ctypes, sys, time\n"
                "libc = ctypes.CDLL(None, use_errno=True)\n"
                "end = time.monotonic() + 30\n"
                "while time.monotonic() < end:\n"
                "    libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)\n",
                str(own / "x"), str(own / "y")))
            self.addCleanup(swapper.wait)
            self.addCleanup(swapper.kill)
            for _ in range(3):
                ran = self.run_helper(own / "x/Evil.app/Contents/MacOS/tandemora-desktop", [self.sign(newer)], newer)
                self.assertEqual(ran.returncode, 1, ran.stderr)
                self.assertEqual(ran.stderr, helper_line + f"the folder {own} may be changed by others than root "
                                                           "(owner 65534, mode 0755)\n")
            swapper.kill()
            victim_untouched()
            self.assertEqual(sorted(p.name for p in own.iterdir()), ["x", "y"])

        with self.subTest("another user locks the bundle's folder"):
            holder = subprocess.Popen(as_nobody("flock", "-x", str(self.root), "sleep", "60"))
            self.addCleanup(holder.wait)
            self.addCleanup(holder.kill)
            harness.wait_until(lambda: subprocess.run(["flock", "-n", "-x", str(self.root), "true"]).returncode != 0,
                               10, 0.1, "nobody's lock on the folder")
            ran = self.run_helper(launcher, [self.sign(newer)], newer)
            self.assertEqual((ran.returncode, ran.stderr), (0, ""))
            self.assertEqual(tree(self.bundle), {name[len("Tandemora.app/"):] for name, *_ in new_bundle(self.record)} - {""})
            self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["Tandemora.app"])
            self.assertEqual(self.bundle.stat().st_uid, 0)
            holder.kill()
        victim_untouched()

    def test_a_bundle_folder_the_user_cannot_change_is_replaced_through_the_administrator_prompt(self):
        # The folder is made immutable, so the program cannot change it; the stand-in for pkexec
        # (at the path compiled into the test build) lifts that while the helper runs, as root
        # would have the right to.
        self.use_system_bundle()
        if subprocess.run(["chattr", "+i", str(self.root)], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable flag")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(self.root)], capture_output=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", str(self.bundle)], capture_output=True)
        stand_in = pathlib.Path(harness.CONFIG["tls_dir"]).parent / "stand-in/pkexec"
        stand_in.parent.mkdir(exist_ok=True)
        asked = self.data_home / "pkexec-arguments"
        data = package(new_bundle(self.record))
        new_tree = {name[len("Tandemora.app/"):] for name, *_ in new_bundle(self.record)} - {""}
        failed = OTA + "Failed to move the new app into place"
        held = []

        lock = self.root / ".Tandemora.app.lock"

        def hold_the_lock():
            # Another installer (root's helper started by another user, say) holds the lock.
            subprocess.run(["chattr", "-i", str(self.root)], check=True)
            fd = os.open(lock, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW, 0o600)
            subprocess.run(["chattr", "+i", str(self.root)], check=True)
            fcntl.flock(fd, fcntl.LOCK_EX)
            held.append(fd)

        def release_the_lock():
            for fd in held:
                os.close(fd)
                subprocess.run(["chattr", "-i", str(self.root)], check=True)
                lock.unlink()
                subprocess.run(["chattr", "+i", str(self.root)], check=True)
            held.clear()

        # (case, what the stand-in does before it runs the helper (None: the prompt is
        # dismissed), set-up, the line expected or None for success, the helper's line)
        cases = [
            ("dismissed", None, None, failed, None),
            ("the package changed while the prompt waited", "printf x >> /proc/self/fd/0", None, failed,
             "update helper: The signature verification failed"),
            ("the exchange fails", "", lambda: subprocess.run(["chattr", "+i", str(self.bundle)], check=True), failed,
             "update helper: rename "),
            ("another installation holds the lock", "", hold_the_lock,
             OTA + "Another update is being installed", "update helper: Another update is being installed"),
            ("granted", "", None, None, None),
        ]
        for name, before, prepare, line, helper_line in cases:
            with self.subTest(name):
                granted = (f'chattr -i "{self.root}"\n{before}\n"$@"\nstatus=$?\nchattr +i "{self.root}"\n'
                           'exit $status\n')
                stand_in.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{asked}"\n' +
                                    (granted if before is not None else "exit 126\n"))
                stand_in.chmod(0o755)
                if prepare:
                    prepare()
                self.publish(data)
                program = self.start_installed(args=["elevated"])
                if line is None:
                    self.assertEqual(program.wait(30), 0, program.stderr())
                    harness.wait_until(self.record.exists, 10, 0.1, "the new bundle's executable")
                    self.assertEqual(tree(self.bundle), new_tree)
                    self.assertEqual(self.record.read_text(), "elevated\n")
                    self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["Tandemora.app"])
                else:
                    found = harness.wait_until(lambda: self.lines(program, "OTA staged"), 30, 0.1, "the update line")
                    self.assertEqual(found, [line])
                    if helper_line:
                        self.assertTrue(any(l.startswith("[tandemora-desktop] " + helper_line)
                                            for l in program.stderr().splitlines()), program.stderr())
                    program.stop()
                    subprocess.run(["chattr", "-i", str(self.bundle)], capture_output=True)
                    release_the_lock()
                    self.assert_untouched([self.record])
                # pkexec runs this very program in its helper mode, with the signature alone:
                # no path, no version.
                arguments = asked.read_text().split("\n")[:-1]
                self.assertEqual(arguments, [str(self.bundle / "Contents/MacOS/tandemora-desktop"),
                                             "--update-helper", self.sign(data)])

    def serve_to_the_page(self, data, signature=None):
        """The release, for requests with the header the updater page sends; the start-up
        check, without it, finds nothing."""
        self.publish(data, signature=signature)
        manifest = self.releases.routes[MANIFEST_PATH]
        self.releases.routes[MANIFEST_PATH] = (
            lambda headers: manifest if headers.get("X-Page-Check") == "yes" else (204, b""))

    def start_updater_page(self, query=""):
        """The test build that grants the updater's commands, installed in the bundle, on the
        updater page."""
        install_program(harness.CONFIG["grants_program"], self.bundle)
        self.installed = tree(self.bundle)
        return self.start(url=UPDATER_PAGE + query, executable=self.bundle / "Contents/MacOS/tandemora-desktop")

    def test_a_page_checks_downloads_and_installs_through_the_updater_commands(self):
        entries = new_bundle(self.record) + [
            entry("Tandemora.app/Contents/Resources/big.bin", data=os.urandom(3 * 1024 * 1024))]
        data = package(entries)
        self.serve_to_the_page(data)
        program = self.start_updater_page()
        result = self.report("updater", timeout=60)
        check = result["check"].get("ok")
        self.assertIsNotNone(check, result)
        self.assertIsInstance(check.pop("rid"), int)
        self.assertEqual(check.pop("rawJson")["platforms"]["linux-x86_64-app"]["url"],
                         f"https://127.0.0.1:{RELEASE_PORT}{PACKAGE_PATH}")
        self.assertEqual(check, {"currentVersion": RUNNING_VERSION, "version": "0.2.0",
                                 "date": "2026-12-01T10:00:00Z", "body": "Test release"})
        self.assertEqual(result["download"], {"ok": None})
        # Started with the length, Progress adding up to it, Finished; then the channel's end.
        events = result["events"]["messages"]
        self.assertEqual(result["events"]["index"], len(events))
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(data)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertTrue(progress)
        self.assertEqual({event["event"] for event in progress}, {"Progress"})
        self.assertEqual(sum(event["data"]["chunkLength"] for event in progress), len(data))
        self.assertEqual(result["install"], {"ok": None})
        self.assertEqual(tree(self.bundle), {name[len("Tandemora.app/"):] for name, *_ in entries} - {""})
        self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["Tandemora.app"])
        # The page restarts the program when it wants to; nothing relaunched it.
        time.sleep(0.5)
        self.assertIsNone(program.proc.poll(), program.stderr())
        self.assertFalse(self.record.exists())
        self.assertEqual(self.lines(program, "OTA staged") + self.lines(program, "updating"), [])
        self.assertEqual(self.releases.requests.count(PACKAGE_PATH), 1)
        program.stop()

    def test_a_page_download_with_a_bad_signature_answers_its_text_and_installs_nothing(self):
        data = package(new_bundle(self.record))
        self.serve_to_the_page(data, signature=self.sign(b"other bytes"))
        program = self.start_updater_page()
        result = self.report("updater", timeout=60)
        self.assertEqual(result["download"], {"error": "The signature verification failed"})
        self.assertEqual(result["events"]["messages"][-1], {"event": "Finished"})
        self.assertEqual(result["install"], {"error": "The update has not been downloaded yet"})
        self.assertIsNone(program.proc.poll(), program.stderr())
        program.stop()
        self.assert_untouched([self.record])


if __name__ == "__main__":
    harness.main()
