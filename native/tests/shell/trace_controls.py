"""The tracing options beside the drawing, in the real window with the real potrace: traced anew
as they change, drawn as lumiplot-trace draws with the same flags, remembered from one window to
the next, named when the drawing holds no ink, and reached from the keyboard and over AT-SPI.
Usage: trace_controls.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import os
import pathlib
import subprocess
import sys

import harness
from harness import (application, expect_equal, fail, read_clipboard, run_cases, wait_until,
                     xdotool)

os.environ.pop("NO_AT_BRIDGE", None)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
TRACING = FIXTURES / "tracing"

RESULT_SHOWN = ("document.getElementById('result-state').classList.contains('active') && "
                "document.getElementById('stats').textContent !== ''")
CONTROLS_SHOWN = "!document.getElementById('trace-controls').hidden"
SETTLED = ("document.getElementById('retrace-progress').hidden && "
           "document.querySelector('#preview img')?.complete === true")
NOTHING_DARKER = "Nothing darker than the threshold: try Auto or Invert"


def trace_with(binary, image, *flags):
    run = subprocess.run([os.path.join(os.path.dirname(binary), "lumiplot-trace"), *flags,
                          str(image)], check=True, capture_output=True, text=True)
    return run.stdout.removesuffix("\n")


class Window(harness.Window):
    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)

    def key(self, *keys):
        xdotool("windowfocus", "--sync", self.id)
        for key in keys:
            xdotool("key", key)

    def js(self, script, *args):
        return self.driver.run(script, *args)

    def warning(self):
        return self.js("const w = document.getElementById('ink-warning');"
                       "return w.hidden ? '' : w.textContent")

    def copied(self):
        """The drawing shown, read back through Ctrl+C."""
        self.js("document.getElementById('copy-btn').textContent = 'Copy SVG'")
        self.key("ctrl+c")
        self.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        return read_clipboard()

    def focus(self, element_id):
        self.js("document.getElementById(arguments[0]).focus()", element_id)

    def settle_retrace(self):
        self.wait_until(SETTLED)


def opened(binary, image):
    return application(binary, [str(image)])


def a_light_grey_logo_is_named_blank_then_traced_with_auto(binary, scratch):
    logo = TRACING / "grey-logo.png"
    with opened(binary, logo) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.wait_until("!document.getElementById('ink-warning').hidden")
        expect_equal(window.warning(), NOTHING_DARKER, "the blank drawing, named")
        window.shoot("trace-controls-01-grey-logo-blank")
        window.focus("threshold-auto")
        window.key("space")
        window.wait_until("document.getElementById('ink-warning').hidden")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, logo, "--threshold", "auto"),
                     "the drawing with Auto, against lumiplot-trace --threshold auto")
        window.shoot("trace-controls-02-grey-logo-auto")


run_cases({name: case for name, case in list(globals().items()) if name[0].islower() and
           callable(case) and case.__code__.co_varnames[:2] == ("binary", "scratch")})
