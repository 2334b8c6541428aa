// Zoom, pan and Compare with a shell that renders pictures: what the page asks for, what it shows
// while the new picture is made, what a screen reader hears, and when it is fitted again.
"use strict";

// The drawing lumiplot-trace made of a 160 x 96 image, as the shell summarises it.
const SUMMARY = { paths: 1, length: 2200, width: 640, height: 384 };

const said = () => [...page.element("announcer").children]
    .filter((node) => !node.hasAttribute("aria-hidden")).map((node) => node.textContent).at(-1);
const pictures = () => page.element("preview").querySelectorAll("img");

async function showPicturedResult() {
    withPictures();
    await page.drop(["/tmp/mark.png"]);
    await bridge.resolve(bridge.callsNamed("vectorize").at(-1), SUMMARY);
    requests.at(-1).resolve({ url: pictureUrl() });
    await until(() => page.activeStates()[0] === "result-state");
}

test("actual size shows the image's own size at once, asks for the part in view, and is heard", async (t) => {
    await showPicturedResult();
    const fitted = page.box(pictures()[0]);
    const asked = requests.length;
    bridge.emit("view-zoom", { to: "actual" });
    t.ok(page.hasClass("preview", "zoomed"), "zoomed at once");
    const whole = page.box(pictures()[0]);
    t.near(whole.width, 160, 0.01, "the whole drawing's picture, stretched to the image's width");
    // The fitted box is rounded to whole device pixels, the height a little more than the width.
    t.near(whole.height, 96, 0.2, "and height");
    t.near(whole.left + whole.width / 2, fitted.left + fitted.width / 2, 0.5, "about the middle");
    const part = requests.at(-1);
    t.eq([requests.length - asked, part.name], [1, "picture:drawing"], "one picture asked for");
    const box = { boxWidth: Math.round(fitted.width * devicePixelRatio),
        boxHeight: Math.round(fitted.height * devicePixelRatio) };
    t.eq([part.args.view.boxWidth, part.args.view.boxHeight], [box.boxWidth, box.boxHeight],
        "of the fitted box");
    t.near(part.args.view.scale, (160 * devicePixelRatio) / box.boxWidth, 1e-9, "enlarged to actual size");
    t.eq([part.args.width, part.args.height], [160 * devicePixelRatio, 96 * devicePixelRatio],
        "all of it in view, at the device pixels it takes");
    await clock.advance(400);
    t.eq(said(), "Zoom 100 %", "the level heard");

    part.resolve({ url: pictureUrl() });
    t.ok(await until(() => pictures().length === 2 && pictures()[1].complete), "the part's picture shows");
    // On whole device pixels, within one of the whole drawing's stretched picture.
    for (const side of ["left", "top", "width", "height"]) {
        t.near(page.box(pictures()[1])[side], page.box(pictures()[0])[side], 0.5, "over the whole one: " + side);
    }
    t.ok(page.keyDown({ key: "=", ctrlKey: true }) === false, "Ctrl+plus is the page's");
    t.near(page.box(pictures()[0]).width, 240, 0.01, "the next level, 150 %, at once");
    t.near(page.box(pictures()[1]).width, 240, 0.01, "the last part's picture stretched with it");
    await clock.advance(400);
    t.eq(said(), "Zoom 150 %", "the new level heard");
    t.near(requests.at(-1).args.view.scale, part.args.view.scale * 1.5, 1e-9, "the new part asked for");
});

test("zoomed in, the arrow keys on the drawing and the wheel pan; Ctrl+0 fits it again", async (t) => {
    await showPicturedResult();
    const fitted = page.box(pictures()[0]);
    bridge.emit("view-zoom", { to: "actual" });
    // Through the levels, the fitted view among them.
    for (let step = 0; step < 10 && page.box(pictures()[0]).width < 160 * 8 - 1; ++step) {
        page.keyDown({ key: "+", ctrlKey: true });
    }
    const zoomed = page.box(pictures()[0]);
    t.near(zoomed.width, 160 * 8, 0.01, "800 % on the way up");
    t.eq(page.element("preview").tabIndex, 0, "the drawing in the Tab order");
    t.eq(page.element("compare-btn").hidden, false, "Compare shown");
    page.element("preview").focus();
    page.keyDown({ key: "ArrowRight" });
    t.near(page.box(pictures()[0]).left, zoomed.left - 40, 0.01, "the right arrow shows more of the right");
    page.element("preview-container").dispatchEvent(
        new WheelEvent("wheel", { deltaY: 30, bubbles: true, cancelable: true }));
    t.near(page.box(pictures()[0]).top, zoomed.top - 30, 0.01, "the wheel scrolls down");
    page.element("preview-container").dispatchEvent(
        new WheelEvent("wheel", { deltaY: 20, shiftKey: true, bubbles: true, cancelable: true }));
    t.near(page.box(pictures()[0]).left, zoomed.left - 60, 0.01, "Shift+wheel scrolls across");
    page.keyDown({ key: "0", ctrlKey: true });
    t.eq(page.hasClass("preview", "zoomed"), false, "fitted");
    t.eq(page.box(pictures()[0]), fitted, "where it was");
    t.eq([pictures().length, page.element("compare-btn").hidden], [1, true], "with nothing over it");
    t.eq(page.element("preview").tabIndex, -1, "the focused drawing keeps the focus out of the Tab order");
});

test("New, and the next image, show the drawing fitted", async (t) => {
    await showPicturedResult();
    bridge.emit("view-zoom", { to: "in" });
    t.ok(page.hasClass("preview", "zoomed"), "zoomed in");
    t.ok(page.click("new-btn"), "New");
    await clock.advance(300);
    t.eq(page.activeStates(), ["empty-state"], "the drop zone back");
    t.eq(page.hasClass("preview-container", "zoomed"), false, "the frame fitted");
    await page.drop(["/tmp/mark.png"]);
    await bridge.resolve(bridge.callsNamed("vectorize").at(-1), SUMMARY);
    t.eq(requests.at(-1).args.view, undefined, "the next drawing asked for whole");
    requests.at(-1).resolve({ url: pictureUrl() });
    t.ok(await until(() => page.activeStates()[0] === "result-state"), "it shows");
    t.eq(page.hasClass("preview", "zoomed"), false, "fitted");
});

test("Compare, and the C key held, show the image in the drawing's place", async (t) => {
    await showPicturedResult();
    const whole = requests.at(-1);
    bridge.emit("view-zoom", { to: "in" });
    requests.at(-1).resolve({ url: pictureUrl() });
    t.ok(page.click("compare-btn"), "Compare");
    t.eq(page.element("compare-btn").getAttribute("aria-pressed"), "true", "pressed");
    const image = requests.at(-1);
    t.eq([image.name, image.args], ["picture:image", whole.args], "the image at the whole drawing's size");
    image.resolve({ url: pictureUrl() });
    t.ok(await until(() => requests.at(-1).name === "picture:image" && requests.at(-1).args.view !== undefined),
        "then the image's part in view");
    requests.at(-1).resolve({ url: pictureUrl() });
    t.ok(page.click("compare-btn"), "Compare again");
    t.ok(await until(() => requests.at(-1).name === "picture:drawing"), "the drawing's part asked for again");
    requests.at(-1).resolve({ url: pictureUrl() });
    const before = requests.length;
    t.eq(page.keyDown({ key: "c" }), false, "C is the page's");
    t.ok(await until(() => requests.length > before && requests.at(-1).name === "picture:image"),
        "held, the image's part is asked for; its whole picture is kept");
    requests.at(-1).resolve({ url: pictureUrl() });
    document.body.dispatchEvent(new KeyboardEvent("keyup", { key: "c", bubbles: true }));
    t.ok(await until(() => requests.at(-1).name === "picture:drawing"), "let go, the drawing");
    t.eq(page.element("compare-btn").getAttribute("aria-pressed"), "false", "Compare not pressed");
});
