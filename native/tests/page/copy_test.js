// Copying: the button, its feedback timers, and the copy shortcut.
"use strict";

function feedback() {
    return {
        label: page.element("copy-btn").textContent,
        copied: page.hasClass("copy-btn", "copied"),
        pulse: page.hasClass("preview", "pulse"),
    };
}

async function copyByClick(t) {
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    const call = bridge.callsNamed("copy_to_clipboard").at(-1);
    await bridge.resolve(call, null);
}

test("Copy SVG sends the shown text and shows its feedback only once the copy is done", async (t) => {
    await page.showResult(fixtures.traced);
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    const calls = bridge.callsNamed("copy_to_clipboard");
    t.eq(calls.map((call) => call.args), [{ svg: fixtures.traced }], "copy calls");
    t.eq(feedback(), { label: "Copy SVG", copied: false, pulse: false }, "feedback while copying");
    await bridge.resolve(calls[0], null);
    t.eq(feedback(), { label: "Copied", copied: true, pulse: true }, "feedback once copied");
    t.eq(page.activeStates(), ["result-state"], "copying does not change the state");
});

// milliseconds after the copy completed, feedback expected then
const timeline = [
    [299, { label: "Copied", copied: true, pulse: true }],
    [300, { label: "Copied", copied: true, pulse: false }],
    [1499, { label: "Copied", copied: true, pulse: false }],
    [1500, { label: "Copy SVG", copied: false, pulse: false }],
];

test("the pulse lasts 300 ms and Copied shows for 1500 ms", async (t) => {
    await page.showResult(fixtures.traced);
    await copyByClick(t);
    for (const [at, expected] of timeline) {
        await clock.advance(at - clock.now);
        t.eq(feedback(), expected, "feedback at " + at + " ms");
    }
});

test("a second copy within 1500 ms does not lengthen the feedback", async (t) => {
    await page.showResult(fixtures.traced);
    await copyByClick(t);
    await clock.advance(500);
    await copyByClick(t);
    t.eq(feedback(), { label: "Copied", copied: true, pulse: true }, "feedback after the second copy");
    await clock.advance(1000);
    t.eq(feedback().label, "Copy SVG", "label 1500 ms after the first copy");
    await clock.advance(500);
    t.eq(feedback(), { label: "Copy SVG", copied: false, pulse: false }, "after both timers");
});

test("a failed copy shows no feedback and changes nothing", async (t) => {
    await page.showResult(fixtures.traced);
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    await bridge.reject(bridge.callsNamed("copy_to_clipboard")[0], "clipboard unavailable");
    await clock.advance(2000);
    t.eq(feedback(), { label: "Copy SVG", copied: false, pulse: false }, "feedback");
    t.eq(page.activeStates(), ["result-state"], "active states");
    t.eq(page.element("preview").innerHTML.length > 0, true, "the drawing stays");
});

// How the page reaches each state a key press is tried in.
const reach = {
    empty: async () => {},
    processing: () => page.drop(["/tmp/busy.png"]),
    result: () => page.showResult(fixtures.traced),
    "empty result": () => page.showResult(""),
    "result fading after New": async () => {
        await page.showResult(fixtures.traced);
        page.click("new-btn");
        await clock.advance(299);
    },
};

// label, state, key event, whether the default is prevented, whether a copy is sent
test.each("the copy shortcut is Meta or Control with the key c, in the result state only", [
    ["Control+c", "result", { key: "c", ctrlKey: true }, true, true],
    ["Meta+c", "result", { key: "c", metaKey: true }, true, true],
    ["Control+Shift+c with key c", "result", { key: "c", ctrlKey: true, shiftKey: true }, true, true],
    ["Control+C", "result", { key: "C", ctrlKey: true, shiftKey: true }, false, false],
    ["c alone", "result", { key: "c" }, false, false],
    ["Alt+c", "result", { key: "c", altKey: true }, false, false],
    ["Control+x", "result", { key: "x", ctrlKey: true }, false, false],
    ["Control+c in the empty state", "empty", { key: "c", ctrlKey: true }, false, false],
    ["Control+c while tracing", "processing", { key: "c", ctrlKey: true }, false, false],
    ["Control+c with an empty result", "empty result", { key: "c", ctrlKey: true }, true, false],
    ["Meta+c while New fades the drawing", "result fading after New", { key: "c", metaKey: true }, true, true],
], async (t, label, state, init, prevented, copies) => {
    await reach[state]();
    const notPrevented = page.keyDown(init);
    t.eq(!notPrevented, prevented, "default prevented");
    const sent = bridge.callsNamed("copy_to_clipboard");
    t.eq(sent.map((call) => call.args), copies ? [{ svg: fixtures.traced }] : [], "copy calls");
    if (copies) {
        await bridge.resolve(sent[0], null);
        t.eq(feedback().label, "Copied", "the shortcut shows the same feedback");
    }
});
