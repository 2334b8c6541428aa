// The tracing options beside the drawing, with a shell that takes them: shown once it answers
// with the options last used, each change traced anew (a slider's steps coalesced, the newest
// always last, what ran before given up), the drawing kept until the new one comes, every
// change kept, and a list traced anew with its chosen image first.
"use strict";

const KEPT = { threshold: 0.5, invert: false, "local-threshold": false, alphamax: 0.8,
    opttolerance: 0.05, size: "traced", pixels: false };
const SUMMARY = { paths: 3, length: 1280, width: 640, height: 384 };
const vectorizeCalls = () => bridge.callsNamed("vectorize");
const controls = () => page.element("trace-controls");

async function answerPicture() {
    const asked = requests.at(-1);
    asked.resolve({ url: pictureUrl() });
    return asked;
}

// One image traced and shown, and the options as the shell kept them.
async function resultWithOptions(kept = KEPT) {
    withPictures();
    await page.drop(["/tmp/photo.png"]);
    await bridge.resolve(vectorizeCalls().at(-1), SUMMARY);
    await answerPicture();
    await until(() => page.activeStates()[0] === "result-state");
    const asked = bridge.callsNamed("trace_options");
    await bridge.resolve(asked.at(-1), kept);
    return asked.length;
}

function change(id, value) {
    const control = page.element(id);
    if (control.type === "checkbox") {
        control.checked = value;
        control.dispatchEvent(new Event("change", { bubbles: true }));
    } else if (control.type === "range") {
        control.value = String(value);
        control.dispatchEvent(new Event("input", { bubbles: true }));
    } else {
        control.value = String(value);
        control.dispatchEvent(new Event("change", { bubbles: true }));
    }
}

test("the options show once the shell answers with those last used, and go with the next conversion", async (t) => {
    t.eq(await resultWithOptions({ ...KEPT, threshold: "auto", invert: true, alphamax: 1.2 }), 1,
        "the options asked for once");
    t.ok(!controls().hidden && !controls().inert, "the options show beside the drawing");
    t.eq([page.element("threshold-auto").checked, page.element("invert").checked,
        page.element("smoothness").value, page.element("threshold-value").textContent],
    [true, true, "1.2", "Auto"], "the kept options");
    page.element("copy-btn").focus();
    await page.drop(["/tmp/other.png"]);
    t.eq(vectorizeCalls().at(-1).args.options,
        { alphamax: 1.2, size: "traced", threshold: "auto", invert: true, "local-threshold": false },
        "the next conversion is sent the options");
});

test("a shell that refuses the options' command shows none and is sent none", async (t) => {
    withPictures();
    await page.drop(["/tmp/photo.png"]);
    await bridge.resolve(vectorizeCalls().at(-1), SUMMARY);
    await answerPicture();
    await until(() => page.activeStates()[0] === "result-state");
    await bridge.reject(bridge.callsNamed("trace_options").at(-1), "command trace_options not found");
    t.ok(controls().hidden && controls().inert, "no options");
    await page.drop(["/tmp/other.png"]);
    t.eq(vectorizeCalls().at(-1).args.options, undefined, "no options sent");
});

test("a change traces anew at once, keeps the drawing until the new one comes, and is kept", async (t) => {
    await resultWithOptions();
    const before = page.element("preview").querySelector("img");
    change("invert", true);
    const retrace = vectorizeCalls().at(-1);
    t.eq([vectorizeCalls().length, retrace.args.path, retrace.args.options.invert], [2, "/tmp/photo.png", true],
        "traced anew with the new option");
    t.eq(bridge.callsNamed("remember_trace_options").at(-1).args.options.invert, true, "the change is kept");
    t.ok(!page.element("retrace-progress").hidden, "a bar says a drawing is on its way");
    bridge.emit("conversion-progress", { share: 0.4, step: "tracing" });
    await clock.advance(100);
    t.eq(page.element("retrace-progress").getAttribute("aria-valuenow"), "40", "the bar follows the trace");
    t.eq(page.element("preview").querySelector("img"), before, "the drawing shown stays");
    t.eq(page.activeStates(), ["result-state"], "in the result state");
    await bridge.resolve(retrace, { ...SUMMARY, paths: 5 });
    await answerPicture();
    t.ok(await until(() => page.element("stats").textContent.startsWith("5 paths")), "the new drawing shows");
    t.ok(await until(() => page.element("retrace-progress").hidden), "and the bar goes");
    t.eq(bridge.callsNamed("cancel_conversions").length, 0, "nothing to give up");
});

test("a dragged slider starts a few traces, each giving up the one before, and the last position wins", async (t) => {
    await resultWithOptions();
    for (let step = 0; step <= 20; ++step) {
        change("threshold", step / 20);
        await clock.advance(100);
    }
    await clock.advance(1000);
    const retraces = vectorizeCalls().slice(1);
    t.ok(retraces.length >= 2 && retraces.length <= 4, "a few traces for 21 steps in 2 s: " + retraces.length);
    t.eq(retraces.at(-1).args.options.threshold, 1, "the last position traced last");
    t.eq(bridge.callsNamed("cancel_conversions").length, retraces.length - 1,
        "each trace gives up the one before");
    // An answer to a trace given up changes nothing.
    await bridge.reject(retraces[0], "Tracing cancelled");
    t.ok(!page.element("retrace-progress").hidden, "the newest still traces");
    t.eq(page.element("ink-warning").hidden, true, "no failure named");
});

test("a change of the threshold shows the 1-bit picture where the drawing is, before the tracer's drawing", async (t) => {
    await resultWithOptions();
    change("threshold-auto", true);
    bridge.emit("conversion-raster", { width: 1920, height: 1152 });
    const raster = requests.at(-1);
    t.eq(raster.name, "picture:raster", "the raster is asked for");
    raster.resolve({ url: pictureUrl() });
    t.ok(await until(() => page.element("preview").querySelector("img.raster-picture") !== null),
        "the raster shows in the drawing's place");
    await bridge.resolve(vectorizeCalls().at(-1), SUMMARY);
    await answerPicture();
    t.ok(await until(() => page.element("preview").querySelector("img.raster-picture") === null),
        "the drawing takes its place");
});

test("the View menu's choices change the options where a drawing shows", async (t) => {
    await resultWithOptions();
    bridge.emit("trace-option", { choice: "invert" });
    t.eq([page.element("invert").checked, vectorizeCalls().at(-1).args.options.invert], [true, true], "Invert");
    bridge.emit("trace-option", { choice: "colour" });
    t.eq([page.element("mode-colour").checked, vectorizeCalls().at(-1).args.options.colors], [true, "auto"],
        "Colour");
    bridge.emit("trace-option", { choice: "reset" });
    t.eq([page.element("mode-black-and-white").checked, page.element("invert").checked,
        vectorizeCalls().at(-1).args.options.threshold], [true, false, 0.5], "Reset Options");
});

test("a drawing without ink is named beside the threshold, and the named line goes with a good one", async (t) => {
    await resultWithOptions();
    change("threshold", 0.2);
    await clock.advance(1000);
    await bridge.resolve(vectorizeCalls().at(-1), SUMMARY);
    const blank = document.createElement("canvas");
    blank.width = 4;
    blank.height = 2;
    const context = blank.getContext("2d");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, 4, 2);
    requests.at(-1).resolve({ url: blank.toDataURL() });
    t.ok(await until(() => !page.element("ink-warning").hidden), "the empty drawing is named");
    t.eq(page.element("ink-warning").textContent, "Nothing darker than the threshold: try Auto or Invert",
        "in these words");
    t.eq(page.element("preview").getAttribute("aria-label"),
        "Traced drawing, 3 paths: Nothing darker than the threshold: try Auto or Invert", "and to a screen reader");
    t.ok(page.hasClass("stats", "ink-poor"), "the statistics are not shown as a good result");
    change("threshold-auto", true);
    await bridge.resolve(vectorizeCalls().at(-1), SUMMARY);
    await answerPicture();
    t.ok(await until(() => page.element("ink-warning").hidden), "a drawing with ink is not named");
    t.ok(!page.hasClass("stats", "ink-poor"), "nor its statistics");
});

test("a list is traced anew with its chosen image first and the rest after it, each keeping its drawing", async (t) => {
    withPictures();
    await page.drop(["/tmp/a.png", "/tmp/b.png", "/tmp/c.png"]);
    for (const call of vectorizeCalls()) {
        await bridge.resolve(call, SUMMARY);
    }
    await bridge.resolve(bridge.callsNamed("trace_options").at(-1), KEPT);
    page.keyDown({ key: "ArrowDown" });
    page.element("image-list").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    await until(() => page.element("list-state").dataset.chosen === "1");
    const before = vectorizeCalls().length;
    change("invert", true);
    const first = vectorizeCalls().slice(before);
    t.eq(first.map((call) => [call.args.item, call.args.options.invert]), [[1, true]], "the chosen one at once");
    t.eq(page.element("list-state").dataset.running, "true", "the list traces");
    t.eq(page.element("list-stats").textContent, "3 paths \u00B7 1.3KB", "its drawing shown meanwhile");
    await bridge.resolve(first[0], { ...SUMMARY, paths: 7 });
    const rest = vectorizeCalls().slice(before + 1);
    t.eq(rest.map((call) => call.args.item), [0, 2], "then the others");
    for (const call of rest) {
        await bridge.resolve(call, { ...SUMMARY, paths: 7 });
    }
    t.eq(page.element("list-state").dataset.running, "false", "done");
    t.eq([...document.querySelectorAll("#image-list .item-state")].map((line) => line.textContent),
        ["7 paths \u00B7 1.3KB", "7 paths \u00B7 1.3KB", "7 paths \u00B7 1.3KB"], "every drawing the new one");
});
