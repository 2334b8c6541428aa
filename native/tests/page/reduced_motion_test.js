// With the desktop's animations off (the host runs with --animations off), nothing moves, and
// every delay the page's behaviour keeps stays as it is with motion.
"use strict";

async function copy() {
    page.click("copy-btn");
    await bridge.resolve(bridge.callsNamed("copy_to_clipboard").at(-1), null);
}

test("nothing moves", async (t) => {
    t.ok(matchMedia("(prefers-reduced-motion: reduce)").matches, "the page sees reduced motion");
    await page.drop(["/tmp/a.png"]);
    t.eq(document.getAnimations().length, 0, "animations while tracing");
    t.eq(page.style("processing-text", "::after").content, '"..."', "the dots stand still");
    for (const id of ["empty-state", "processing-state", "result-state"]) {
        t.eq(page.style(id).transitionDuration, "0s", id + " switches without a cross-fade");
    }
    for (const id of ["progress-fill", "raster-frame"]) {
        t.eq(page.style(id).transitionDuration, "0s", id + " changes at once");
    }
    await bridge.resolve(bridge.calls.at(-1), fixtures.traced);
    t.eq(document.getAnimations().length, 0, "animations once the result shows");
    t.eq(page.style("stats").opacity, "1", "the statistics line shows at once");

    await copy();
    t.ok(page.hasClass("preview", "pulse"), "the pulse class is set");
    t.eq(document.getAnimations().length, 0, "animations after a copy");
    t.eq(page.style("copy-btn").backgroundColor, "rgb(255, 255, 255)", "the button is white at once");

    page.click("new-btn");
    t.eq(document.getAnimations().length, 0, "animations after New");
    const preview = page.style("preview");
    t.eq([preview.opacity, preview.transform], ["0", "matrix(0, 0, 0, 0, 0, 0)"], "the drawing is gone at once");
});

test("every delay the page keeps is unchanged", async (t) => {
    await page.showResult(fixtures.traced);
    await copy();
    // ms after the copy completed, pulse class set, label
    const timeline = [[299, true, "Copied"], [300, false, "Copied"], [1499, false, "Copied"], [1500, false, "Copy SVG"]];
    for (const [at, pulse, label] of timeline) {
        await clock.advance(at - clock.now);
        t.eq([page.hasClass("preview", "pulse"), page.element("copy-btn").textContent], [pulse, label],
            at + " ms after the copy");
    }
    page.click("new-btn");
    await clock.advance(299);
    t.eq(page.activeStates(), ["result-state"], "299 ms after New");
    await clock.advance(1);
    t.eq(page.activeStates(), ["empty-state"], "300 ms after New");
});

test("the label shows its three dots standing still", async (t) => {
    await page.drop(["/tmp/a.png"]);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const label = page.box("processing-text");
    const dots = [];
    for (let y = Math.ceil(label.top); y < label.top + label.height; y++) {
        for (let x = Math.ceil(label.left + label.width - 16); x < label.left + label.width; x++) {
            dots.push([x, y]);
        }
    }
    const samples = await host.snapshot("03-tracing-reduced-motion", dots);
    t.ok(samples.some((sample) => sample[2] > 200 && sample[0] < 60), "cyan dots after Tracing");
});

test("nothing in a list moves", async (t) => {
    await page.drop(["/tmp/a.png", "/tmp/b.png"]);
    const list = Number(page.element("list-state").dataset.list);
    bridge.emit("conversion-progress", { share: 0.5, step: "tracing", list, item: 1 });
    await bridge.resolve(bridge.callsNamed("vectorize")[0], fixtures.traced);
    t.eq(page.style("list-state").transitionDuration, "0s", "the list shows without a cross-fade");
    t.eq(document.getAnimations().length, 0, "animations while the list is traced");

    page.click("list-copy-btn");
    await bridge.resolve(bridge.callsNamed("copy_to_clipboard").at(-1), null);
    t.ok(page.hasClass("list-preview", "pulse"), "the pulse class is set");
    t.eq(document.getAnimations().length, 0, "animations after a copy");
    t.eq(page.style("list-copy-btn").backgroundColor, "rgb(255, 255, 255)", "the button is white at once");
});
