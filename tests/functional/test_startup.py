"""How the program ends: status 0 for the ways a user closes it, 101 with its one message
line for start-up failures."""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile

import harness


class ExitStatusTest(harness.FunctionalTest):
    def test_user_ends_end_with_status_0(self):
        ways = [
            ("window manager close", lambda program: program.close()),
            ("File > Close Window (Ctrl+W)", lambda program: self.display.xdotool("key", "ctrl+w")),
            ("Quit (Ctrl+Q)", lambda program: self.display.xdotool("key", "ctrl+q")),
        ]
        for name, end in ways:
            with self.subTest(name):
                self.server.reset()
                program = self.start()
                self.report("load")
                program.activate()
                end(program)
                self.assertEqual(program.wait(), 0, program.stderr())
                self.assertNotIn("Failed to setup app", program.stderr())

    def test_every_launch_checks_for_an_update_in_the_background(self):
        # The test build's release endpoint is a loopback port where nothing listens: the check
        # fails, says so in one line, and the program runs on.
        program = self.start()
        self.report("load")
        line = harness.wait_until(
            lambda: [l for l in program.stderr().splitlines() if "OTA staged" in l], 15, 0.2, "the update line")
        self.assertEqual(len(line), 1, program.stderr())
        self.assertTrue(line[0].startswith("[tandemora-desktop] OTA staged \u2014 update check no-op: "), line[0])
        self.assertIsNone(program.proc.poll())
        program.close()
        self.assertEqual(program.wait(), 0)

    def test_termination_signals_end_like_quit_with_status_0(self):
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(name):
                self.server.reset()
                program = self.start()
                self.report("load")
                program.proc.send_signal(getattr(signal, name))
                self.assertEqual(program.wait(), 0, program.stderr())
                # Through the loop, as Quit goes: the platform reported it as a quit request.
                self.assertEqual(program.events("quit-requested"), [["quit-requested"]])

    def run_until_exit(self, extra_env=None, display=None, program=None):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("TANDEMORA_DESKTOP_URL", None)
        if display is not None:
            env["DISPLAY"] = display
        with tempfile.TemporaryDirectory() as home, harness.SessionBus(env) as bus:
            bus.apply(env)
            env.update(XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
            env.update(extra_env or {})
            result = subprocess.run([program or harness.CONFIG["program"]], env=env, capture_output=True, text=True,
                                    timeout=30)
        return result.returncode, result.stderr

    def test_no_usable_display_ends_with_101_and_its_message(self):
        for display in (":4242", None):
            with self.subTest(display=display):
                status, stderr = self.run_until_exit(display=display)
                self.assertEqual(status, 101)
                tried = f"DISPLAY={display}" if display else "WAYLAND_DISPLAY and DISPLAY are unset"
                self.assertEqual(stderr, f"error while running Tandemora desktop: cannot open display: {tried}\n")

    def test_a_missing_or_broken_toolkit_module_ends_with_101_and_its_message(self):
        with tempfile.TemporaryDirectory() as folder:
            # The program alone in a folder of its own: it looks for the module beside itself only.
            program = pathlib.Path(folder) / "tandemora-desktop"
            shutil.copy2(harness.CONFIG["program"], program)
            shutil.copy2(harness.CONFIG["program"] + "-core", f"{program}-core")
            module = program.parent / "tandemora-gtk.so"
            cases = [
                ("missing", None, "cannot open shared object file: No such file or directory"),
                ("not a library", b"\x7fELF but nothing more", "file too short"),
            ]
            for name, content, reason in cases:
                with self.subTest(name):
                    if content is not None:
                        module.write_bytes(content)
                    status, stderr = self.run_until_exit(display=self.display.name, program=program)
                    self.assertEqual(status, 101, stderr)
                    self.assertEqual(stderr, f"error while running Tandemora desktop: cannot load the toolkit "
                                             f"module: {module}: {reason}\n")

    def test_a_launcher_without_its_application_ends_with_101_and_leaves_no_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            program = pathlib.Path(folder) / "tandemora-desktop"
            shutil.copy2(harness.CONFIG["program"], program)
            status, stderr = self.run_until_exit(display=self.display.name, program=program)
            self.assertEqual(status, 101, stderr)
            self.assertEqual(stderr, f"error while running Tandemora desktop: cannot start {program}-core: "
                                     f"No such file or directory\n")
            # The socket it bound would turn every later launch away to nobody.
            self.assertFalse(os.path.lexists("/tmp/com_tandemora_desktop_si.sock"))

    def test_window_creation_failure_ends_with_101_and_setup_message(self):
        # The test build trusts the certificate file compiled into it; without the file the
        # web view, and so the window, cannot be created.
        leaf = pathlib.Path(harness.CONFIG["tls_dir"]) / "leaf.pem"
        aside = leaf.with_suffix(".aside")
        os.replace(leaf, aside)
        try:
            program = self.start()
            status = program.wait(30)
        finally:
            os.replace(aside, leaf)
        stderr = program.stderr()
        self.assertEqual(status, 101, stderr)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertTrue(lines[0].startswith("Failed to setup app: error encountered during setup hook: "), stderr)
        self.assertEqual(self.display.windows_of(program.proc.pid), [])
        self.assertEqual(self.server.requests_for("/"), [])


if __name__ == "__main__":
    harness.main()
