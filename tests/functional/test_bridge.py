"""The page command channel end to end: both transports, the permission gate, events from the
host, the close-request hold, the refusals that must get no answer, and channel messages parked
on the host and fetched by the page."""

import time

import harness
from harness import APP_ORIGIN, APP_PORT, OTHER_PORT

REFUSED_EMIT = "Command plugin:event|emit not allowed by ACL"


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

    def test_a_page_that_may_not_fetch_the_scheme_falls_back_to_script_messages(self):
        self.start(page="/bridge-csp.html")
        results = self.report("csp")
        self.assertIsInstance(results["first"].get("ok"), int, results)
        self.assertIsInstance(results["second"].get("ok"), int, results)
        self.assertEqual(results["refused"], {"error": REFUSED_EMIT})

    def test_a_wrong_invoke_key_gets_no_answer_on_either_transport(self):
        program = self.start(page="/wrongkey.html")
        results = self.report("wrongkey")
        self.assertIn("failed", results["scheme"], results)
        self.assertEqual(results["answered"], [])
        self.assertIsNone(results["control"])
        refusals = [line for line in program.stderr().splitlines() if "wrong invoke key" in line]
        self.assertEqual(len(refusals), 2, program.stderr())

    def test_a_foreign_page_navigating_to_the_app_is_still_its_own_origin(self):
        target = f"{APP_ORIGIN}/index.html?delay=4000"
        self.start(f"https://127.0.0.1:{OTHER_PORT}/attack.html?target={target}")
        result = self.report("attack", where=lambda r: r["_port"] == OTHER_PORT)
        self.assertEqual(result, {**result, "error": "Command plugin:event|listen not allowed by ACL"})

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


if __name__ == "__main__":
    harness.main()
