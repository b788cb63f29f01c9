"""The program on the compositor most Linux desktops run, GNOME's mutter, which (unlike openbox)
prevents focus stealing: as the X11 window manager on Xvfb, and nested in Xvfb as a Wayland
compositor. A later launch started by a launcher's click brings the running copy's window to the
front on both; one started without an activation id does so on X11 only (on Wayland nothing but
the launcher's token may move the focus). The window paints its page and carries the desktop
entry's id as its app id and WM_CLASS.

Each compositor writes its focus and startup decisions to its log (MUTTER_DEBUG); a failure
prints the lines that matter ("Focusing window … due to activation", "needing attention",
"ignoring _NET_ACTIVE_WINDOW message")."""

import os
import pathlib
import re
import subprocess
import tempfile
import time

import harness

SOCKET = pathlib.Path("/tmp/com_tandemora_desktop_si.sock")
ENTRY = harness.SOURCE_ROOT / "packaging/linux/com.tandemora.desktop.desktop"
PAGE = "/deeplink.html"
# The embedded start page's background, #0f2417 (test_rendering.py).
START_PAGE_BACKGROUND = "#0f2417"
# Room for the program's 1200 × 840 view and its menu bar, and for the launcher beside it.
SCREEN = (1600, 1000)
FOCUS_LINES = re.compile(r"needing attention|due to activation|ignoring _NET_ACTIVE_WINDOW|Focusing window|"
                         r"activation token|Sequence used")


class Mutter:
    """Xvfb with mutter on it: the window manager (`wayland` false), or a nested Wayland
    compositor whose output fills the screen (`wayland` true). Its own session bus; the log of
    its focus and startup decisions in `log_path`."""

    def __init__(self, folder, wayland, runtime):
        self.folder = pathlib.Path(folder)
        self.wayland = wayland
        self.x = harness.Display(SCREEN, window_manager=False)
        self.mutter = None
        self.bus = None
        self.log_path = self.folder / ("mutter-wayland.log" if wayland else "mutter-x11.log")
        # In the clients' runtime folder, where WebKit's sandbox lets the web process reach it.
        self.runtime = pathlib.Path(runtime)
        self.socket = self.runtime / "wayland-test"

    def start(self):
        self.x.start()
        env = self.x.env()
        self.bus = harness.SessionBus(env)
        self.bus.apply(env)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        env.update(XDG_RUNTIME_DIR=str(self.runtime), MUTTER_DEBUG="focus,startup,window-ops",
                   MUTTER_DEBUG_DUMMY_MODE_SPECS=f"{SCREEN[0]}x{SCREEN[1]}", XDG_CONFIG_HOME=str(self.folder / "config"),
                   XDG_DATA_HOME=str(self.folder / "data"))
        for name in harness.DESKTOP_VARIABLES:
            env.pop(name, None)
        if self.wayland:
            command = ["mutter", "--nested", "--wayland", "--no-x11", "--wayland-display", self.socket.name]
        else:
            command = ["mutter", "--x11", "--replace", "--sm-disable"]
        self.log = open(self.log_path, "wb")
        self.mutter = harness.spawn(command, env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        if self.wayland:
            harness.wait_until(lambda: self.socket.exists() or self._ended(), 20, 0.1, "mutter's Wayland socket")
        else:
            harness.wait_until(lambda: "Mutter" in self.x.run("wmctrl", "-m", check=False) or self._ended(), 20, 0.1,
                               "mutter managing the screen")
        self._ended(check=True)
        return self

    def _ended(self, check=False):
        if self.mutter.poll() is None:
            return False
        if check:
            raise AssertionError(f"mutter ended with {self.mutter.returncode}: {self.log_text()[-2000:]}")
        return True

    def env(self):
        """A client's environment on this compositor."""
        env = self.x.env()
        env["XDG_RUNTIME_DIR"] = str(self.runtime)
        if self.wayland:
            env.pop("DISPLAY", None)
            env["WAYLAND_DISPLAY"] = self.socket.name
            env["GDK_BACKEND"] = "wayland"
        else:
            env.pop("WAYLAND_DISPLAY", None)
        return env

    # What harness.Program asks of a display (its screen stays Xvfb's).
    def run(self, *args, check=True):
        return self.x.run(*args, check=check)

    def xdotool(self, *args, check=True):
        return self.x.xdotool(*args, check=check)

    def windows_of(self, pid):
        return self.x.windows_of(pid) if not self.wayland else []

    def log_text(self):
        return self.log_path.read_text(errors="replace")

    def focus_lines(self, since=0):
        return [line for line in self.log_text()[since:].splitlines() if FOCUS_LINES.search(line)]

    def stop(self):
        if self.mutter and self.mutter.poll() is None:
            self.mutter.terminate()
            try:
                self.mutter.wait(5)
            except subprocess.TimeoutExpired:
                self.mutter.kill()
                self.mutter.wait()
        if self.bus:
            self.bus.stop()
        self.x.stop()
        self.log.close()


class DesktopTest(harness.FunctionalTest):
    """Each test brings its compositor; the module's openbox display stays unused."""

    def setUp(self):
        super().setUp()
        if SOCKET.exists() or SOCKET.is_symlink():
            SOCKET.unlink()

    def compositor(self, wayland):
        mutter = Mutter(tempfile.mkdtemp(dir=self.data_home, prefix="mutter-"), wayland,
                        self.data_home / "runtime").start()
        self.addCleanup(mutter.stop)
        self.mutter = mutter
        return mutter

    def start_on(self, mutter, page=None, url=harness.UNSET, extra_env=None):
        """The program as a client of `mutter` (its window found through Xvfb on X11 only)."""
        if page is not None:
            url = f"{harness.APP_ORIGIN}{page}"
        program = harness.Program(mutter, self.data_home, url, extra_env)
        self.programs.append(program)
        return program

    def focused(self, program):
        """Whether the program's window has the keyboard focus, from its own focus events."""
        focus = program.events("focus")
        return bool(focus) and focus[-1][2] == "in"

    def launcher(self, mutter, mode):
        """The stand-in launcher, maximised and focused, set to start a later launch."""
        helper = pathlib.Path(harness.CONFIG["program"]).parent / "launch_button"
        env = mutter.env()
        mutter.bus.apply(env)
        proc = harness.spawn([str(helper), mode, harness.CONFIG["program"], "tandemora://launched"], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(), proc.stdout.close(), proc.stderr.close()))
        self.assertEqual(proc.stdout.readline().strip(), "ready", proc.stderr)
        return proc

    def hand_over_after_a_click(self, mutter, mode):
        """Starts the running copy, clicks the launcher (which takes the focus) and returns
        (program, whether the window took the focus within 5 s, the compositor's lines)."""
        program = self.start_on(mutter, PAGE)
        self.report("ready", timeout=40)
        harness.wait_until(lambda: self.focused(program), 10, 0.1, "the program's window focused at its start")
        # The user works in the window first (it covers the middle of the screen): on X11 its own
        # last input is then older than the click in the launcher.
        mutter.xdotool("mousemove", "--sync", str(SCREEN[0] // 2), str(SCREEN[1] // 2), "click", "1")
        time.sleep(0.5)
        launcher = self.launcher(mutter, mode)
        harness.wait_until(lambda: not self.focused(program), 10, 0.1, "the launcher taking the focus")
        time.sleep(0.5)
        since = len(mutter.log_text())
        mutter.xdotool("mousemove", "--sync", str(SCREEN[0] // 2), str(SCREEN[1] // 2), "click", "1")
        launched = launcher.stdout.readline().strip()
        self.assertTrue(launched.startswith("launched "), launched)
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://launched"])
        try:
            harness.wait_until(lambda: self.focused(program), 5, 0.1, "the program's window focused")
            took_focus = True
        except AssertionError:
            took_focus = False
        lines = mutter.focus_lines(since)
        print(f"\n[{'wayland' if mutter.wayland else 'x11'} {mode}] {launched}; focus: {took_focus}\n  " +
              "\n  ".join(lines[-6:]), flush=True)
        return program, took_focus, lines

    # ---------------------------------------------------------------------------------------

    def test_a_launch_with_an_activation_id_brings_the_window_to_the_front(self):
        for wayland in (False, True):
            with self.subTest("wayland" if wayland else "x11"):
                mutter = self.compositor(wayland)
                program, took_focus, lines = self.hand_over_after_a_click(mutter, "with-id")
                self.assertTrue(took_focus, lines)
                self.assertFalse([line for line in lines if "needing attention" in line], lines)
                program.stop()
                mutter.stop()

    def test_a_launch_without_an_id_takes_the_focus_on_x11_only(self):
        for wayland in (False, True):
            with self.subTest("wayland" if wayland else "x11"):
                mutter = self.compositor(wayland)
                program, took_focus, lines = self.hand_over_after_a_click(mutter, "without-id")
                # On X11 the request carries the server's time, later than the click; on Wayland
                # only a launcher's token can move the focus, and the window is marked instead.
                self.assertEqual(took_focus, not wayland, lines)
                if wayland:
                    self.assertTrue([line for line in lines if "needing attention" in line], lines)
                program.stop()
                mutter.stop()

    def test_the_window_paints_and_names_its_desktop_entry(self):
        entry_class = re.search(r"^StartupWMClass=(.*)$", ENTRY.read_text(), re.M).group(1)
        self.assertEqual(entry_class, ENTRY.name.removesuffix(".desktop"))
        for wayland in (False, True):
            with self.subTest("wayland" if wayland else "x11"):
                mutter = self.compositor(wayland)
                started = time.monotonic()
                program = self.start_on(mutter, url="corvane://localhost/",
                                        extra_env={"WAYLAND_DEBUG": "client"} if wayland else None)

                def painted():
                    shot = self.data_home / f"shot-{time.monotonic_ns()}.png"
                    mutter.x.screenshot(shot)
                    # How many pixels show the start page's background: most of the 1200 × 840 view.
                    count = mutter.run("convert", str(shot), "-fuzz", "1%", "-fill", "white", "-opaque",
                                       START_PAGE_BACKGROUND, "-fill", "black", "+opaque", "white",
                                       "-format", "%[fx:int(mean*w*h)]", "info:")
                    return int(count) > 1200 * 840 * 0.8

                harness.wait_until(painted, 30, 0.3, "the start page painted")
                print(f"\n[{'wayland' if wayland else 'x11'}] painted {time.monotonic() - started:.1f} s after the start",
                      flush=True)
                if wayland:
                    app_ids = re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', program.stderr())
                    self.assertEqual(app_ids, [entry_class])
                else:
                    window = program.wait_window()
                    wm_class = mutter.run("xprop", "-id", str(window), "WM_CLASS")
                    self.assertEqual(wm_class.split("=", 1)[1].strip(), f'"{entry_class}", "{entry_class}"')
                program.stop()
                mutter.stop()


if __name__ == "__main__":
    harness.main()
