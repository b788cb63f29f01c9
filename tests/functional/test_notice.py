"""The welcome notice injected into every page of the main window: its look, its dismissal
remembered per origin across reloads and restarts, and its retry timer."""

import json
import urllib.parse

import harness
from harness import OTHER_PORT

BUTTON_STYLE = ("position:absolute;top:6px;right:10px;background:transparent;border:0;color:#a7b7ad;"
                "font-size:20px;line-height:1;cursor:pointer;padding:4px;")

# The bar's inline style, property by property in the order it is written.
STYLE_ORDER = ["position", "left", "right", "bottom", "z-index", "max-width", "margin", "padding",
               "background", "color", "border", "border-radius", "box-shadow", "font"]


def style_group(longhand):
    """The property of STYLE_ORDER that a longhand in the style declaration comes from."""
    if longhand in ("position", "left", "right", "bottom", "z-index", "max-width", "color", "box-shadow"):
        return longhand
    if longhand.startswith("border-") and longhand.endswith("-radius"):
        return "border-radius"
    for prefix in ("margin", "padding", "background", "border", "font", "line-height"):
        if longhand.startswith(prefix):
            return "font" if prefix == "line-height" else prefix
    return longhand


class WelcomeNoticeTest(harness.FunctionalTest):
    def test_bar_is_shown_once_with_its_style_and_texts(self):
        self.start(page="/notice.html")
        notice = self.report("notice")
        self.assertTrue(notice["present"], notice)
        self.assertEqual(notice["count"], 1)
        self.assertTrue(notice["guard"])
        self.assertIsNone(notice["stored"])
        self.assertEqual((notice["tag"], notice["role"]), ("DIV", "note"))
        self.assertTrue(notice["lastChildOfBody"])

        order = []
        for longhand in notice["properties"]:
            group = style_group(longhand)
            if group not in order:
                order.append(group)
        self.assertEqual(order, STYLE_ORDER)
        self.assertEqual(notice["values"], {
            "position": "fixed", "left": "16px", "right": "16px", "bottom": "16px",
            "z-index": "2147483647", "max-width": "540px", "margin": "0px auto",
            "padding": "12px 44px 12px 16px", "background-color": "rgb(15, 36, 23)",
            "color": "rgb(246, 249, 247)", "border": "1px solid rgb(24, 145, 68)",
            "border-radius": "12px", "box-shadow": "rgba(0, 0, 0, 0.35) 0px 8px 30px",
            "font-size": "13px", "line-height": "1.5",
            "font-family": '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
        })
        self.assertEqual(notice["children"], [
            {"type": 1, "tag": "STRONG", "text": "Welcome to the desktop app.", "style": "color:#37c46a"},
            {"type": 3, "tag": None, "text": " Sign in with Google or your email & password to get started.",
             "style": None},
            {"type": 1, "tag": "BUTTON", "text": "\u00d7", "style": BUTTON_STYLE},
        ])
        self.assertEqual(notice["button"]["label"], "Dismiss")

        # Bottom centre, 16 px above the bottom edge, content 540 px wide in a 1200 px viewport
        # (plus 16 + 44 px padding and two 1 px borders), and on top of the page's own fixed
        # element with z-index 2147483646.
        rect, width = notice["rect"], notice["innerWidth"]
        self.assertEqual(rect["width"], 540 + 60 + 2)
        self.assertEqual(rect["left"], (width - rect["width"]) / 2)
        self.assertEqual(rect["bottom"], notice["innerHeight"] - 16)
        self.assertEqual(notice["computedZ"], "2147483647")
        self.assertTrue(notice["onTop"])

    def test_only_the_main_frame_gets_the_notice(self):
        self.start(page="/notice-frame.html")
        result = self.report("frame-case")
        self.assertEqual(result, dict(result, top=1, childLoaded=True, childGuard=None, childBars=0))

    def test_dismissal_is_kept_across_reload_and_restart_per_origin(self):
        program = self.start(page="/notice.html")
        notice = self.report("notice")
        self.assertTrue(notice["present"], notice)
        program.activate()
        button = notice["button"]
        self.display.click(*program.page_to_screen(button["x"], button["y"], notice["innerHeight"]))
        dismissed = self.report("dismissed")
        self.assertEqual((dismissed["stored"], dismissed["count"]), ("1", 0))
        # The page reloads itself after the click.
        after_reload = self.report("notice")
        self.assertTrue(after_reload["href"].endswith("#dismissed"))
        self.assertFalse(after_reload["present"])
        self.assertEqual(after_reload["stored"], "1")

        program.close()
        self.assertEqual(program.wait(), 0)
        self.start(page="/notice.html#dismissed")
        after_restart = self.report("notice")
        self.assertFalse(after_restart["present"])
        self.assertEqual(after_restart["stored"], "1")
        self.programs[-1].stop()

        # Another origin (another port of the same host) has its own storage.
        self.start(f"https://127.0.0.1:{OTHER_PORT}/notice.html")
        elsewhere = self.report("notice")
        self.assertEqual(elsewhere["_origin"], f"https://127.0.0.1:{OTHER_PORT}")
        self.assertTrue(elsewhere["present"])
        self.assertIsNone(elsewhere["stored"])

    def test_only_the_exact_value_1_counts_as_dismissed(self):
        values = ["1", "true", "01", " 1", "1 ", "", "yes", None, "1"]
        query = urllib.parse.urlencode({"values": json.dumps(values)})
        self.start(page=f"/notice-value.html?{query}")
        self.report("value-done", timeout=30)
        seen = [(r["value"], r["present"]) for r in self.server.take_all("value-case")]
        self.assertEqual(seen, [(v, v != "1") for v in values])

    def test_throwing_storage_shows_no_bar_and_stops_the_timer(self):
        self.start(page="/notice-throw.html")
        result = self.report("throw-case")
        self.assertTrue(result["redefined"], "the page could not replace localStorage")
        self.assertEqual(result["count"], 0)
        # One attempt at DOMContentLoaded, one on the first tick, which stops the timer.
        self.assertEqual(result["accesses"], 2)
        self.assertTrue(result["guard"])

    def test_running_the_script_again_in_the_same_page_keeps_one_bar(self):
        self.start(page="/notice-twice.html")
        result = self.report("twice-case")
        # The guard property stops a second run; without it the bar's id does; with neither
        # (bar removed, guard cleared) the script shows a bar again, so the runs really ran.
        self.assertEqual(result, dict(result, first=1, guarded=1, sameId=1, rerun=1))

    def test_timer_shows_a_removed_bar_again_until_it_stops(self):
        self.start(page="/notice-timer.html?mode=removed")
        result = self.report("timer-case")
        self.assertEqual(result["atDcl"], {"attempts": 1, "present": 1})
        self.assertEqual(result["back"], {"attempts": 2, "present": True})
        self.assertEqual(result["after"], {"attempts": 2, "present": 0})

    def test_body_found_by_the_41st_tick_and_not_after(self):
        self.start(page="/notice-timer.html?mode=body41")
        found = self.report("timer-case", timeout=30)
        self.assertEqual((found["mode"], found["attempts"], found["present"]), ("body41", 42, 1))
        late = self.report("timer-case", timeout=30)
        self.assertEqual((late["mode"], late["attempts"], late["present"], late["bodyBack"]),
                         ("body42", 42, 0, True))


if __name__ == "__main__":
    harness.main()
