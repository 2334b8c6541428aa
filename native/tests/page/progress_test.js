// The tracing state with a shell that renders pictures for the screen: one progress bar from
// the drop to the drawing, the tracer's raster shown dimmed while it traces, the drawing as a
// picture at the size the page shows it, a cancel until it shows, and the SVG itself where the
// shell does not render it.
"use strict";

const progressNow = () => page.element("progress").getAttribute("aria-valuenow");
const conversion = () => bridge.callsNamed("vectorize").at(-1);

test("the bar only moves forward, at most ten times a second, and is full when the drawing shows", async (t) => {
    await page.drop(["/tmp/photo.png"]);
    t.eq([progressNow(), page.element("progress").getAttribute("role")], ["0", "progressbar"], "at the drop");
    bridge.emit("conversion-progress", { share: 0.2, step: "enlarging" });
    t.eq(progressNow(), "20", "the first report");
    bridge.emit("conversion-progress", { share: 0.3, step: "tracing" });
    bridge.emit("conversion-progress", { share: 0.4, step: "tracing" });
    t.eq(progressNow(), "20", "reports within 100 ms wait");
    await clock.advance(100);
    t.eq(progressNow(), "40", "the latest report, 100 ms on");
    bridge.emit("conversion-progress", { share: 0.35, step: "tracing" });
    await clock.advance(200);
    t.eq(progressNow(), "40", "never back");
    t.eq(page.element("processing-text").textContent, "Tracing", "while the tracer runs");
    bridge.emit("conversion-progress", { share: 0.93, step: "finishing" });
    t.eq(page.element("processing-text").textContent, "Drawing", "once it is done");
    await bridge.resolve(conversion(), fixtures.traced);
    t.eq(page.activeStates(), ["result-state"], "the drawing shows");
    t.eq(progressNow(), "100", "full when it shows");
});

test("the tracer's raster shows dimmed where the drawing will be, and the drawing replaces it", async (t) => {
    withPictures();
    await page.drop(["/tmp/photo.png"]);
    bridge.emit("conversion-raster", { width: 900, height: 600 });
    const raster = requests.at(-1);
    t.eq(raster?.name, "picture:raster", "the raster is asked for");
    t.near(raster.args.width / raster.args.height, 1.5, 0.01, "at the raster's proportions");
    raster.resolve({ url: pictureUrl() });
    t.ok(await until(() => page.hasClass("processing-state", "has-preview")), "the raster shows");
    t.eq(page.element("processing-text").textContent, "Tracing", "while the tracer runs");
    const frame = page.box("raster-frame");
    t.near(frame.width / frame.height, 1.5, 0.02, "the raster on screen");
    t.ok(await until(() => Math.abs(Number(page.style("raster-frame").opacity) - 0.3) < 0.01),
        "dimmed once faded in");

    await bridge.resolve(conversion(), fixtures.traced);
    t.eq(page.element("processing-text").textContent, "Drawing", "the last step named");
    t.eq(page.activeStates(), ["processing-state"], "until the drawing is ready");
    bridge.emit("conversion-progress", { share: 0.5, step: "tracing" });
    const drawing = requests.at(-1);
    t.eq(drawing.name, "picture:drawing", "the drawing is asked for");
    drawing.resolve({ url: pictureUrl() });
    t.ok(await until(() => page.activeStates()[0] === "result-state"), "the drawing shows");
    const image = page.element("preview").querySelector("img");
    t.ok(image !== null && image.src.startsWith("data:"), "as the picture");
    const shown = page.box(image);
    t.eq([Math.round(shown.width * devicePixelRatio), Math.round(shown.height * devicePixelRatio)],
        [drawing.args.width, drawing.args.height], "at exactly the size rendered");
    t.eq(page.element("stats").textContent, "1 paths \u00B7 2.2KB", "the drawing's statistics");
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    t.eq(bridge.callsNamed("copy_to_clipboard").map((call) => call.args), [{ svg: fixtures.traced }],
        "the copy is the SVG text");
});

test.each("a drawing the shell does not render shows as the SVG itself", [
    ["refused", (request) => request.reject("capability picture:drawing not found")],
    ["not decodable", (request) => request.resolve({ url: "data:image/bmp;base64,AAAA" })],
], async (t, label, answer) => {
    withPictures();
    await page.showResult(fixtures.traced);
    answer(requests.at(-1));
    t.ok(await until(() => page.activeStates()[0] === "result-state"), "the result shows");
    const markup = document.createElement("div");
    markup.innerHTML = fixtures.traced;
    t.eq(page.element("preview").innerHTML, markup.innerHTML, "the SVG itself");
});

test("a cancel after the answer gives the drawing up; before it, the shell's rejection ends it", async (t) => {
    withPictures();
    await page.drop(["/tmp/photo.png"]);
    bridge.emit("conversion-cancel", null);
    t.eq(page.activeStates(), ["processing-state"], "before the answer the shell decides");
    await bridge.reject(conversion(), "Tracing cancelled");
    t.eq(page.activeStates(), ["empty-state"], "the shell's rejection");

    await page.showResult(fixtures.traced);
    const drawing = requests.at(-1);
    bridge.emit("conversion-cancel", null);
    t.eq(page.activeStates(), ["empty-state"], "given up at once");
    drawing.resolve({ url: pictureUrl() });
    await until(() => false);
    t.eq(page.activeStates(), ["empty-state"], "the drawing ready later never shows");
    await page.showResult(fixtures.traced);
    requests.at(-1).resolve({ url: pictureUrl() });
    t.ok(await until(() => page.activeStates()[0] === "result-state"), "the next conversion shows");
});

test("a shell that keeps the drawing gives its summary, and the copy and the fallback ask it for the text", async (t) => {
    withPictures();
    await page.drop(["/tmp/photo.png"]);
    t.eq(conversion().args, { path: "/tmp/photo.png", reply: "summary" }, "the page asks for a summary");
    await bridge.resolve(conversion(), { paths: 3, length: 1280, width: 640, height: 384 });
    const drawing = requests.at(-1);
    t.eq(drawing.name, "picture:drawing", "the drawing is asked for");
    t.near(drawing.args.width / drawing.args.height, 640 / 384, 0.01, "at the drawing's proportions");
    drawing.resolve({ url: pictureUrl() });
    t.ok(await until(() => page.activeStates()[0] === "result-state"), "the drawing shows");
    t.eq(page.element("stats").textContent, "3 paths \u00B7 1.3KB", "the statistics of the summary");
    t.eq(page.element("preview").getAttribute("aria-label"), "Traced drawing, 3 paths", "its name");
    t.ok(page.click("copy-btn"), "Copy SVG can be clicked");
    t.eq(requests.at(-1).name, "drawing:copy", "the shell copies the drawing it holds");
    t.eq(bridge.callsNamed("copy_to_clipboard").length, 0, "no text goes through the page");
    requests.at(-1).resolve(null);
    t.ok(await until(() => page.element("copy-btn").textContent === "Copied"), "the copy is confirmed");

    await page.drop(["/tmp/next.png"]);
    await bridge.resolve(conversion(), { paths: 1, length: 2235, width: 640, height: 384 });
    requests.at(-1).reject("out of memory");
    t.ok(await until(() => requests.at(-1).name === "drawing:text"), "the text is asked for");
    requests.at(-1).resolve(fixtures.traced);
    t.ok(await until(() => page.activeStates()[0] === "result-state"), "the result shows");
    t.ok(page.element("preview").querySelector("svg path") !== null, "as the SVG itself");
});

test("a window resized while the drawing's picture is made gets one of its new size", async (t) => {
    withPictures();
    await page.drop(["/tmp/photo.png"]);
    await bridge.resolve(conversion(), { paths: 3, length: 1280, width: 1200, height: 900 });
    const first = requests.at(-1);
    t.eq(first.name, "picture:drawing", "the picture is asked for");
    await host.resize(600, 400);
    // The page has seen its new size before the picture comes.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    first.resolve({ url: pictureUrl() });
    t.ok(await until(() => requests.length > 1 && requests.at(-1) !== first), "a picture of the new size is asked for");
    const second = requests.at(-1).args;
    t.ok(second.width < first.args.width && second.height < first.args.height,
        "smaller: " + JSON.stringify([first.args, second]));
});
