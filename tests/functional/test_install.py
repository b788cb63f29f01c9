"""The program puts itself on the desktop from its bundle: `--install` and `--uninstall` from a
bundle in a folder whose name holds every character the desktop entry must escape, with the
desktop's real launchers (xdg-open, gtk-launch) reaching the running copy; `--help` and
`--version` without a display and without a hand-over; scripts/install on top."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import harness

SOURCE = harness.SOURCE_ROOT
SOCKET = pathlib.Path("/tmp/com_tandemora_desktop_si.sock")
PAGE = "/deeplink.html"
ID = "com.tandemora.desktop"


def build_dir():
    # The functional program lives in <build>/tests/functional/.
    return pathlib.Path(harness.CONFIG["program"]).parents[2]


def tree(root):
    """Every path below `root` with its content (links as their target), leaving out ~/.cache,
    where the launchers (GTK) keep their own files."""
    found = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        key = str(path.relative_to(root))
        if key == ".cache" or key.startswith(".cache/"):
            continue
        if path.is_symlink():
            found[key] = "-> " + os.readlink(path)
        elif path.is_dir():
            found[key] = "/"
        else:
            found[key] = path.read_bytes()
    return found


class InstallTest(harness.FunctionalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The bundle as a release carries it (the install target of the build tree).
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="tandemora-install-"))
        subprocess.run(["cmake", "--install", build_dir(), "--prefix", cls.work / "stage"], check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if SOCKET.exists() or SOCKET.is_symlink():
            SOCKET.unlink()
        self.use_home(self.data_home / "home")

    def use_home(self, home):
        """A user's folders as a desktop has them, with files of their own."""
        (home / ".local/share/applications").mkdir(parents=True)
        (home / ".local/share/applications/other.desktop").write_text("[Desktop Entry]\nType=Application\nName=O\n")
        (home / ".config").mkdir()
        (home / ".config/mimeapps.list").write_text("[Default Applications]\ntext/plain=other.desktop;\n")
        self.home = home
        self.env = dict(self.display.env(), HOME=str(home), PATH=f"{home}/.local/bin:/usr/bin:/bin")
        for name in harness.DESKTOP_VARIABLES + ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_BIN_HOME"):
            self.env.pop(name, None)
        self.env["XDG_DATA_DIRS"] = str(self.data_home / "no-system-data")
        # The launchers' own session bus, ended with the test (GTK would start one that stays).
        bus = harness.SessionBus(self.env)
        self.addCleanup(bus.stop)
        bus.apply(self.env)

    def launch_links(self, launchers):
        """Opens a link with each launcher; the running copy's page must receive it."""
        for launcher, env in launchers:
            with self.subTest(launcher[0]):
                launched = subprocess.run(launcher, env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(launched.returncode, 0, launched.stderr)
                self.assertEqual(self.report("link")["message"]["payload"], [launcher[-1]])

    def validate_entry(self):
        entry = self.home / f".local/share/applications/{ID}.desktop"
        validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((validated.returncode, validated.stdout), (0, ""))
        return entry.read_text()

    def bundle_in(self, folder):
        folder.mkdir(parents=True)
        shutil.copytree(self.work / "stage/Tandemora.app", folder / "Tandemora.app", symlinks=True)
        return folder / "Tandemora.app/Contents/MacOS/tandemora-desktop"

    def run_program(self, executable, *args, env=None):
        return subprocess.run([executable, *args], env=env or self.env, capture_output=True, text=True, timeout=60)

    def start_running_copy(self):
        program = self.start(page=PAGE)
        self.report("ready", timeout=30)
        harness.wait_until(lambda: SOCKET.exists(), 10, what="the socket")
        return program

    # ---------------------------------------------------------------------------------------

    def test_help_and_version_need_no_display_and_never_hand_over(self):
        executable = self.bundle_in(self.data_home / "opt")
        self.start_running_copy()
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        version = self.run_program(executable, "--version", env=env)
        self.assertEqual((version.returncode, version.stderr), (0, ""))
        self.assertRegex(version.stdout, r"^Tandemora \d+\.\d+\.\d+\n$")
        shown = self.run_program(executable, "--help", "tandemora://not-handed-over", env=env)
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        for text in ("Usage: tandemora-desktop [tandemora:LINK...]", "--install [--prefix DIR]", "--uninstall",
                     f"Website data (cookies, storage): {self.home}/.local/share/{ID}\n"):
            self.assertIn(text, shown.stdout)
        wrong = self.run_program(executable, "--install", "--bogus", env=env)
        self.assertEqual(wrong.returncode, 2)
        self.assertEqual(wrong.stderr, "tandemora-desktop --install: takes nothing, or --prefix and an absolute folder "
                                       "(see tandemora-desktop --help)\n")
        # The running copy heard of none of them.
        self.assertEqual(self.server.take_all("link"), [])

    def test_install_from_a_bundle_anywhere_opens_links_and_uninstall_leaves_the_folders_as_they_were(self):
        before = tree(self.home)
        folder = self.data_home / 'my $apps `x` "q" \\ 100% sure'
        executable = self.bundle_in(folder)
        # With no display: installing never needs one.
        env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        installed = self.run_program(executable, "--install", env=env)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn(f"Installed {folder}/Tandemora.app for this user:", installed.stdout)

        share = self.home / ".local/share"
        # The bundle's folder needs quoting, the command's link does not: Exec names the link,
        # which even xdg-open without a desktop environment can run.
        self.assertIn(f"\nExec={self.home}/.local/bin/tandemora-desktop %u\n", self.validate_entry())
        metainfo = subprocess.run(["appstreamcli", "validate", "--no-net", share / f"metainfo/{ID}.metainfo.xml"],
                                  capture_output=True, text=True)
        self.assertEqual(metainfo.returncode, 0, metainfo.stdout)
        for size in ("32x32", "128x128", "256x256"):
            self.assertTrue((share / f"icons/hicolor/{size}/apps/{ID}.png").is_file())
        self.assertEqual(os.readlink(self.home / ".local/bin/tandemora-desktop"), str(executable))
        on_path = subprocess.run(["tandemora-desktop", "--version"], env=self.env, capture_output=True, text=True)
        self.assertEqual(on_path.returncode, 0, on_path.stderr)

        # The desktop's launchers start the installed executable, which hands the link over.
        program = self.start_running_copy()
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tandemora"], env=self.env,
                               capture_output=True, text=True)
        self.assertEqual(query.stdout.strip(), f"{ID}.desktop")
        self.launch_links([(["xdg-open", "tandemora://invite/by-xdg-open"], self.env),
                           (["gtk-launch", f"{ID}.desktop", "tandemora://invite/by-gtk-launch"], self.env)])
        self.assertIsNone(program.proc.poll())

        # Update leftovers beside the bundle go with the uninstall; the bundle stays.
        (folder / "corvane_updated_appQ1w2E3/Contents").mkdir(parents=True)
        removed = self.run_program(executable, "--uninstall", env=env)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertIn(f"The program itself stays in {folder}/Tandemora.app: delete that folder to remove it.",
                      removed.stdout)
        self.assertEqual(tree(self.home), before)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["Tandemora.app"])
        self.assertNotEqual(subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tandemora"],
                                           env=self.env, capture_output=True, text=True).stdout.strip(), f"{ID}.desktop")

    def test_in_a_home_whose_name_needs_quoting_exec_is_the_quoted_executable(self):
        # (No % here: GIO looks for the program named by Exec before it expands %%, so no GIO
        # launcher can start a program whose path holds a %; the bundle test covers % through
        # the link.)
        self.use_home(self.data_home / 'the "home" of $USER `x` \\ (1)')
        folder = self.home / ".local/opt"
        executable = self.bundle_in(folder)
        installed = self.run_program(executable, "--install")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        quoted = str(executable).replace("\\", "\\\\").replace("$", "\\$").replace("`", "\\`").replace('"', '\\"')
        quoted = quoted.replace("\\", "\\\\").replace("%", "%%")
        self.assertIn(f'\nExec="{quoted}" %u\n', self.validate_entry())
        # GIO's launchers read the quoting: gtk-launch, and xdg-open in a desktop session.
        program = self.start_running_copy()
        self.launch_links([(["gtk-launch", f"{ID}.desktop", "tandemora://quoted/by-gtk-launch"], self.env),
                           (["xdg-open", "tandemora://quoted/by-xdg-open"], dict(self.env, XDG_CURRENT_DESKTOP="GNOME"))])
        self.assertIsNone(program.proc.poll())
        removed = self.run_program(executable, "--uninstall")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertFalse((self.home / f".local/share/applications/{ID}.desktop").exists())

    def test_scripts_install_copies_the_bundle_installs_it_and_takes_it_all_back(self):
        before = tree(self.home)
        bundle_dir = self.data_home / "opt/apps"

        def script(*args):
            return subprocess.run([SOURCE / "scripts/install", "--bundle-dir", bundle_dir, *args], env=self.env,
                                  capture_output=True, text=True, timeout=600)

        installed = script("--build-dir", build_dir())
        self.assertEqual(installed.returncode, 0, installed.stderr)
        executable = bundle_dir / "Tandemora.app/Contents/MacOS/tandemora-desktop"
        self.assertEqual(os.readlink(self.home / ".local/bin/tandemora-desktop"), str(executable))
        self.assertIn(f"Exec={executable} %u\n", (self.home / f".local/share/applications/{ID}.desktop").read_text())

        removed = script("--uninstall")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(tree(self.home), before)
        # The folders it made for the bundle go too.
        self.assertFalse((self.data_home / "opt").exists())

    def test_an_install_for_every_user_is_never_built_as_root(self):
        if os.geteuid() != 0:
            self.skipTest("runs as root")
        env = {k: v for k, v in self.env.items() if k != "SUDO_USER"}
        refused = subprocess.run([SOURCE / "scripts/install", "--system", "--bundle-dir", self.data_home / "opt",
                                  "--prefix", self.data_home / "usr"], env=env, capture_output=True, text=True)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("refusing to build as root", refused.stderr)
        self.assertFalse((self.data_home / "opt").exists())


if __name__ == "__main__":
    harness.main()
