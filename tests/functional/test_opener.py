"""The opener and process services end to end: URLs handed to the desktop's default
application (a recorder made the handler of web, mail and phone links in the run's XDG
folders), the refusals of the shipped scopes and table, clicks on external links, the
file-manager reveal against a stand-in service on the run's private session bus, and the page
ending and restarting the program under a test build whose table grants that."""

import ctypes
import json
import os
import pathlib
import time
import urllib.parse

import harness
from harness import APP_ORIGIN, OTHER_PORT

OPEN_URL = "plugin:opener|open_url"
REVEAL = "plugin:opener|reveal_item_in_dir"


def calls_page(calls, once=None):
    query = {"calls": json.dumps(calls)}
    if once:
        query["once"] = once
    return "/calls.html?" + urllib.parse.urlencode(query)


def wait_opened(program, count, timeout=10):
    """The first `count` starts of the URL handler."""
    return harness.wait_until(lambda: len(program.opened()) >= count and program.opened(), timeout,
                              what=f"{count} start(s) of the URL handler")


class OpenerTest(harness.FunctionalTest):
    def test_the_web_app_opens_web_mail_and_phone_urls_with_the_default_application(self):
        urls = [
            "https://elsewhere.example/a b?x=1&y=$(id)#frag",
            f"{APP_ORIGIN}/page?q=1",
            "http://plain.example/",
            "mailto:help@example.com?subject=Hello%20there",
            "tel:+1 555 0100",
        ]
        program = self.start(page=calls_page([[OPEN_URL, {"url": url}] for url in urls]))
        results = self.report("calls")["results"]
        self.assertEqual(results, [{"ok": None}] * len(urls))
        # Exactly the text the page sent, each through the default launcher (not GIO's).
        opened = wait_opened(program, len(urls))
        self.assertCountEqual([record["args"] for record in opened], [[url] for url in urls])
        self.assertEqual({record["desktop_file"] for record in opened}, {None})

    def test_the_shipped_scopes_and_table_refuse_the_rest(self):
        calls = [
            [OPEN_URL, {"url": "file:///etc/passwd"}],
            [OPEN_URL, {"url": "javascript:alert(1)"}],
            [OPEN_URL, {"url": "ftp://files.example/"}],
            [OPEN_URL, {"url": "https://elsewhere.example/", "with": "firefox"}],
            [OPEN_URL, {"url": "https://elsewhere.example/", "with": "inAppBrowser"}],
            [OPEN_URL, {"url": 7}],
            [REVEAL, {"paths": ["/tmp"]}],
            ["plugin:opener|open_path", {"path": "/tmp"}],
            ["plugin:process|exit", {"code": 3}],
            ["plugin:process|restart", {}],
        ]
        program = self.start(page=calls_page(calls))
        results = self.report("calls")["results"]
        self.assertEqual(results, [
            {"error": "Not allowed to open url file:///etc/passwd"},
            {"error": "Not allowed to open url javascript:alert(1)"},
            {"error": "Not allowed to open url ftp://files.example/"},
            {"error": "Not allowed to open url https://elsewhere.example/ with firefox"},
            {"error": "Not allowed to open url https://elsewhere.example/ with inAppBrowser"},
            {"error": "invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"},
            {"error": "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
            {"error": "Command plugin:opener|open_path not allowed by ACL"},
            {"error": "Command plugin:process|exit not allowed by ACL"},
            {"error": "Command plugin:process|restart not allowed by ACL"},
        ])
        time.sleep(1)
        self.assertEqual(program.opened(), [])
        self.assertIsNone(program.proc.poll())

    def test_external_link_clicks_open_with_the_default_application(self):
        program = self.start(page="/links.html")
        links = self.report("links")
        # Dispatched by the page at load: Meta- and Alt-clicks stay with the web view.
        for key in ("meta", "alt"):
            click = self.report("click")
            self.assertEqual((click["link"], click["taken"]), ("plain", False), key)
        program.activate()
        clicks = [
            ("blank", [], "blank", True),
            ("plain", ["ctrl"], "plain", True),
            ("plain", ["shift"], "plain", True),
            ("plain", [], "plain", False),
            ("mail", [], "mail", True),
            ("ftp", [], "ftp", False),
        ]
        for link, keys, expected_link, taken in clicks:
            with self.subTest(link=link, keys=keys):
                x, y = program.page_to_screen(links[link]["x"], links[link]["y"], links["innerHeight"])
                self.display.xdotool("mousemove", "--sync", str(x), str(y))
                for key in keys:
                    self.display.xdotool("keydown", key)
                self.display.xdotool("click", "1")
                for key in keys:
                    self.display.xdotool("keyup", key)
                click = self.report("click")
                self.assertEqual((click["link"], click["taken"], click["trusted"]), (expected_link, taken, True))
        opened = wait_opened(program, 4)
        time.sleep(1)
        # The commands run side by side on the runtime, so the launches may come in any order.
        self.assertCountEqual([record["args"] for record in program.opened()], [
            [f"https://localhost:{OTHER_PORT}/landing.html?via=blank&q=a%20b"],
            [f"https://localhost:{OTHER_PORT}/landing.html?via=plain"],
            [f"https://localhost:{OTHER_PORT}/landing.html?via=plain"],
            ["mailto:help@example.com?subject=Hello"],
        ])
        self.assertEqual(len(opened), 4)
        self.assertEqual(self.server.requests_for("/landing.html"), [])
        self.assertEqual(len(self.display.windows_of(program.proc.pid)), 1)

    def test_a_named_application_is_started_through_its_desktop_entry_and_waited_for(self):
        url = f"{APP_ORIGIN}/named?x=1"
        program = self.start(page=calls_page([
            [OPEN_URL, {"url": url, "with": harness.URL_HANDLER}],
            [OPEN_URL, {"url": url, "with": "no-such-application"}],
            # The check sees the name as sent; afterwards it means "no application".
            [OPEN_URL, {"url": url + "&default", "with": "inAppBrowser"}],
        ]), executable=harness.CONFIG["grants_program"])
        results = self.report("calls")["results"]
        self.assertEqual(results, [
            {"ok": None},
            {"error": f"Launcher gtk-launch -- no-such-application {url} failed with exit status: 2"},
            {"ok": None},
        ])
        opened = wait_opened(program, 2)
        by_url = {record["args"][0]: record for record in opened}
        self.assertEqual(set(by_url), {url, url + "&default"})
        self.assertTrue(by_url[url]["desktop_file"].endswith(f"/{harness.URL_HANDLER}.desktop"))
        self.assertIsNone(by_url[url + "&default"]["desktop_file"])

    def test_reveal_asks_the_file_manager_on_the_session_bus_once_for_all_items(self):
        folder = self.data_home / "reveal me"
        folder.mkdir()
        (folder / "a.txt").write_text("a")
        (folder / "b").mkdir()
        os.symlink(folder / "a.txt", self.data_home / "link")
        calls = [
            [REVEAL, {"paths": [str(folder / "a.txt"), str(folder / "b" / ".."), str(self.data_home / "link")]}],
            [REVEAL, {"paths": [str(folder / "a.txt"), str(folder / "missing")]}],
            [REVEAL, {"paths": ["/"]}],
        ]
        with harness.SessionBus(self.display.env()) as bus:
            manager = harness.StandInService("file_manager", bus)
            try:
                program = self.start(page=calls_page(calls), executable=harness.CONFIG["grants_program"], bus=bus)
                results = self.report("calls")["results"]
                self.assertEqual(results, [
                    {"ok": None},
                    {"error": "No such file or directory (os error 2)"},
                    {"error": "Path doesn't have a parent: /"},
                ])
                line = manager.line(5)
                quoted = urllib.parse.quote(str(folder))
                self.assertEqual(line.split("\t"), [
                    "show-items", f"file://{quoted}/a.txt", f"file://{quoted}", f"file://{quoted}/a.txt"])
                # A failed canonicalisation shows nothing.
                self.assertIsNone(manager.line(1))
                program.stop()
            finally:
                manager.stop()

        # No file manager on the bus.
        program = self.start(page=calls_page([[REVEAL, {"paths": [str(folder)]}]]),
                             executable=harness.CONFIG["grants_program"])
        self.assertEqual(self.report("calls")["results"], [{"error": "API not supported on the current platform"}])

    def test_exit_ends_the_program_with_the_pages_code(self):
        program = self.start(page=calls_page([["plugin:process|exit", {"code": 3}]]),
                             executable=harness.CONFIG["grants_program"])
        self.assertEqual(program.wait(), 3)

    def test_restart_starts_a_new_copy_once_the_old_one_has_ended(self):
        # The new copy is the old one's child; once the old one has ended it becomes ours.
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        program = self.start(page=calls_page([["plugin:process|restart", {}]], once="restart"),
                             executable=harness.CONFIG["grants_program"])
        self.assertEqual(program.wait(), 0)
        self.report("again", timeout=30)
        executable = pathlib.Path(harness.CONFIG["grants_program"]).resolve()
        # The launcher, or the application it becomes.
        program_files = (executable, executable.with_name(executable.name + "-core"))

        def new_copies():
            copies = []
            for task in pathlib.Path(f"/proc/{os.getpid()}/task").glob("*"):
                for pid in (task / "children").read_text().split():
                    try:
                        if pathlib.Path(f"/proc/{pid}/exe").resolve() in program_files:
                            copies.append(int(pid))
                    except OSError:
                        pass
            return copies
        copies = harness.wait_until(new_copies, 10, what="the new copy")
        self.assertEqual(len(copies), 1)
        copy = copies[0]
        self.assertEqual(len(self.display.windows_of(copy)), 1)
        os.kill(copy, 15)
        _, status = os.waitpid(copy, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)


if __name__ == "__main__":
    harness.main()
