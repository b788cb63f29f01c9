"""A user's install and a maker's release, end to end: scripts/release builds signed releases
(with a throwaway key and a loopback release endpoint), the release's bundle installs itself on
the desktop (`--install`), and the installed program updates itself to the next release."""

import hashlib
import os
import pathlib
import plistlib
import shutil
import signal
import subprocess
import tarfile
import tempfile
import threading
import time

import harness
from test_update import RELEASE_PORT, ReleaseServer, tree

SOURCE = harness.SOURCE_ROOT
ARCH = os.uname().machine
ENDPOINT_PATH = "/releases/latest.json"
EXECUTABLE = "Tandemora.app/Contents/MacOS/tandemora-desktop"


def archive_name(version):
    return f"Tandemora-{version}-linux-{ARCH}.app.tar.gz"


def processes_running(executable):
    """Pids of the processes of the program `executable`: the launcher, or the application it
    has become (`<executable>-core`)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") in (str(executable), f"{executable}-core"):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def ended(pid):
    """Whether the process has ended: gone, or a zombie. An ending process loses its executable's
    link before it closes its descriptors, its single-instance socket among them."""
    fields = harness.proc_stat(pid)
    return fields is None or fields[0] in ("Z", "X")


def end_processes(executable):
    pids = processes_running(executable)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    harness.wait_until(lambda: all(ended(pid) for pid in pids) and not processes_running(executable), 10, 0.1,
                       f"the end of {executable}")


def running_core(executable):
    """The pid of the running application of `executable`, once it is the only process of it."""
    def found():
        pids = processes_running(executable)
        return pids[0] if len(pids) == 1 and os.readlink(f"/proc/{pids[0]}/exe").endswith("-core") else None
    return harness.wait_until(found, 20, 0.1, f"the application of {executable}")


class ReleaseTest(harness.FunctionalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="tandemora-release-"))
        build_root = pathlib.Path(harness.CONFIG["tls_dir"]).parent
        cls.stand_in = build_root / "release-stand-in/pkexec"
        cls.stand_in.parent.mkdir(exist_ok=True)
        # The CA of the local update trial (docs/release.md), made by its server's first start;
        # the releases are built to trust it, and the test's own server presents it too.
        cls.site = cls.work / "site"
        trial = cls.serve_site()
        trial.terminate()
        trial.wait()
        key = cls.work / "key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", f"{key}.pub", "-s", f"{key}.key"], check=True,
                       capture_output=True)
        cls.key = f"{key}.key"
        # A test build of the shipped program: the loopback endpoint, the throwaway key, the
        # test CA and the pkexec stand-in. Every release is made in the same build folder.
        cls.settings = [
            f"-DTANDEMORA_RELEASE_PUBKEY_FILE={key}.pub",
            f"-DTANDEMORA_RELEASE_ENDPOINT=https://127.0.0.1:{RELEASE_PORT}{ENDPOINT_PATH}",
            f"-DTANDEMORA_TEST_CA_FILE={cls.work / 'tls/ca.pem'}",
            f"-DTANDEMORA_TEST_PKEXEC={cls.stand_in}",
        ]
        # The release builds go beside the test's own build and keep the release's settings:
        # scripts/test's build with those settings (build-release-flags, beside the main build)
        # gives them its objects through the compiler cache, which hashes paths below the
        # source folder relative to the build folder.
        main_build = build_root.parents[1]
        cls.build_dir = main_build.with_name(main_build.name + "-release-test")
        cls.release("0.1.0", cls.work / "0.1.0")
        # The 0.1.0 bundle as scripts/install lays it out, copied for each test.
        cls.pristine = cls.work / "pristine"
        subprocess.run(["cmake", "--install", cls.build_dir, "--prefix", cls.pristine, "--strip"], check=True,
                       capture_output=True)
        cls.release("0.2.0", cls.work / "0.2.0")
        cls.releases = ReleaseServer(cls.work / "tls")

    @classmethod
    def serve_site(cls):
        """scripts/serve-release on the release port, serving the site folder, once it says
        what it serves (its CA exists by then)."""
        server = subprocess.Popen([SOURCE / "scripts/serve-release", cls.site, "--port", str(RELEASE_PORT),
                                   "--tls", cls.work / "tls"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        lines = [server.stdout.readline() for _ in range(2)]
        if "serving" not in lines[1]:
            server.kill()
            server.wait()
            raise AssertionError(f"scripts/serve-release did not start: {lines}")
        return server

    @classmethod
    def tearDownClass(cls):
        cls.releases.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        super().tearDownClass()

    @classmethod
    def release(cls, version, out, key=None, build_dir=None, options=(), settings=None):
        env = dict(os.environ, RELEASE_BUILD_DIR=str(build_dir or cls.build_dir), SOURCE_DATE_EPOCH="1765000000")
        result = subprocess.run([SOURCE / "scripts/release", version, "--key", key or cls.key, "--base-url",
                                 f"https://127.0.0.1:{RELEASE_PORT}/releases", "--out", out, *options, "--test-build",
                                 "--", *(settings or cls.settings)],
                                env=env, capture_output=True, text=True, timeout=3600)
        if key is None and result.returncode != 0:
            raise AssertionError(f"scripts/release {version} failed:\n{result.stdout}\n{result.stderr}")
        if result.returncode == 0:
            (pathlib.Path(out) / "summary.txt").write_text(result.stdout)
        return result

    def serve(self, version):
        folder = self.work / version
        self.releases.routes.clear()
        self.releases.requests.clear()
        self.releases.routes[ENDPOINT_PATH] = (200, (folder / "latest.json").read_bytes())
        name = archive_name(version)
        self.releases.routes[f"/releases/{name}"] = (200, (folder / name).read_bytes())

    def lines(self, program, marker):
        return [line for line in program.stderr().splitlines() if marker in line]

    def installed_copy(self, system_wide=False):
        """The 0.1.0 bundle in a folder of the user's, or (system-wide) in one whose folders up
        to / are root's alone, as the administrator's helper requires (beside the build)."""
        prefix = self.data_home / "opt"
        if system_wide:
            base = pathlib.Path(harness.CONFIG["tls_dir"]).parent
            if os.geteuid() != 0 or any(f.stat().st_uid != 0 or f.stat().st_mode & 0o022 for f in [base, *base.parents]):
                self.skipTest(f"needs root and a build tree whose folders up to / are root's alone ({base})")
            system = pathlib.Path(tempfile.mkdtemp(prefix="system-", dir=base))
            system.chmod(0o755)
            self.addCleanup(shutil.rmtree, system, ignore_errors=True)
            prefix = system / "opt"
        shutil.copytree(self.pristine, prefix, symlinks=True)
        return prefix

    def binary_of(self, version, member=EXECUTABLE):
        with tarfile.open(self.work / version / archive_name(version)) as tar:
            return hashlib.sha256(tar.extractfile(member).read()).hexdigest()

    def test_a_release_stops_at_once_when_its_base_url_is_not_where_its_copies_look(self):
        # Copies built with the shipped endpoint would never see a release uploaded elsewhere.
        cases = [
            ([], "https://127.0.0.1:47561",
             "https://objects.tandemora.com/storage/v1/object/public/releases/tandemora/latest.json"),
            (["--endpoint", "https://releases.example.com/tandemora/latest.json"],
             "https://releases.example.com/other", "https://releases.example.com/tandemora/latest.json"),
        ]
        for options, base_url, endpoint in cases:
            with self.subTest(base_url=base_url):
                out, build = self.work / "mismatch", self.work / "mismatch-build"
                refused = subprocess.run([SOURCE / "scripts/release", "0.2.1", "--key", self.key, "--base-url", base_url,
                                          "--out", out, *options], env=dict(os.environ, RELEASE_BUILD_DIR=str(build)),
                                         capture_output=True, text=True, timeout=60)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertIn(f"release: the base URL {base_url} is not the folder of the release endpoint "
                              f"{endpoint}.", refused.stderr)
                self.assertFalse(out.exists() or build.exists())
        # Every release says where its copies look, next to where its files go.
        summary = (self.work / "0.2.0" / "summary.txt").read_text()
        self.assertIn(f"  release endpoint:  https://127.0.0.1:{RELEASE_PORT}{ENDPOINT_PATH}", summary)
        self.assertIn(f"  upload the four files under https://127.0.0.1:{RELEASE_PORT}/releases/", summary)

    def test_a_release_is_reproducible_signed_and_refused_with_a_key_of_another_build(self):
        folder = self.work / "0.2.0"
        name = archive_name("0.2.0")
        with tarfile.open(folder / name) as tar:
            members = tar.getmembers()
            self.assertEqual({m.name.split("/")[0] for m in members}, {"Tandemora.app"})
            self.assertEqual({(m.uid, m.gid, m.mtime) for m in members}, {(0, 0, 1765000000)})
            self.assertEqual([m.name for m in members], sorted(m.name for m in members))
            # The executable, the application it starts and the toolkit module, all in one folder.
            self.assertTrue({EXECUTABLE, f"{EXECUTABLE}-core", "Tandemora.app/Contents/MacOS/tandemora-gtk.so"}
                            <= {m.name for m in members})
            info = plistlib.loads(tar.extractfile("Tandemora.app/Contents/Info.plist").read())
        self.assertEqual((info["CFBundleShortVersionString"], info["CFBundleVersion"]), ("0.2.0", "0.2.0"))
        again = self.release("0.2.0", self.work / "0.2.0-again")
        self.assertIn("verifies with this build's key", again.stdout)
        self.assertEqual((self.work / "0.2.0-again" / name).read_bytes(), (folder / name).read_bytes())

        other = self.work / "other"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", f"{other}.pub", "-s", f"{other}.key"], check=True,
                       capture_output=True)
        # The key is checked before any folder is touched.
        refused = self.release("0.2.0", self.work / "refused", key=f"{other}.key", build_dir=self.work / "refused-build")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("does not belong to the public key compiled into the release", refused.stderr)
        self.assertFalse((self.work / "refused").exists())
        self.assertFalse((self.work / "refused-build").exists())

    def test_a_release_signed_with_a_key_the_previous_release_lacks_is_refused(self):
        # A new key pair, and a build that trusts it alone: copies of the previous release,
        # which trust only the old key, could never verify the package.
        new = self.work / "new-key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", f"{new}.pub", "-s", f"{new}.key"], check=True,
                       capture_output=True)
        settings = [f"-DTANDEMORA_RELEASE_PUBKEY_FILE={new}.pub" if s.startswith("-DTANDEMORA_RELEASE_PUBKEY_FILE=")
                    else s for s in self.settings]
        out = self.work / "0.3.0-new-key"
        refused = self.release("0.3.0", out, key=f"{new}.key", options=["--previous-key", self.key[:-len(".key")] + ".pub"],
                               settings=settings)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn("and none of them verifies this package, so no copy installed from it could update",
                      refused.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["runtime-packages.txt"])

    def test_a_release_lists_its_runtime_packages_and_stops_on_a_library_outside_the_list(self):
        # Read from the bundle: the web view's package and the executable's own libraries.
        listed = (self.work / "0.2.0" / "runtime-packages.txt").read_text().split()
        self.assertTrue({"libwebkit2gtk-4.1-0", "libsodium23", "libarchive13", "ca-certificates"} <= set(listed), listed)
        self.assertEqual(listed, sorted(set(listed)))
        # A list without the signature library does not bring what the executable loads.
        project_list = SOURCE / "packaging/linux/runtime-packages.txt"
        short_list = self.work / "short-list.txt"
        short_list.write_text("".join(line + "\n" for line in project_list.read_text().splitlines()
                                      if line.strip() != "libsodium23"))
        checked = subprocess.run([SOURCE / "packaging/linux/runtime_packages.py", self.pristine / "Tandemora.app",
                                  "--allowed", short_list], capture_output=True, text=True, timeout=120)
        self.assertEqual(checked.returncode, 1, checked.stderr)
        self.assertRegex(checked.stderr, r"tandemora-desktop-core needs \S*libsodium\.so\.23 from libsodium23, which "
                                         r"\S*short-list\.txt does not bring")

    def test_a_user_with_only_the_release_installs_it_and_takes_it_back(self):
        env = dict(self.display.env(), XDG_CONFIG_HOME=str(self.data_home / "config"),
                   XDG_DATA_HOME=str(self.data_home / "data"), HOME=str(self.data_home / "home"))
        for name in harness.DESKTOP_VARIABLES:
            env.pop(name, None)
        opt, data = self.data_home / "home/.local/opt", self.data_home / "data"
        opt.mkdir(parents=True)
        # As the README says: unpack the archive, then let the program install itself.
        subprocess.run(["tar", "-xzf", self.work / "0.1.0" / archive_name("0.1.0"), "-C", opt], check=True)
        bundle = opt / "Tandemora.app"
        executable = bundle / "Contents/MacOS/tandemora-desktop"
        subprocess.run([executable, "--install"], env=env, capture_output=True, text=True, check=True, timeout=60)
        entry = data / "applications/com.tandemora.desktop.desktop"
        subprocess.run(["desktop-file-validate", entry], check=True, capture_output=True)
        self.assertIn(f"Exec={executable} %u\n", entry.read_text())
        for size in (32, 128, 256):
            self.assertTrue((data / f"icons/hicolor/{size}x{size}/apps/com.tandemora.desktop.png").is_file())
        self.assertEqual(os.readlink(self.data_home / "home/.local/bin/tandemora-desktop"), str(executable))
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tandemora"], env=env,
                               capture_output=True, text=True)
        self.assertEqual(query.stdout.strip(), "com.tandemora.desktop.desktop")

        # The desktop's way of opening a link starts the installed program with it.
        self.addCleanup(end_processes, executable)
        # (Without a desktop environment xdg-open waits for the program it started.)
        opener = subprocess.Popen(["xdg-open", "tandemora://invite/abc"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(opener.wait, 10)
        pids = harness.wait_until(lambda: processes_running(executable), 20, 0.1, "the installed program")
        arguments = pathlib.Path(f"/proc/{pids[0]}/cmdline").read_bytes().split(b"\0")[:-1]
        self.assertEqual(arguments[1:], [b"tandemora://invite/abc"])
        end_processes(executable)

        subprocess.run([executable, "--uninstall"], env=env, capture_output=True, text=True, check=True, timeout=60)
        shutil.rmtree(bundle)
        # Nothing of the program is left: no file of its own, and no file (the scheme's
        # default in mimeapps.list) that still names it. Website data and the cache stay.
        kept = (data / "com.tandemora.desktop", self.data_home / "home/.cache")
        left = [p for folder in (self.data_home / "home", data, self.data_home / "config") if folder.exists()
                for p in folder.rglob("*") if (p.is_file() or p.is_symlink()) and not p.is_relative_to(kept[0])
                and not p.is_relative_to(kept[1])]
        self.assertEqual(sorted(p.name for p in opt.iterdir()), [])
        for path in left:
            self.assertNotIn("tandemora", path.name.lower(), path)
            self.assertNotIn(b"com.tandemora.desktop", path.read_bytes(), path)

    def install_on_desktop(self, executable):
        """`--install` into a desktop of the test's own; the folder its files go to."""
        home = self.data_home / "desktop"
        env = dict(os.environ, XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_BIN_HOME=str(home / "bin"))
        subprocess.run([executable, "--install"], env=env, capture_output=True, text=True, check=True, timeout=60)
        return home / "data"

    def updates_itself(self, prefix):
        executable = prefix / EXECUTABLE
        self.addCleanup(end_processes, executable)
        metainfo = self.install_on_desktop(executable) / "metainfo/com.tandemora.desktop.metainfo.xml"
        self.assertIn('<release version="0.1.0"', metainfo.read_text())
        self.serve("0.2.0")
        program = self.start(executable=executable, args=["--from-test"])
        self.assertEqual(program.wait(60), 0, program.stderr())
        self.assertEqual(self.lines(program, "updating"), ["[tandemora-desktop] updating 0.1.0 -> 0.2.0"])
        self.assertEqual(self.lines(program, "OTA staged"), [])
        # The relaunched process runs the 0.2.0 binary with the same arguments.
        pids = harness.wait_until(lambda: processes_running(executable), 20, 0.1, "the relaunched program")
        arguments = pathlib.Path(f"/proc/{pids[0]}/cmdline").read_bytes().split(b"\0")[:-1]
        self.assertEqual(arguments[1:], [b"--from-test"])
        # Started through the 0.2.0 launcher, it runs the 0.2.0 application.
        with open(f"/proc/{pids[0]}/exe", "rb") as running:
            self.assertEqual(hashlib.sha256(running.read()).hexdigest(),
                             self.binary_of("0.2.0", f"{EXECUTABLE}-core"))
        info = plistlib.loads((prefix / "Tandemora.app/Contents/Info.plist").read_bytes())
        self.assertEqual(info["CFBundleVersion"], "0.2.0")
        # What the desktop shows of the program follows the bundle.
        self.assertIn('<release version="0.2.0"', metainfo.read_text())
        end_processes(executable)
        self.assertEqual(sorted(p.name for p in prefix.iterdir()), ["Tandemora.app"])

        # The next launch finds nothing newer and says nothing.
        checks = len(self.releases.requests)
        again = self.start(executable=executable)
        harness.wait_until(lambda: any(r.startswith(ENDPOINT_PATH) for r in self.releases.requests[checks:]), 30,
                           0.1, "the next launch's check")
        time.sleep(1)
        self.assertEqual(self.lines(again, "updating") + self.lines(again, "OTA staged"), [])
        self.assertIsNone(again.proc.poll())

    def test_the_local_update_trial_of_the_docs_updates_an_installed_copy(self):
        """docs/release.md, "Trying an update locally": test releases trusting the trial
        server's CA, 0.1.0 installed from its archive, 0.2.0 served by scripts/serve-release."""
        self.releases.stop()
        self.addCleanup(lambda: setattr(type(self), "releases", ReleaseServer(self.work / "tls")))
        shutil.rmtree(self.site, ignore_errors=True)
        (self.site / "releases").mkdir(parents=True)
        for name in ("latest.json", archive_name("0.2.0"), archive_name("0.2.0") + ".minisig"):
            shutil.copy(self.work / "0.2.0" / name, self.site / "releases" / name)
        server = self.serve_site()
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)

        opt = self.data_home / "trial/opt"
        opt.mkdir(parents=True)
        subprocess.run(["tar", "-xzf", self.work / "0.1.0" / archive_name("0.1.0"), "-C", opt], check=True)
        executable = opt / EXECUTABLE
        self.addCleanup(end_processes, executable)
        metainfo = self.install_on_desktop(executable) / "metainfo/com.tandemora.desktop.metainfo.xml"
        program = self.start(executable=executable)
        self.assertEqual(program.wait(60), 0, program.stderr())
        self.assertEqual(self.lines(program, "updating"), ["[tandemora-desktop] updating 0.1.0 -> 0.2.0"])
        new = running_core(executable)
        with open(f"/proc/{new}/exe", "rb") as running:
            self.assertEqual(hashlib.sha256(running.read()).hexdigest(), self.binary_of("0.2.0", f"{EXECUTABLE}-core"))
        self.assertIn('<release version="0.2.0"', metainfo.read_text())
        end_processes(executable)

    def test_an_update_waits_for_the_user_once_the_window_was_used(self):
        """Input in the window, then the update: the program keeps running with a bar; the new
        version starts on its Restart (Alt+R), or at the next launch. A launch meanwhile hands
        over to the running copy."""
        for ending in ("restart", "next launch"):
            with self.subTest(ending=ending):
                prefix = self.installed_copy() if ending == "restart" else self.data_home / "opt"
                if ending == "next launch":
                    shutil.rmtree(prefix)
                    shutil.copytree(self.pristine, prefix, symlinks=True)
                executable = prefix / EXECUTABLE
                self.addCleanup(end_processes, executable)
                self.serve("0.2.0")
                # The package waits until the user has typed into the page.
                typed = threading.Event()
                name = archive_name("0.2.0")
                body = (self.work / "0.2.0" / name).read_bytes()
                self.releases.routes[f"/releases/{name}"] = lambda headers: (typed.wait(60), (200, body))[1]
                self.addCleanup(typed.set)
                program = self.start(executable=executable, args=["--from-test"])
                window = program.wait_window(30)
                old = running_core(executable)
                x, y, width, height = self.display.geometry(window)
                self.display.click(x + width // 2, y + height // 2)
                self.display.xdotool("type", "--delay", "30", "unsent")
                harness.wait_until(lambda: self.lines(program, "updating"), 30, 0.1, "the update's start")
                typed.set()
                info = prefix / "Tandemora.app/Contents/Info.plist"
                harness.wait_until(lambda: plistlib.loads(info.read_bytes())["CFBundleVersion"] == "0.2.0", 30, 0.1,
                                   "the new bundle")
                time.sleep(2)
                # Still the old application (its executable now a deleted file), and no new one;
                # the lines are those of an update.
                self.assertFalse(ended(old))
                self.assertEqual(processes_running(executable), [])
                self.assertEqual(self.lines(program, "updating"), ["[tandemora-desktop] updating 0.1.0 -> 0.2.0"])
                self.assertEqual(self.lines(program, "OTA staged"), [])
                # The new launcher hands a second launch over to the old copy.
                second = self.start(executable=executable, args=["tandemora://invite/abc"])
                self.assertEqual(second.wait(20), 0, second.stderr())
                self.assertFalse(ended(old))
                self.assertEqual(processes_running(executable), [])

                if ending == "restart":
                    self.display.xdotool("windowactivate", "--sync", str(window))
                    self.display.xdotool("key", "--clearmodifiers", "alt+r")
                    self.assertEqual(program.wait(30), 0, program.stderr())
                    new = running_core(executable)
                    arguments = pathlib.Path(f"/proc/{new}/cmdline").read_bytes().split(b"\0")[:-1]
                    self.assertEqual(arguments[1:], [b"--from-test"])
                else:
                    program.close()
                    self.assertEqual(program.wait(30), 0, program.stderr())
                    harness.wait_until(lambda: ended(old), 20, 0.1, "the end of the old copy")
                    again = self.start(executable=executable)
                    again.wait_window(30)
                    new = running_core(executable)
                with open(f"/proc/{new}/exe", "rb") as running:
                    self.assertEqual(hashlib.sha256(running.read()).hexdigest(),
                                     self.binary_of("0.2.0", f"{EXECUTABLE}-core"))
                end_processes(executable)

    def test_the_installed_program_updates_itself_to_the_next_release(self):
        self.updates_itself(self.installed_copy())

    def test_an_install_the_user_cannot_change_updates_through_the_administrator_prompt(self):
        prefix = self.installed_copy(system_wide=True)
        if subprocess.run(["chattr", "+i", str(prefix)], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable flag")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(prefix)], capture_output=True)
        self.stand_in.write_text(f'#!/bin/sh\nchattr -i "{prefix}"\n"$@"\nstatus=$?\nchattr +i "{prefix}"\n'
                                 f'exit $status\n')
        self.stand_in.chmod(0o755)
        self.updates_itself(prefix)


if __name__ == "__main__":
    harness.main()
