// Without a mouse and without sight: what is out of sight is out of reach, what changes is
// announced, the drawing is named, focus stays on what is shown, and motion can be turned off.
"use strict";

const STATES = ["empty-state", "processing-state", "result-state"];
const FOCUSABLE = ["dropzone", "copy-btn", "new-btn"];
const STATS = "1 paths \u00B7 2.2KB"; // of fixtures.traced

// Every node added to the live region from now on, by its text, and what it holds at the end.
function listen() {
    const region = page.element("announcer");
    const heard = [];
    const observer = new MutationObserver((changes) => {
        for (const change of changes) {
            for (const node of change.addedNodes) {
                heard.push(node.textContent);
            }
        }
    });
    observer.observe(region, { childList: true, subtree: true, characterData: true });
    return {
        heard() {
            for (const change of observer.takeRecords()) {
                heard.push(...[...change.addedNodes].map((node) => node.textContent));
            }
            return heard;
        },
        // What reading the page finds there: earlier messages are hidden from it.
        holds: () => [...region.childNodes].filter((node) => node.getAttribute("aria-hidden") !== "true")
            .map((node) => node.textContent),
        kept: () => region.childNodes.length,
    };
}

async function copy() {
    page.click("copy-btn");
    await bridge.resolve(bridge.callsNamed("copy_to_clipboard").at(-1), null);
}

async function reset() {
    page.click("new-btn");
    await clock.advance(300);
}

const conversion = () => bridge.callsNamed("vectorize").at(-1);

// Which of the page's focusable elements take focus, in document order.
function focusable() {
    return FOCUSABLE.filter((id) => {
        page.element(id).focus();
        const took = document.activeElement === page.element(id);
        page.element(id).blur();
        return took;
    });
}

// label, how the page reaches the state, the state shown, elements that can take focus
test.each("only the shown state is in reach: the others are inert", [
    ["empty at start", async () => {}, "empty-state", ["dropzone"]],
    ["processing", () => page.drop(["/tmp/a.png"]), "processing-state", []],
    ["result", () => page.showResult(fixtures.traced), "result-state", ["copy-btn", "new-btn"]],
    ["result fading after New", async () => {
        await page.showResult(fixtures.traced);
        page.click("new-btn");
        await clock.advance(299);
    }, "result-state", ["copy-btn", "new-btn"]],
    ["empty after New", async () => {
        await page.showResult(fixtures.traced);
        await reset();
    }, "empty-state", ["dropzone"]],
    ["empty after a failure", async () => {
        await page.drop(["/tmp/a.png"]);
        await bridge.reject(conversion(), "potrace failed: out of memory");
    }, "empty-state", ["dropzone"]],
], async (t, label, reach, shown, focusTargets) => {
    await reach();
    t.eq(STATES.map((id) => page.element(id).inert), STATES.map((id) => id !== shown), "inert states");
    t.eq(focusable(), focusTargets, "elements that take focus");
    t.eq(focusTargets.map((id) => page.element(id).tabIndex), focusTargets.map(() => 0), "in the Tab order");
});

test("decorative pieces are hidden from assistive technology, and the drop zone names the keys", async (t) => {
    const hidden = (selector) => document.querySelector(selector).closest('[aria-hidden="true"]') !== null;
    for (const selector of [".faded-zone", "#processing-text", "#dropzone h1", "#dropzone p"]) {
        t.ok(hidden(selector), selector + " is hidden");
    }
    const spoken = document.querySelector("#processing-state .visually-hidden");
    t.eq([spoken?.textContent, hidden("#processing-state .visually-hidden")], ["Tracing", false],
        "the processing state reads Tracing once, without the dots");
    const zone = page.element("dropzone");
    t.eq(zone.getAttribute("role"), "region", "the drop zone's role");
    const name = zone.getAttribute("aria-label");
    for (const words of ["Drop an image", "Enter", "Ctrl+O", "Ctrl+V"]) {
        t.ok(name.includes(words), "the drop zone's name says " + words + ": " + name);
    }
});

test("the live region is one visually hidden polite status that speaks each message alone", async (t) => {
    const region = page.element("announcer");
    t.eq(document.querySelectorAll("[role=status], [aria-live]").length, 1, "live regions");
    t.eq([region.getAttribute("role"), region.getAttribute("aria-atomic")], ["status", "false"], "role");
    t.ok(region.closest(".state") === null, "outside the states, so never inert");
    const style = page.style(region);
    t.eq([style.position, style.clipPath, style.overflow], ["absolute", "inset(50%)", "hidden"], "clipped");
    t.eq([page.box(region).width, page.box(region).height], [1, 1], "size");
});

// label, what the user does, announcements heard in order, what the region holds at the end for
// a reader (the latest message alone: one that a later message followed no longer holds)
test.each("changes are announced through the live region, each as a fresh node", [
    ["a conversion that succeeds", () => page.showResult(fixtures.traced), ["Tracing", STATS], [STATS]],
    ["a conversion that fails", async () => {
        await page.drop(["/tmp/a.png"]);
        await bridge.reject(conversion(), "Failed to open image: the file is empty");
    }, ["Tracing", "The image could not be traced"], ["The image could not be traced"]],
    ["a cancelled conversion", async () => {
        await page.drop(["/tmp/a.png"]);
        await bridge.reject(conversion(), "Tracing cancelled");
    }, ["Tracing", "Tracing cancelled"], ["Tracing cancelled"]],
    ["a failure whose message only mentions cancelling", async () => {
        await page.drop(["/tmp/a.png"]);
        await bridge.reject(conversion(), "potrace failed: Tracing cancelled by signal 15");
    }, ["Tracing", "The image could not be traced"], ["The image could not be traced"]],
    ["Copy SVG, twice", async () => {
        await page.showResult(fixtures.traced);
        await copy();
        await clock.advance(500);
        await copy();
    }, ["Tracing", STATS, "Copied", "Copied"], ["Copied"]],
    ["the copy shortcut", async () => {
        await page.showResult(fixtures.traced);
        page.keyDown({ key: "c", ctrlKey: true });
        await bridge.resolve(bridge.callsNamed("copy_to_clipboard")[0], null);
    }, ["Tracing", STATS, "Copied"], ["Copied"]],
    ["a copy that fails", async () => {
        await page.showResult(fixtures.traced);
        page.click("copy-btn");
        await bridge.reject(bridge.callsNamed("copy_to_clipboard")[0], "clipboard unavailable");
    }, ["Tracing", STATS], [STATS]],
    ["New, which shows the page as at start", async () => {
        await page.showResult(fixtures.traced);
        await copy();
        await reset();
    }, ["Tracing", STATS, "Copied"], []],
    ["ignored drops, and a drop while tracing, which makes a list", async () => {
        await page.drop(["/tmp/notes.txt"]);
        await page.drop([]);
        await page.drop(["/tmp/a.png"]);
        await page.drop(["/tmp/b.png"]);
    }, ["Tracing", "0 of 2 traced"], ["0 of 2 traced"]],
    ["a drop during the fade of New", async () => {
        await page.showResult(fixtures.traced);
        page.click("new-btn");
        await clock.advance(100);
        await page.drop(["/tmp/b.png"]);
        await bridge.resolve(conversion(), "<svg></svg>");
        await clock.advance(1000);
    }, ["Tracing", STATS, "Tracing", "0 paths \u00B7 0.0KB"], ["0 paths \u00B7 0.0KB"]],
], async (t, label, act, heard, holds) => {
    const region = listen();
    await act();
    t.eq(region.heard(), heard, "announcements");
    t.eq(region.holds(), holds, "the region at the end");
});

test("the latest message leaves the region five seconds after it came, so nothing stale is read", async (t) => {
    const region = listen();
    await page.showResult(fixtures.traced);
    await clock.advance(4999);
    t.eq(region.holds(), [STATS], "4.999 s after the result");
    await clock.advance(1);
    t.eq(region.holds(), [], "5 s after the result");
    await page.drop(["/tmp/b.png"]);
    await bridge.resolve(conversion(), fixtures.traced);
    await clock.advance(3000);
    await copy();
    await clock.advance(2000);
    t.eq(region.holds(), ["Copied"], "5 s after the second result, 2 s after the copy");
    await clock.advance(3000);
    t.eq([region.holds(), region.kept()], [[], 0], "5 s after the copy");
    t.eq(region.heard(), ["Tracing", STATS, "Tracing", STATS, "Copied"], "announcements");
});

test("a failure still goes to the console and shows no text", async (t) => {
    await page.drop(["/tmp/a.png"]);
    await bridge.reject(conversion(), "potrace failed: out of memory");
    t.eq(consoleErrors, [["potrace failed: out of memory"]], "console errors");
    const shown = [...document.body.querySelectorAll("*")].filter((element) =>
        element.closest(".visually-hidden, [inert], script") === null && element.children.length === 0 &&
        element.textContent.trim() !== "");
    t.eq(shown.map((element) => element.textContent), ["Drop image", "Ctrl+O to open · Ctrl+V to paste"], "texts in reach");
});

const onePath = '<svg viewBox="0 0 10 10"><path d="M0 0h10v10z"/></svg>';

// label, the conversion's text, the drawing's accessible name
test.each("the drawing is an image named for what it is", [
    ["real traced drawing", fixtures.traced, "Traced drawing, 1 path"],
    ["three paths", '<svg viewBox="0 0 10 10">' + '<path d="M0 0h1z"/>'.repeat(3) + "</svg>",
        "Traced drawing, 3 paths"],
    ["empty drawing", "", "Traced drawing, 0 paths"],
], async (t, label, svg, name) => {
    t.eq(page.element("preview").getAttribute("role"), "img", "role at start");
    await page.showResult(svg);
    t.eq(page.element("preview").getAttribute("aria-label"), name, "name in the result state");
    await reset();
    t.eq([page.element("preview").getAttribute("role"), page.element("preview").getAttribute("aria-label")],
        ["img", null], "role and name after New");
});

test("a second result renames the drawing", async (t) => {
    await page.showResult(fixtures.traced);
    await page.drop(["/tmp/b.png"]);
    await bridge.resolve(conversion(), '<svg><path d="M0 0"/><path d="M1 1"/></svg>');
    t.eq(page.element("preview").getAttribute("aria-label"), "Traced drawing, 2 paths", "name");
});

// label, where focus is before, what the user does, where focus is after (null: the body)
test.each("focus never stays in a state out of sight", [
    // A button activated from the keyboard gets a click while it holds the focus.
    ["New from the keyboard goes to the drop zone", "new-btn", async () => {
        page.element("new-btn").click();
        await clock.advance(300);
    }, "dropzone"],
    ["a result after a drop from the empty state goes to Copy SVG", "new-btn", async () => {
        page.element("new-btn").click();
        await clock.advance(300);
        await page.drop(["/tmp/b.png"]);
        await bridge.resolve(conversion(), onePath);
    }, "copy-btn"],
    ["a result after a drop from the result state goes to Copy SVG", "new-btn", async () => {
        await page.drop(["/tmp/b.png"]);
        await bridge.resolve(conversion(), onePath);
    }, "copy-btn"],
    ["a failure goes to the drop zone", "copy-btn", async () => {
        await page.drop(["/tmp/b.png"]);
        await bridge.reject(conversion(), "Tracing cancelled");
    }, "dropzone"],
    ["while tracing nothing can hold it", "copy-btn", () => page.drop(["/tmp/b.png"]), null],
    ["focus in the shown state stays", "copy-btn", async () => {
        await copy();
        await clock.advance(2000);
    }, "copy-btn"],
    ["a page without focus gets none from a result", null, async () => {
        await page.drop(["/tmp/b.png"]);
        await bridge.resolve(conversion(), onePath);
    }, null],
    ["a page without focus gets none from New", null, reset, null],
], async (t, label, before, act, after) => {
    await page.showResult(fixtures.traced);
    if (before !== null) {
        page.element(before).focus();
    }
    await act();
    // An element made inert loses the focus when the page is next rendered.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    t.eq(document.activeElement === document.body ? null : document.activeElement.id, after, "focus after");
});

// The reduced_motion suite runs the page with them off.
test("with the desktop's animations on, the page moves", async (t) => {
    t.eq(matchMedia("(prefers-reduced-motion: reduce)").matches, false, "reduced motion");
    await page.drop(["/tmp/a.png"]);
    t.ok(document.getAnimations().some((animation) => animation.animationName === "ellipsis"), "the dots run");
});
