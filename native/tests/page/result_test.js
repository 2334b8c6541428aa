// What a finished conversion shows, and what a failed one does.
"use strict";

const path = (d) => '<path d="' + d + '"/>';

// label, text the conversion returns, statistics line
test.each("the statistics line counts paths and sizes the text in UTF-16 code units", [
    ["empty text", "", "0 paths \u00B7 0.0KB"],
    ["51 units round down", "a".repeat(51), "0 paths \u00B7 0.0KB"],
    ["52 units round up", "a".repeat(52), "0 paths \u00B7 0.1KB"],
    ["256 units are a half, taken up", "a".repeat(256), "0 paths \u00B7 0.3KB"],
    ["1075 units", "a".repeat(1075), "0 paths \u00B7 1.0KB"],
    ["1076 units", "a".repeat(1076), "0 paths \u00B7 1.1KB"],
    ["1280 units are a half, taken up", "a".repeat(1280), "0 paths \u00B7 1.3KB"],
    ["1048576 units stay in KB", "a".repeat(1048576), "0 paths \u00B7 1024.0KB"],
    ["26 emoji are 52 code units", "\u{1F600}".repeat(26), "0 paths \u00B7 0.1KB"],
    ["one path is still paths", "<svg>" + path("M0 0") + "</svg>", "1 paths \u00B7 0.0KB"],
    ["three paths in 59 units", "<svg>" + path("M0 0").repeat(3) + "</svg>", "3 paths \u00B7 0.1KB"],
    ["the count is case-sensitive", "<svg><PATH/><Path/>" + path("M0 0") + "</svg>", "1 paths \u00B7 0.0KB"],
    ["back-to-back occurrences all count", "<path<path<path", "3 paths \u00B7 0.0KB"],
    ["real traced drawing", fixtures.traced, "1 paths \u00B7 2.2KB"],
], async (t, label, svg, expected) => {
    await page.showResult(svg);
    t.eq(page.element("stats").textContent, expected, "statistics line");
    t.ok(page.hasClass("stats", "visible"), "the statistics line is shown");
    t.eq(page.activeStates(), ["result-state"], "active states");
});

test("the drawing is inserted as returned, and the copy sends the returned text", async (t) => {
    await page.showResult(fixtures.traced);
    // The same text parsed as markup on its own: nothing added, dropped or recoloured.
    const parsed = document.createElement("template");
    parsed.innerHTML = fixtures.traced;
    const shown = page.element("preview").querySelector("svg");
    t.ok(shown !== null, "the preview holds an svg element");
    t.eq(page.element("preview").innerHTML, parsed.innerHTML, "preview markup");
    t.eq(shown.querySelector("g").getAttribute("fill"), "#000000", "the drawing's own fill is kept");
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    t.eq(bridge.callsNamed("copy_to_clipboard").map((call) => call.args), [{ svg: fixtures.traced }],
        "copied text");
});

test("the black drawing is shown on a light card, not on the dark page", async (t) => {
    await page.showResult(fixtures.traced);
    const svg = page.element("preview").querySelector("svg");
    t.eq(page.style(svg).backgroundColor, "rgb(255, 255, 255)", "card behind the drawing");
    t.eq(page.style(svg.querySelector("path")).fill, "rgb(0, 0, 0)", "shapes keep their black");
    const box = page.box(svg);
    t.ok(box.width > 100 && box.height > 50, "the card has the drawing's size, got " + JSON.stringify(box));
});

test("an empty result shows an empty drawing and Copy SVG does nothing", async (t) => {
    await page.showResult("");
    t.eq(page.element("preview").innerHTML, "", "preview content");
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    await flush();
    t.eq(bridge.callsNamed("copy_to_clipboard").length, 0, "copy calls");
});

// label, how the page reaches the state the drop is made from
test.each("a failed conversion goes to the console and back to the empty state", [
    ["from the empty state", async () => {}],
    ["from the result state", () => page.showResult(fixtures.traced, "/tmp/earlier.png")],
], async (t, label, reach) => {
    await reach();
    const message = "Failed to open image: Is a directory (os error 21)";
    await page.drop(["/home/user/images.png"]);
    await bridge.reject(bridge.calls.at(-1), message);
    t.eq(consoleErrors, [[message]], "console errors");
    t.eq(page.activeStates(), ["empty-state"], "active states");
    t.ok(!document.body.innerText.includes("Failed"), "no error text on the page");
    t.eq(page.keyDown({ key: "c", ctrlKey: true }), true, "the copy shortcut is not taken");
    t.eq(bridge.callsNamed("copy_to_clipboard").length, 0, "the earlier result cannot be copied");

    await page.drop(["/tmp/next.png"]);
    t.eq(page.activeStates(), ["processing-state"], "the busy flag is cleared: the next drop converts");
});

test("a shell that answers only the first commands shows no tracing options and is sent none", async (t) => {
    await page.showResult(fixtures.traced);
    t.ok(page.element("trace-controls").hidden, "the options are hidden");
    t.ok(page.element("trace-controls").inert, "and out of reach");
    t.eq(bridge.callsNamed("vectorize").map((call) => call.args), [{ path: "/home/user/image.png" }],
        "the conversion's arguments");
    t.eq(bridge.calls.filter((call) => call.name !== "vectorize").length, 0, "no other command");
});
