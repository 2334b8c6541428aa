// The look in the real engine: document, texts, colours, sizes and positions in each state.
"use strict";

const ellipsis = () => document.getAnimations().find((animation) => animation.animationName === "ellipsis");

function centre(box) {
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

test("the page is one self-contained document with the given head and texts", async (t) => {
    t.eq(document.documentElement.lang, "en", "language");
    t.eq(document.characterSet, "UTF-8", "character set");
    t.eq(document.querySelector('meta[name="viewport"]')?.content, "width=device-width, initial-scale=1.0",
        "viewport");
    t.eq(document.title, "Lumiplot", "title");
    t.eq((await host.resources()).length, 1, "resources loaded, the page included");
    t.eq(document.querySelectorAll("script").length, 1, "scripts");
    t.ok(document.body.lastElementChild.tagName === "SCRIPT", "the script ends the body");
    t.eq(document.querySelectorAll("link, img, iframe, object, embed, script[src]").length, 0,
        "references to other files");
    const texts = [
        ["#dropzone > h1", "Drop image"],
        ["#dropzone > p", "Ctrl+O to open · Ctrl+V to paste"],
        [".faded-zone > span:first-child", "Drop image"],
        [".faded-zone > span:last-child", "Ctrl+O to open · Ctrl+V to paste"],
        ["#processing-text", "Tracing"],
        ["#copy-btn", "Copy SVG"],
        ["#new-btn", "New"],
        ["#stats", ""],
        ["#preview", ""],
    ];
    for (const [selector, text] of texts) {
        t.eq(document.querySelector(selector)?.textContent, text, "text of " + selector);
    }
});

test("the six colour variables sit on the document root", async (t) => {
    const root = getComputedStyle(document.documentElement);
    const variables = {
        "--bg": "#0a0a0a",
        "--fg": "#ffffff",
        "--dim": "#666666",
        "--subtle": "#333333",
        "--accent": "#00d4ff",
        "--accent-dim": "rgba(0, 212, 255, 0.03)",
    };
    for (const [name, value] of Object.entries(variables)) {
        t.eq(root.getPropertyValue(name).trim(), value, name);
    }
    t.eq(page.style(document.body).backgroundColor, "rgb(10, 10, 10)", "page background");
    t.eq(page.style(document.body).webkitUserSelect, "none", "text cannot be selected");
    t.eq(page.style(document.body).overflow, "hidden", "the page never scrolls");
});

// label, how the page reaches the state, the state that is shown
test.each("only the active state is opaque and takes pointer input", [
    ["empty", async () => {}, "empty-state"],
    ["processing", () => page.drop(["/tmp/a.png"]), "processing-state"],
    ["result", () => page.showResult(fixtures.traced), "result-state"],
], async (t, label, reach, shown) => {
    await reach();
    await page.settle();
    for (const id of ["empty-state", "processing-state", "result-state"]) {
        const style = page.style(id);
        const expected = id === shown ? ["1", "all"] : ["0", "none"];
        t.eq([style.opacity, style.pointerEvents], expected, id + " opacity and pointer-events");
        t.eq(page.box(id), { left: 0, top: 0, width: innerWidth, height: innerHeight }, id + " fills the window");
    }
});

test("pointer input follows the active class at once, not the fade", async (t) => {
    await page.showResult(fixtures.traced);
    await page.settle();
    page.click("new-btn");
    await clock.advance(299);
    // Not awaited: the reset's step runs before advance() first yields, and the document's
    // timeline does not move within this task, so the fade has only just begun below.
    const advanced = clock.advance(1);
    t.eq(page.activeStates(), ["empty-state"], "active states");
    t.eq(page.style("result-state").pointerEvents, "none", "pointer-events of the fading state");
    const fade = document.getAnimations().find((a) => a.effect.target?.id === "result-state");
    t.ok(fade !== undefined && fade.playState === "running", "the result state is still fading out");
    t.ok(!page.click("copy-btn") && !page.click("new-btn"), "its buttons cannot be clicked");
    await advanced;
});

test("the drop zone keeps its 280 x 200 size and centred texts when the drag-over outline thickens",
    async (t) => {
        const resting = page.box("dropzone");
        bridge.emit("file-drag-hover", ["/tmp/a.png"]);
        await page.settle();
        const zone = page.style("dropzone");
        t.eq(page.box("dropzone"), resting, "drop zone box with the drag-over look");
        t.eq([resting.width, resting.height], [280, 200], "drop zone size");
        t.eq([zone.borderTopWidth, zone.borderTopStyle, zone.borderTopColor],
            ["2px", "dashed", "rgb(0, 212, 255)"], "drag-over outline");
        t.ok(zone.boxShadow.includes("inset"), "outer and inner glow: " + zone.boxShadow);
        t.eq(page.style("empty-state").backgroundColor, "rgba(0, 212, 255, 0.03)", "tint of the empty state");
        t.eq(page.style(document.querySelector("#dropzone h1")).color, "rgb(0, 212, 255)", "heading colour");
        t.eq(page.style(document.querySelector("#dropzone p")).color, "rgba(0, 212, 255, 0.5)", "formats colour");
        for (const text of document.querySelectorAll("#dropzone > *")) {
            t.near(centre(page.box(text)).x, centre(resting).x, 0.5, text.tagName + " centred across the zone");
        }
        bridge.emit("file-drag-cancelled");
        await page.settle();
        const rest = page.style("dropzone");
        t.eq([rest.borderTopWidth, rest.borderTopColor], ["1px", "rgb(51, 51, 51)"], "resting outline");
    });

// label, ms into the animation, text after "Tracing"
test.each("the dots after Tracing step every 0.6 s without end", [
    ["none at 0", 0, ""],
    ["one at 0.6 s", 600, "."],
    ["two at 1.2 s", 1200, ".."],
    ["three at 1.8 s", 1800, "..."],
    ["still three just before 2.4 s", 2399, "..."],
    ["none again at 2.4 s", 2400, ""],
    ["one again at 3.0 s", 3000, "."],
], async (t, label, at, dots) => {
    await page.drop(["/tmp/a.png"]);
    const animation = ellipsis();
    t.ok(animation !== undefined, "the ellipsis animation runs");
    animation.pause();
    animation.currentTime = at;
    t.eq(page.style("processing-text", "::after").content, JSON.stringify(dots), "generated text");
});

// window width and height
test.each("every state stays centred when the window is resized, and nothing scrolls", [
    [800, 600],
    [1001, 701],
    [600, 400],
], async (t, width, height) => {
    await host.resize(width, height);
    await page.drop(["/tmp/a.png"]);
    await page.settle(0);
    const middle = { x: width / 2, y: height / 2 };
    const zone = page.box("dropzone");
    t.eq(centre(zone), middle, "drop zone centre");
    t.eq(page.box(document.querySelector(".faded-zone")), zone, "the faded zone lies exactly over the drop zone");
    const label = centre(page.box("processing-text"));
    t.near(label.x, middle.x, 0.1, "Tracing centred across the faded zone");
    t.near(label.y, middle.y, 0.1, "Tracing centred down the faded zone");
    t.ok(page.style("processing-text").zIndex === "1", "Tracing is drawn over the faded zone");

    await bridge.resolve(bridge.calls[0], fixtures.traced);
    await page.settle();
    const bar = page.box("action-bar");
    const stats = page.box("stats");
    t.near(centre(bar).x, middle.x, 0.5, "action bar centred across the window");
    t.near(bar.top + bar.height, height - 40, 0.5, "action bar 40 px above the bottom");
    t.near(centre(stats).x, middle.x, 0.5, "statistics centred across the window");
    t.near(stats.top + stats.height, height - 18, 0.5, "statistics 18 px above the bottom");
    const drawing = page.box(page.element("preview").querySelector("svg"));
    t.ok(drawing.top >= 40 && drawing.top + drawing.height <= bar.top, "the drawing clears the action bar: " +
        JSON.stringify(drawing) + " above " + bar.top);
    const scroller = document.scrollingElement;
    t.eq([scroller.scrollWidth, scroller.scrollHeight], [width, height], "scroll size");
});

test("buttons and statistics look as specified, and the feedback classes change them", async (t) => {
    await page.showResult(fixtures.traced);
    await page.settle();
    const copy = page.style("copy-btn");
    const fresh = page.style("new-btn");
    t.eq([copy.backgroundColor, copy.color, copy.fontWeight, copy.borderTopStyle],
        ["rgb(0, 212, 255)", "rgb(0, 0, 0)", "700", "none"], "Copy SVG");
    t.eq([fresh.backgroundColor, fresh.color, fresh.fontWeight, fresh.borderTopWidth, fresh.borderTopColor],
        ["rgba(0, 0, 0, 0)", "rgb(136, 136, 136)", "500", "1px", "rgb(68, 68, 68)"], "New");
    t.eq([copy.borderTopLeftRadius, copy.fontSize, copy.paddingLeft, copy.paddingTop],
        ["100px", "14px", "28px", "10px"], "pill shape");
    const stats = page.style("stats");
    t.eq([stats.color, stats.fontSize, stats.opacity, stats.fontVariantNumeric],
        ["rgb(85, 85, 85)", "11px", "1", "tabular-nums"], "statistics line");
    t.eq(page.style("action-bar").backgroundColor, "rgba(255, 255, 255, 0.04)", "action bar");

    page.click("copy-btn");
    await bridge.resolve(bridge.calls.at(-1), null);
    t.eq(page.style("preview").animationName, "pulse", "the drawing pulses");
    await page.settle();
    t.eq(page.style("copy-btn").backgroundColor, "rgb(255, 255, 255)", "copied button");

    page.click("new-btn");
    await page.settle();
    const preview = page.style("preview");
    t.eq([preview.transform, preview.opacity, preview.filter], ["matrix(0, 0, 0, 0, 0, 0)", "0", "blur(4px)"],
        "the fading drawing");
    t.eq(page.style("stats").opacity, "0", "hidden statistics");
});

function tracedShape(width, height) {
    return '<svg version="1.0" xmlns="http://www.w3.org/2000/svg" width="' + width + '.000000pt" height="' +
        height + '.000000pt" viewBox="0 0 ' + width + " " + height + '" preserveAspectRatio="xMidYMid meet">' +
        '<g fill="#000000" stroke="none"><path d="M0 0h' + width + "v" + height + "h-" + width + 'z"/></g></svg>';
}

// label, the drawing's size in points as the tracer writes it
test.each("a drawing of any shape fits above the action bar in its own proportions", [
    ["tall", 300, 900],
    ["square", 600, 600],
    ["wide", 3000, 300],
    ["small", 30, 30],
], async (t, label, width, height) => {
    await page.showResult(tracedShape(width, height));
    await page.settle();
    const drawing = page.box(page.element("preview").querySelector("svg"));
    const container = page.box("preview-container");
    const bar = page.box("action-bar");
    t.ok(drawing.width <= 0.8 * container.width + 0.5, "width within 80 %: " + JSON.stringify(drawing));
    t.ok(drawing.height <= 0.6 * innerHeight + 0.5, "height within 60vh: " + JSON.stringify(drawing));
    t.ok(drawing.top >= 40 && drawing.top + drawing.height <= bar.top, "between the top and the bar");
    t.near(drawing.width / drawing.height, width / height, 0.01 * (width / height), "proportions");
    t.eq(page.box("preview"), drawing, "the preview hugs the drawing");
    t.near(centre(drawing).x, innerWidth / 2, 0.5, "centred across the window");
    if (label === "small") {
        t.eq([drawing.width, drawing.height], [40, 40], "a small drawing keeps its own size");
    }
});

function within(inner, outer) {
    return inner.left >= outer.left - 0.5 && inner.top >= outer.top - 0.5 &&
        inner.left + inner.width <= outer.left + outer.width + 0.5 &&
        inner.top + inner.height <= outer.top + outer.height + 0.5;
}

// label, how the chosen image ends, what of it the viewer shows
test.each("a long list and the chosen image fit the smallest window, clear of the action bar", [
    ["a tall drawing", (call) => bridge.resolve(call, tracedShape(300, 900)), "#list-preview svg"],
    ["a wide drawing", (call) => bridge.resolve(call, tracedShape(3000, 300)), "#list-preview svg"],
    ["a failure with a long cause", (call) => bridge.reject(call, "potrace failed: " +
        "the tracer ran out of memory while it was building the curves of /home/user/Pictures/a folder ".repeat(12)),
    "#list-status"],
], async (t, label, settle, shown) => {
    await host.resize(600, 400);
    const paths = Array.from({ length: 12 }, (_, index) =>
        "/home/user/Pictures/holiday photographs from the summer of 2024 number " + index + ".png");
    await page.drop(paths);
    await settle(bridge.callsNamed("vectorize")[0]);
    await page.settle();
    const window = { left: 0, top: 0, width: 600, height: 400 };
    const panel = page.box("list-panel");
    const viewer = page.box("list-viewer");
    t.eq([panel.left, panel.top, panel.height], [0, 0, 400], "the list down the left edge");
    t.ok(panel.width >= 200 && panel.left + panel.width <= viewer.left + 0.5, "the viewer beside it: " +
        JSON.stringify([panel, viewer]));
    t.near(viewer.left + viewer.width, 600, 0.5, "the viewer to the right edge");
    const list = page.box("image-list");
    t.ok(within(list, panel), "the list inside its panel: " + JSON.stringify(list));
    for (const name of document.querySelectorAll("#image-list .item-name")) {
        const box = page.box(name);
        t.ok(box.left >= panel.left && box.left + box.width <= panel.left + panel.width &&
            name.scrollWidth > name.clientWidth && page.style(name).textOverflow === "ellipsis",
        "a long name is cut short inside the panel: " + JSON.stringify(box));
    }
    const bar = page.box("list-actions");
    const stats = page.box("list-stats");
    t.ok(within(bar, viewer), "the action bar inside the viewer: " + JSON.stringify(bar));
    t.near(bar.left + bar.width / 2, viewer.left + viewer.width / 2, 0.5, "centred across the viewer");
    t.near(bar.top + bar.height, 360, 0.5, "40 px above the bottom");
    t.ok(within(stats, viewer) && stats.top >= bar.top + bar.height, "the statistics below it");
    const what = page.box(document.querySelector(shown));
    t.ok(what.height > 0 && what.top >= 40 && what.top + what.height <= bar.top, "what is shown clears the bar: " +
        JSON.stringify(what) + " above " + bar.top);
    t.ok(within(what, { left: viewer.left + 40, top: 40, width: viewer.width - 80, height: 320 }),
        "inside the viewer's margins: " + JSON.stringify(what));
    // The single drawing's buttons, laid out in their hidden state, read on one line.
    for (const [id, alike] of [["list-copy-btn", "copy-btn"], ["list-new-btn", "new-btn"]]) {
        t.ok(within(page.box(id), window), id + " in the window");
        t.eq(page.box(id).height, page.box(alike).height, id + " reads on one line");
    }
    const scroller = document.scrollingElement;
    t.eq([scroller.scrollWidth, scroller.scrollHeight], [600, 400], "nothing scrolls but the list");
    t.ok(page.element("image-list").scrollHeight > page.element("image-list").clientHeight, "the list scrolls");
});
