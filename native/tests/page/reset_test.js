// "New": the fade, the switch 300 ms later, and drops that arrive during it.
"use strict";

const second = '<svg viewBox="0 0 10 10"><path d="M0 0h10v10z"/></svg>';

function look() {
    return {
        active: page.activeStates(),
        fadeOut: page.hasClass("preview", "fade-out"),
        statsVisible: page.hasClass("stats", "visible"),
    };
}

test("New hides the statistics at once and returns to the empty state 300 ms later", async (t) => {
    await page.showResult(fixtures.traced);
    t.ok(page.click("new-btn"), "New can be clicked");
    t.eq(look(), { active: ["result-state"], fadeOut: true, statsVisible: false }, "at once");
    await clock.advance(299);
    t.eq(look(), { active: ["result-state"], fadeOut: true, statsVisible: false }, "at 299 ms");
    t.ok(page.click("copy-btn"), "Copy SVG can still be clicked during the fade");
    t.eq(bridge.callsNamed("copy_to_clipboard").map((call) => call.args), [{ svg: fixtures.traced }],
        "the fading drawing is copied");
    await clock.advance(1);
    t.eq(look(), { active: ["empty-state"], fadeOut: false, statsVisible: false }, "at 300 ms");
    t.eq(page.element("preview").innerHTML, "", "the preview is emptied");
    t.ok(!page.click("copy-btn") && !page.click("new-btn"), "the buttons of the fading state cannot be clicked");
});

// A drop during the fade, and how its conversion ends relative to the fade's 300 ms:
// label, ms after New when the drop comes, ms after New when the conversion settles, outcome
test.each("a drop during the reset ends with exactly one state active", [
    ["settles after the fade would have ended", 100, 450, "resolve"],
    ["settles before the fade would have ended", 100, 150, "resolve"],
    ["fails before the fade would have ended", 100, 150, "reject"],
    ["fails after the fade would have ended", 299, 600, "reject"],
], async (t, label, dropAt, settleAt, outcome) => {
    await page.showResult(fixtures.traced);
    page.click("new-btn");
    await clock.advance(dropAt);
    await page.drop(["/tmp/second.png"]);
    t.eq(page.activeStates(), ["processing-state"], "right after the drop");
    const conversion = bridge.callsNamed("vectorize").at(-1);
    t.eq(conversion.args, { path: "/tmp/second.png" }, "the drop starts its conversion");

    await clock.advance(settleAt - dropAt);
    t.eq(page.activeStates(), ["processing-state"], "before the conversion settles");
    if (outcome === "resolve") {
        await bridge.resolve(conversion, second);
    } else {
        await bridge.reject(conversion, "potrace failed: out of memory");
    }
    const expected = outcome === "resolve" ? ["result-state"] : ["empty-state"];
    for (const later of [0, 300, 2000]) {
        await clock.advance(later);
        t.eq(page.activeStates(), expected, "active states " + later + " ms after settling");
    }
    if (outcome === "resolve") {
        t.eq(look(), { active: expected, fadeOut: false, statsVisible: true }, "the new result is shown");
        t.eq(page.element("stats").textContent, "1 paths \u00B7 0.1KB", "statistics of the new result");
        t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
        t.eq(bridge.callsNamed("copy_to_clipboard").at(-1).args, { svg: second }, "the new result is copied");
    }
});

test("a second New during the fade does not switch the state again later", async (t) => {
    await page.showResult(fixtures.traced);
    page.click("new-btn");
    await clock.advance(100);
    t.ok(page.click("new-btn"), "New can be clicked again during the fade");
    await clock.advance(250);
    t.eq(page.activeStates(), ["empty-state"], "after the first fade");
    await page.drop(["/tmp/second.png"]);
    await clock.advance(1000);
    t.eq(page.activeStates(), ["processing-state"], "the conversion keeps the page");
});

// A focused button still takes Enter and Space when its state is hidden; the page must not act.
// label, how the page reaches the state, state expected afterwards
test.each("the buttons of a hidden result state do nothing", [
    ["after a reset", async () => {
        await page.showResult(fixtures.traced);
        page.click("new-btn");
        await clock.advance(300);
    }, ["empty-state"]],
    ["while tracing", () => page.drop(["/tmp/busy.png"]), ["processing-state"]],
], async (t, label, reach, expected) => {
    await reach();
    page.element("copy-btn").click();
    page.element("new-btn").click();
    await clock.advance(1000);
    t.eq(bridge.callsNamed("copy_to_clipboard").length, 0, "copy calls");
    t.eq(page.activeStates(), expected, "active states");
    t.ok(!page.hasClass("preview", "fade-out"), "no fade is started");
});
