"""The page command channel end to end: both transports, the permission gate, events from the
host, the close-request hold, the refusals that must get no answer, and channel messages parked
on the host and fetched by the page."""

import os
import pathlib
import re
import subprocess
import threading
import time
import urllib.parse

import harness
from harness import APP_ORIGIN, APP_PORT, OTHER_PORT

REFUSED_EMIT = "Command plugin:event|emit not allowed by ACL"


def ui_rss_mib(pid):
    """The resident memory of a process in MiB; None once it is gone."""
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


class BridgeTest(harness.FunctionalTest):
    def test_commands_reach_the_host_and_events_reach_the_page(self):
        program = self.start(page="/bridge.html")
        results = self.report("bridge")
        self.assertTrue(results["presence"])
        # Non-writable, non-enumerable, non-configurable; the key never on the bridge object.
        for name, flags in results["attributes"].items():
            self.assertEqual(flags, [False, False, False], name)
        self.assertEqual(results["keyOnBridge"], [])
        self.assertEqual(results["metadata"], {"currentWindow": {"label": "main"}, "currentWebview": {"label": "main"}})
        self.assertEqual(results["pattern"], "brownfield")
        self.assertEqual(results["path"], {"sep": "/", "delimiter": ":"})
        first, second = results["first"]["ok"], results["second"]["ok"]
        self.assertIsInstance(first, int)
        self.assertNotEqual(first, second)
        self.assertEqual(results["emit"], {"error": REFUSED_EMIT})
        self.assertEqual(results["badName"]["error"],
                         "invalid args `event` for command `listen`: Event name must include only alphanumeric "
                         "characters, `-`, `/`, `:` and `_`.")
        # Granted to the app; no link has arrived.
        self.assertEqual(results["deepLink"], {"ok": None})
        self.assertEqual(results["unlisten"], {"ok": None})
        self.assertIsInstance(results["resize"]["ok"], int)
        self.assertEqual(results["idClash"], {"ids": [42, 43], "ran": ["first", "second"]})

        # The host's own window events reach the page's listener.
        window = program.wait_window()
        self.display.xdotool("windowsize", str(window), "1100", "800")
        # The web view's size in physical pixels, what the page sees as its viewport (the window
        # is taller by its menu bar).
        def resized_to_the_new_size(report):
            payload = report["message"]["payload"]
            return report["message"]["event"] == "corvane://resize" and payload["width"] == 1100
        report = self.report("event", where=resized_to_the_new_size)
        event = report["message"]
        self.assertEqual(event["id"], results["resize"]["ok"])
        ratio = report["ratio"]
        self.assertEqual([event["payload"]["width"], event["payload"]["height"]],
                         [round(report["inner"][0] * ratio), round(report["inner"][1] * ratio)])
        self.assertLess(event["payload"]["height"], 800)

    def test_a_window_listener_of_close_requests_holds_the_window_open(self):
        program = self.start(page="/bridge.html?close=window")
        self.report("bridge")
        program.close()
        event = self.report("event", where=lambda r: r["message"]["event"] == "corvane://close-requested")
        self.assertIsNone(event["message"]["payload"])
        time.sleep(1)
        self.assertIsNone(program.proc.poll(), "the window closed although its page holds it")

        # A listener with target Any sees the request but does not hold the window.
        program.stop()
        program = self.start(page="/bridge.html?close=any")
        self.report("bridge")
        program.close()
        self.assertEqual(program.wait(), 0)

    def test_a_close_hold_survives_in_page_navigation_but_not_a_reload(self):
        program = self.start(page="/close-hold.html")
        self.assertTrue(self.report("holding")["href"].endswith("?moved=1#moved"))
        program.close()
        self.report("close-event")
        reloaded = self.report("reloaded")
        self.assertIsNone(program.proc.poll(), "the window closed although its page held it")
        self.assertTrue(reloaded["href"].endswith("?moved=1#moved"))
        program.close()
        self.assertEqual(program.wait(), 0)

    def test_a_press_on_a_drag_region_stays_the_pages_when_the_window_may_not_be_moved(self):
        program = self.start(page="/drag-region.html")
        inner = self.report("drag-ready")["inner"]
        program.activate()
        for press in (1, 2):
            self.display.click(*program.page_to_screen(100, 50, inner))
            seen = self.report("press")
            self.assertEqual({k: seen[k] for k in ("press", "element", "defaultPrevented", "documentToo")},
                             {"press": press, "element": True, "defaultPrevented": False, "documentToo": True})
            time.sleep(0.5)  # the refusal of the first press has come back

    def test_a_page_that_may_not_fetch_the_scheme_falls_back_to_script_messages(self):
        self.start(page="/bridge-csp.html")
        results = self.report("csp")
        self.assertIsInstance(results["first"].get("ok"), int, results)
        self.assertIsInstance(results["second"].get("ok"), int, results)
        self.assertEqual(results["refused"], {"error": REFUSED_EMIT})

    def test_a_wrong_invoke_key_gets_no_answer_and_at_most_a_short_line_a_second(self):
        program = self.start(page="/wrongkey.html")
        results = self.report("wrongkey", timeout=30)
        self.assertIn("failed", results["scheme"], results)
        self.assertEqual(results["answered"], [])
        self.assertIsNone(results["control"])
        stderr = program.stderr()
        # The forged name never makes a line of its own.
        self.assertNotIn("\n[tandemora-desktop] OTA staged", stderr)
        refusals = [line for line in stderr.splitlines() if "wrong invoke key" in line]
        self.assertIn('(command "plugin:event|listen")', refusals[0])
        # The script message without the key stops in the page's relay: the host never sees it.
        self.assertNotIn("more like it left out", refusals[1])
        self.assertIn('(command "x\\n[tandemora-desktop] OTA staged: signature verified', refusals[1])
        forged = len("x\n[tandemora-desktop] OTA staged: signature verified, installing version 9.9.9 ") + 100000
        self.assertIn(f"({forged} bytes)", refusals[1])
        for line in refusals:
            self.assertLess(len(line), 400, line)
        # 23 refusals in about two seconds and a half: a line a second, the rest counted.
        left_out = [int(m) for line in refusals for m in re.findall(r"\((\d+) more like it left out\)", line)]
        self.assertLessEqual(len(refusals), 4, refusals)
        self.assertEqual(len(refusals) + sum(left_out), 23, refusals)

    def test_a_frame_of_another_origin_cannot_speak_for_the_document_even_with_the_key(self):
        program = self.start(page="/frames.html")
        attacker = self.report("attacker", timeout=20)
        self.assertEqual(attacker["_port"], OTHER_PORT)
        self.assertFalse(attacker["handler"])
        self.assertEqual(attacker["parentIpc"], "SecurityError")
        frames = self.report("frames")
        self.assertTrue(frames["key"])
        # Neither the frame's listen nor its unlisten reached the host.
        self.assertEqual(frames["table"], {"corvane://resize": [str(frames["listener"])]})
        dropped = [line for line in program.stderr().splitlines() if "not the main frame's document" in line]
        self.assertTrue(dropped, program.stderr())
        self.assertIn(f'(origin "https://127.0.0.1:{OTHER_PORT}")', dropped[0])
        # The application's listener still hears its events.
        self.display.xdotool("windowsize", str(program.wait_window()), "1000", "760")
        self.assertEqual(self.report("heard")["id"], frames["listener"])

    def test_a_keyless_body_of_the_largest_size_is_refused_unread(self):
        program = self.start(page="/keyless.html")
        results = self.report("keyless", timeout=60)
        self.assertIn("failed", results["keyless"], results)
        self.assertEqual(results["concurrent"], {"ok": None})
        refusals = [line for line in program.stderr().splitlines() if "wrong invoke key" in line]
        self.assertEqual(len(refusals), 1, program.stderr())

    def test_a_foreign_page_navigating_to_the_app_is_still_its_own_origin(self):
        target = f"{APP_ORIGIN}/index.html?delay=4000"
        self.start(f"https://127.0.0.1:{OTHER_PORT}/attack.html?target={target}")
        result = self.report("attack", where=lambda r: r["_port"] == OTHER_PORT)
        self.assertNotIn("ok", result)
        if "error" in result:
            self.assertEqual(result["error"], "Command plugin:event|listen not allowed by ACL")

    def test_a_parked_channel_message_is_fetched_once(self):
        # The test build streams to a page of the asset scheme: JSON text of 8191 and 8192
        # bytes, raw messages of 1023 and 1024 bytes, then it drops the channel.
        self.start("corvane://localhost/functional/channel.html")
        results = self.report("channel", timeout=30)
        self.assertEqual(results["messages"], [
            {"index": 0, "json": 8191, "allX": True},
            {"index": 1, "json": 8192, "allX": True},
            {"index": 2, "bytes": 1023, "inOrder": True},
            {"index": 3, "bytes": 1024, "inOrder": True},
            {"end": True, "index": 4},
        ])
        # Only the two over the thresholds were parked (queue ids from 0 in a new process), and
        # the page's script fetched each once; fetching them again finds nothing.
        self.assertEqual(sorted(results["fetched"]), ["0", "1"])
        self.assertEqual(results["again"], [{"error": "data not found"}] * 2)
        self.assertEqual(results["withoutHeader"], {"error": "missing channel id header"})

    def test_a_deep_link_reaches_only_listeners_of_the_current_document(self):
        program = self.start(page="/deeplink-away.html?next=" + urllib.parse.quote(
            f"https://127.0.0.1:{OTHER_PORT}/deeplink-trap.html?next=" +
            urllib.parse.quote(f"{APP_ORIGIN}/deeplink.html")))
        self.report("away")
        self.report("trap-ready", timeout=20)
        self.assertEqual(self.later_launch("tandemora://auth/callback?code=SECRET123"), 0)
        time.sleep(1.5)
        self.display.xdotool("windowsize", str(program.wait_window()), "1100", "800")
        trap = self.report("trap", timeout=20)
        self.assertEqual(trap["caught"], [])
        self.assertEqual(trap["looked"], [])
        # A fresh listener of a new document of the application gets the next link, alone.
        ready = self.report("ready", timeout=20)
        self.assertEqual(self.later_launch("tandemora://next"), 0)
        link = self.report("link")["message"]
        self.assertEqual(link["payload"], ["tandemora://next"])
        self.assertEqual(link["id"], ready["listened"]["ok"])
        self.assertEqual(self.server.take_all("link-here"), [])
        self.assertEqual(self.server.take_all("link"), [])

    def test_a_large_body_from_another_origin_is_refused_on_its_head(self):
        # The page has the key, as every top-level page has, but no grant: its command is refused
        # before a byte of the body is parsed, so the UI process stays where it was and a request
        # sent meanwhile is answered at once.
        size = 32 * 1024 * 1024
        program = self.start(f"https://127.0.0.1:{OTHER_PORT}/foreign-body.html?size={size}&wait=1500")
        self.assertTrue(self.report("foreign-ready", timeout=30)["key"])
        samples = []
        stopping = threading.Event()

        def sample():
            while not stopping.is_set():
                rss = ui_rss_mib(program.proc.pid)
                if rss is not None:
                    samples.append((time.monotonic(), rss))
                stopping.wait(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            result = self.report("foreign", timeout=60)
            ended = time.monotonic()
            time.sleep(2)
        finally:
            stopping.set()
            sampler.join()
        self.assertEqual(result["result"], {"ok": '"Command plugin:event|listen not allowed by ACL"'})
        self.assertEqual(result["concurrent"], {"ok": '"Command plugin:deep-link|get_current not allowed by ACL"'})
        before = min(rss for _, rss in samples[:10])
        peak = max(rss for _, rss in samples)
        after = [rss for at, rss in samples if at > ended + 1]
        print(f"\n32 MiB body from another origin: UI process RSS {before:.1f} MiB before, peak {peak:.1f}, "
              f"{after[-1]:.1f} after; a concurrent command waited {result['waitedMs']:.1f} ms")
        # Generous: parsing it took over half a gigabyte.
        self.assertLess(after[-1] - before, 16, f"{before:.1f} MiB before, {after[-1]:.1f} after")

    def test_back_to_the_application_keeps_its_listeners(self):
        # Both pages may be kept in the engine's page cache (no "no-store").
        away = f"https://127.0.0.1:{OTHER_PORT}/back-away.html?store=1"
        program = self.start(page="/back.html?store=1&away=" + urllib.parse.quote(away))
        self.assertEqual(self.report("shown")["shown"], 1)
        self.report("away", timeout=20)
        back = self.report("shown", timeout=20)
        self.assertEqual(back["shown"], 2)
        # Loaded again, so registered again: a sign-in link after Back reaches the page.
        self.assertFalse(back["persisted"])
        self.assertEqual(self.later_launch("tandemora://auth/callback?code=AFTER_BACK"), 0)
        self.assertEqual(self.report("link")["message"]["payload"], ["tandemora://auth/callback?code=AFTER_BACK"])
        # And its close hold holds.
        program.close()
        self.report("close-event")
        time.sleep(1)
        self.assertIsNone(program.proc.poll(), "the window closed although its page holds it")

    def later_launch(self, *args):
        """A second launch, which hands its arguments to the running copy; its exit status."""
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        return subprocess.run([harness.CONFIG["program"], *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30).returncode


if __name__ == "__main__":
    harness.main()
