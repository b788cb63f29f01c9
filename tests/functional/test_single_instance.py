"""One running copy: later launches hand their arguments over and end with 0 before opening a
display; the running copy comes to the front (if shown and not minimised) and passes
`tandemora:` links to its page. Deep links from the first launch's arguments, from hand-overs
and through the desktop entry with xdg-open."""

import os
import pathlib
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import time

import harness

SOCKET = pathlib.Path("/tmp/com_tandemora_desktop_si.sock")
PAGE = "/deeplink.html"
ENTRY = harness.SOURCE_ROOT / "packaging/linux/com.tandemora.desktop.desktop"


def is_socket(path):
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


def send_raw(data, keep_open=False):
    """A client of the running copy that is not the program."""
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(str(SOCKET))
    client.sendall(data)
    if keep_open:
        return client
    client.close()
    return None


class SingleInstanceTest(harness.FunctionalTest):
    def setUp(self):
        super().setUp()
        # A copy left by an earlier run would take every launch of this module.
        for path in (SOCKET,):
            if path.exists() or path.is_symlink():
                path.unlink()

    def later_launch(self, *args, env=None, timeout=20):
        """A second launch with no display at all; returns (status, stderr, seconds)."""
        env = dict(env or os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        started = time.monotonic()
        result = subprocess.run([harness.CONFIG["program"], *args], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout)
        return result.returncode, result.stderr, time.monotonic() - started

    def start_running_copy(self, args=()):
        program = self.start(page=PAGE, args=args)
        ready = self.report("ready", timeout=30)
        harness.wait_until(lambda: is_socket(SOCKET), 10, what="the socket")
        return program, ready

    def active_window(self):
        return int(self.display.xdotool("getactivewindow", check=False).strip() or 0)

    def hidden(self, window):
        return "_NET_WM_STATE_HIDDEN" in self.display.run("xprop", "-id", str(window), "_NET_WM_STATE")

    # ---------------------------------------------------------------------------------------

    def test_a_later_launch_hands_over_without_a_display_and_the_socket_lives_with_the_copy(self):
        program, ready = self.start_running_copy()
        window = program.wait_window()
        self.assertEqual(ready["current"], {"ok": None})
        # The page may not register schemes; the permission check says so before the service.
        self.assertEqual(ready["register"], {"error": "Command plugin:deep-link|register not allowed by ACL"})

        status, stderr, _ = self.later_launch()
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(self.display.windows_of(program.proc.pid), [window])
        self.assertIsNone(program.proc.poll())

        program.activate()
        self.display.xdotool("key", "ctrl+q")
        self.assertEqual(program.wait(), 0, program.stderr())
        self.assertFalse(SOCKET.exists())

    def test_a_later_launch_hands_over_without_loading_the_toolkit(self):
        self.start_running_copy()
        # The dynamic loader lists every file it maps, whether needed at start or loaded later.
        env = dict(os.environ, LD_DEBUG="files")
        status, stderr, _ = self.later_launch("tandemora://no-toolkit", env=env)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://no-toolkit"])
        loaded = {pathlib.Path(name).name for name in re.findall(r"\bfile=(\S+)\s+\[", stderr)}
        self.assertIn("libc.so.6", loaded)
        # The launcher hands over with the C and C++ runtime alone: no toolkit, and none of the
        # application's other libraries either.
        self.assertLessEqual(loaded, {"libc.so.6", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"})

    def test_the_window_comes_to_the_front_only_when_shown_and_not_minimised(self):
        program, _ = self.start_running_copy()
        window = program.wait_window()
        # Another application's window, made active.
        helper = pathlib.Path(harness.CONFIG["program"]).parent / "drag_source"
        other = subprocess.Popen([str(helper), "file:///nothing"], env=self.display.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.terminate(), other.wait()))
        other_window = harness.wait_until(lambda: self.display.windows_of(other.pid), 10, 0.1, "another window")[0]
        self.display.xdotool("windowactivate", "--sync", str(other_window))
        harness.wait_until(lambda: self.active_window() == other_window, 5, what="the other window active")

        self.assertEqual(self.later_launch()[0], 0)
        harness.wait_until(lambda: self.active_window() == window, 5, what="the program's window in front")

        self.display.xdotool("windowminimize", "--sync", str(window))
        harness.wait_until(lambda: self.hidden(window), 5, what="the window minimised")
        self.display.xdotool("windowactivate", "--sync", str(other_window))
        self.assertEqual(self.later_launch("tandemora://while-minimised")[0], 0)
        # The link still arrives; the window stays where the user put it.
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://while-minimised"])
        time.sleep(1)
        self.assertTrue(self.hidden(window))
        self.assertNotEqual(self.active_window(), window)

    def test_stale_files_at_the_socket_path_are_replaced(self):
        def stale_socket():
            left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            left.bind(str(SOCKET))
            left.close()  # the file stays, as after a crash

        for name, leave in (("socket", stale_socket), ("regular file", lambda: SOCKET.write_text("left over"))):
            with self.subTest(name):
                self.server.reset()
                leave()
                program, _ = self.start_running_copy()
                self.assertTrue(is_socket(SOCKET))
                self.assertEqual(self.later_launch("tandemora://after-stale")[0], 0)
                self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://after-stale"])
                program.stop()
                self.assertFalse(SOCKET.exists())

    def test_bad_clients_do_not_stop_later_hand_overs(self):
        program, _ = self.start_running_copy()
        idle = send_raw(b"/somewhere", keep_open=True)  # never closes
        self.addCleanup(idle.close)
        send_raw(b"garbage without separator")
        send_raw(b"/w\0\0/app\0tandemora://bad-utf8\0\xff\xfe")
        status, stderr, seconds = self.later_launch("tandemora://after-garbage")
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://after-garbage"])
        # The invalid message was dropped whole.
        time.sleep(0.5)
        self.assertEqual(self.server.take_all("link"), [])
        self.assertIsNone(program.proc.poll())

    def test_a_client_of_another_user_is_refused(self):
        program, _ = self.start_running_copy()
        # Let the other user reach the socket at all; the listener must still refuse it.
        os.chmod(SOCKET, 0o777)
        # The listener may hang up before the client has finished writing.
        client = ("import socket; s = socket.socket(socket.AF_UNIX); s.connect('%s')\n"
                  "try: s.sendall(b'/\\0\\0/app\\0tandemora://from-nobody'); s.close()\n"
                  "except OSError: pass" % SOCKET)
        subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                        "/usr/bin/python3", "-c", client], check=True, timeout=10)
        self.assertEqual(self.later_launch("tandemora://from-owner")[0], 0)
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://from-owner"])
        time.sleep(0.5)
        self.assertEqual(self.server.take_all("link"), [])

    def test_two_launches_at_the_same_moment_give_one_window(self):
        homes = [self.data_home / "a", self.data_home / "b"]
        # Two data folders, one user: one runtime folder.
        runtime = self.data_home / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        programs = [self.start(page=PAGE, data_home=home, extra_env={"XDG_RUNTIME_DIR": str(runtime)})
                    for home in homes]
        ended = harness.wait_until(lambda: [p for p in programs if p.proc.poll() is not None], 20,
                                   what="one launch to hand over")
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].proc.returncode, 0, ended[0].stderr())
        running = [p for p in programs if p is not ended[0]][0]
        running.wait_window()
        self.report("ready", timeout=30)
        time.sleep(1)
        self.assertIsNone(running.proc.poll())
        self.assertEqual(self.display.windows_of(ended[0].proc.pid), [])

    def test_lock_files_of_another_user_leave_the_guard_working(self):
        # Another user's runtime folder named in XDG_RUNTIME_DIR, with a lock file in it; a lock
        # file that user left at the old shared place; and one made on purpose where this
        # user's lock goes when it has no runtime folder of its own.
        parent = pathlib.Path(tempfile.mkdtemp(prefix="tandemora-foreign-"))
        self.addCleanup(shutil.rmtree, parent)
        parent.chmod(0o711)
        runtime = parent / "runtime"
        runtime.mkdir(mode=0o700)
        os.chown(runtime, 65534, 65534)
        planted = [runtime / "com_tandemora_desktop_si.sock.lock", pathlib.Path(f"{SOCKET}.lock"),
                   pathlib.Path(f"{SOCKET}.{os.geteuid()}.lock")]
        for path in planted[1:]:
            path.unlink(missing_ok=True)
            self.addCleanup(path.unlink, missing_ok=True)
        subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "/usr/bin/touch",
                        *planted], check=True, timeout=10)
        for path in planted:
            self.assertEqual(path.stat().st_uid, 65534, path)

        env = {"XDG_RUNTIME_DIR": str(runtime)}
        program = self.start(page=PAGE, extra_env=env)
        self.report("ready", timeout=30)
        harness.wait_until(lambda: is_socket(SOCKET), 10, what="the socket")
        status, stderr, _ = self.later_launch("tandemora://past-the-planted-locks", env=dict(os.environ, **env))
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://past-the-planted-locks"])
        self.assertEqual(self.display.windows_of(program.proc.pid), [program.wait_window()])
        # Nobody else's file was touched.
        for path in planted:
            self.assertEqual((path.stat().st_uid, path.stat().st_size), (65534, 0), path)

    def test_links_from_the_first_launch_and_from_hand_overs(self):
        program, ready = self.start_running_copy(
            args=["--ignored", "tandemora://invite/abc", "TANDEMORA:x y", "tandemora://[bad"])
        # Before the page listened: only get_current has them.
        self.assertEqual(ready["current"], {"ok": ["tandemora://invite/abc", "tandemora:x y"]})
        self.assertEqual(self.server.take_all("link"), [])

        self.assertEqual(self.later_launch("tandemora://first/1", "-x", "tandemora://first/2")[0], 0)
        first = self.report("link")
        self.assertEqual(first["message"]["event"], "deep-link://new-url")
        self.assertEqual(first["message"]["payload"], ["tandemora://first/1", "tandemora://first/2"])
        self.assertEqual(first["current"], {"ok": ["tandemora://first/1", "tandemora://first/2"]})

        self.assertEqual(self.later_launch("tandemora://second")[0], 0)
        second = self.report("link")
        self.assertEqual(second["message"]["payload"], ["tandemora://second"])
        self.assertEqual(second["current"], {"ok": ["tandemora://second"]})

        # Links that do not parse still make an event, with an empty batch; no link, no event.
        self.assertEqual(self.later_launch("tandemora://[bad")[0], 0)
        empty = self.report("link")
        self.assertEqual((empty["message"]["payload"], empty["current"]), ([], {"ok": []}))
        self.assertEqual(self.later_launch("https://not.a.link/")[0], 0)
        time.sleep(1)
        self.assertEqual(self.server.take_all("link"), [])

    def test_xdg_open_with_the_desktop_entry_reaches_the_running_page(self):
        program, _ = self.start_running_copy()
        xdg = self.data_home / "xdg"
        applications = xdg / "data/applications"
        applications.mkdir(parents=True)
        entry = ENTRY.read_text().replace("Exec=tandemora-desktop %u", f"Exec={harness.CONFIG['program']} %u")
        self.assertIn("MimeType=x-scheme-handler/tandemora;", entry)
        (applications / ENTRY.name).write_text(entry)
        env = self.display.env()
        env.update(XDG_DATA_HOME=str(xdg / "data"), XDG_CONFIG_HOME=str(xdg / "config"),
                   XDG_DATA_DIRS=str(xdg / "none"), XDG_CURRENT_DESKTOP="", BROWSER="")
        subprocess.run(["xdg-mime", "default", ENTRY.name, "x-scheme-handler/tandemora"], env=env, check=True)
        self.assertEqual(subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tandemora"], env=env,
                                        capture_output=True, text=True, check=True).stdout.strip(), ENTRY.name)
        opened = subprocess.run(["xdg-open", "tandemora://invite/abc"], env=env, capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        link = self.report("link")
        self.assertEqual(link["message"]["payload"], ["tandemora://invite/abc"])
        self.assertIsNone(program.proc.poll())


if __name__ == "__main__":
    harness.main()
