// Drops: which path goes to the conversion, and when a drop is ignored.
"use strict";

test("at start the page shows the empty state and subscribes to the drag and conversion events", async (t) => {
    t.eq(page.activeStates(), ["empty-state"], "active states");
    t.eq(bridge.subscriptions, ["file-drag-hover", "file-drag-cancelled", "file-drop",
        "conversion-progress", "conversion-raster", "conversion-cancel", "view-zoom", "view-pinch"],
        "subscriptions");
    t.eq(bridge.calls.length, 0, "calls at start");
});

// label, dropped paths, path sent to the conversion (null: the drop is ignored; a list of paths:
// several files make a list, and these are its images)
test.each("a drop converts a path only when that path has an accepted extension", [
    ["png", ["/home/user/photo.png"], "/home/user/photo.png"],
    ["jpg", ["/home/user/photo.jpg"], "/home/user/photo.jpg"],
    ["jpeg", ["/home/user/photo.jpeg"], "/home/user/photo.jpeg"],
    ["webp", ["/home/user/photo.webp"], "/home/user/photo.webp"],
    ["avif", ["/home/user/photo.avif"], "/home/user/photo.avif"],
    ["upper-case extension", ["/home/user/PHOTO.PNG"], "/home/user/PHOTO.PNG"],
    ["mixed-case extension beneath a dotted folder", ["/home/a.b/Photo.JpEg"], "/home/a.b/Photo.JpEg"],
    ["several files: each is traced, in a list", ["/tmp/one.webp", "/tmp/two.png"], ["/tmp/one.webp", "/tmp/two.png"]],
    ["several files: an unsupported first one is listed, the image traced", ["/tmp/notes.txt", "/tmp/two.png"],
        ["/tmp/two.png"]],
    ["dot in a folder name, none in the file name", ["/home/user/old.files/scan"], null],
    ["folder named like an image", ["/home/user/images.png"], "/home/user/images.png"],
    ["no dot anywhere", ["/home/user/scan"], null],
    ["gif", ["/home/user/anim.gif"], "/home/user/anim.gif"],
    ["tiff", ["/home/user/scan.TIFF"], "/home/user/scan.TIFF"],
    ["bmp", ["/home/user/shot.bmp"], "/home/user/shot.bmp"],
    ["farbfeld", ["/home/user/picture.ff"], "/home/user/picture.ff"],
    ["a format Lumiplot does not read", ["/home/user/logo.svg"], null],
    ["trailing dot", ["/home/user/photo."], null],
    ["path that is only an extension", ["png"], "png"],
    ["empty list", [], null],
    ["no payload", undefined, null],
], async (t, label, paths, expected) => {
    bridge.emit("file-drag-hover", paths ?? []);
    t.ok(document.body.classList.contains("drag-over"), "the hover lights the drop zone");
    await page.drop(paths);
    t.ok(!document.body.classList.contains("drag-over"), "the drop clears the drag-over look");
    const sent = bridge.callsNamed("vectorize").map((call) => call.args);
    const listed = Array.isArray(expected);
    t.eq(sent, expected === null ? [] : [expected].flat().map((path) => ({ path })), "vectorize calls");
    t.eq(page.activeStates(), [listed ? "list-state" : expected === null ? "empty-state" : "processing-state"],
        "active states");
});

test("a drop while an image traces makes a list with it, whose new images are traced after it", async (t) => {
    await page.drop(["/tmp/one.png"]);
    bridge.emit("file-drag-hover", ["/tmp/two.png"]);
    await page.drop(["/tmp/two.png", "/tmp/notes.txt"]);
    t.ok(!document.body.classList.contains("drag-over"), "the drop clears the look");
    t.eq(page.activeStates(), ["list-state"], "the list shows");
    const rows = () => [...page.element("image-list").children].map((row) => row.getAttribute("aria-label"));
    t.eq(rows(), ["one.png, Tracing", "two.png, Waiting", "notes.txt, is not an image Lumiplot reads"],
        "the image traced heads it");
    t.eq(bridge.callsNamed("vectorize").length, 1, "nothing more is sent while the first traces");
    await page.drop(["/tmp/three.png"]);
    t.eq(rows().length, 4, "a drop on the list still traced joins it");

    await bridge.resolve(bridge.calls[0], "<svg></svg>");
    t.eq(bridge.callsNamed("vectorize").map((call) => call.args.path), ["/tmp/one.png", "/tmp/two.png", "/tmp/three.png"],
        "the others handed over once the first is done");
    t.eq(rows()[0], "one.png, 0 paths \u00B7 0.0KB", "the first, traced, in the list");
});

test("a drop while the drawing is put on the screen waits for it, then goes its way", async (t) => {
    withPictures();
    await page.drop(["/tmp/one.png"]);
    await bridge.resolve(bridge.calls[0], { paths: 3, length: 1280, width: 640, height: 384 });
    await page.drop(["/tmp/two.png"]);
    t.eq(bridge.callsNamed("vectorize").length, 1, "nothing is sent while the drawing is placed");
    requests.at(-1).resolve({ url: pictureUrl() });
    t.ok(await until(() => bridge.callsNamed("vectorize").length === 2), "then the drop is traced");
    t.eq([page.activeStates(), bridge.calls.at(-1).args.path], [["processing-state"], "/tmp/two.png"], "alone");
});

test("a drop from the result state starts a new conversion at once", async (t) => {
    await page.showResult(fixtures.traced, "/tmp/first.png");
    await page.drop(["/tmp/second.png"]);
    t.eq(page.activeStates(), ["processing-state"], "active states after the drop");
    t.eq(bridge.callsNamed("vectorize").at(-1).args, { path: "/tmp/second.png" }, "second conversion");

    await bridge.resolve(bridge.calls.at(-1), '<svg><path d="M0 0"/></svg>');
    t.eq(page.activeStates(), ["result-state"], "active states after the second result");
    t.eq(page.element("stats").textContent, "1 paths \u00B7 0.0KB", "statistics of the second result");
});

// state to be in, how to reach it
const states = {
    empty: async () => {},
    processing: () => page.drop(["/tmp/busy.png"]),
    result: () => page.showResult(fixtures.traced),
};

test.each("hover sets and cancel clears the drag-over look in every state",
    Object.keys(states).map((name) => [name]),
    async (t, name) => {
        await states[name]();
        const before = page.activeStates();
        bridge.emit("file-drag-hover", ["/tmp/a.png"]);
        t.ok(document.body.classList.contains("drag-over"), "look after hover");
        bridge.emit("file-drag-cancelled");
        t.ok(!document.body.classList.contains("drag-over"), "look after cancel");
        t.eq(page.activeStates(), before, "the state does not change");
    });

// label, how the zone is worked
test.each("the drop zone opens a file as File › Open does, where the shell runs its Open dialog", [
    ["a click", () => page.click("dropzone")],
    ["Enter", () => page.element("dropzone").dispatchEvent(new KeyboardEvent("keydown",
        { key: "Enter", bubbles: true, cancelable: true }))],
    ["Space", () => page.element("dropzone").dispatchEvent(new KeyboardEvent("keydown",
        { key: " ", bubbles: true, cancelable: true }))],
], async (t, label, work) => {
    work();
    t.eq(bridge.calls.length, 0, "a shell without the dialog is asked nothing");
    withPictures();
    page.element("dropzone").focus();
    work();
    t.eq(requests.map((request) => request.name), ["window:open-image"], "the dialog is asked for once");
    requests[0].resolve(null);
    await flush();
    t.eq([page.activeStates(), bridge.calls.length], [["empty-state"], 0], "nothing else happens until a file comes");
    await page.drop(["/home/user/scan.tif"]);
    work();
    t.eq(requests.length, 1, "the zone out of sight opens nothing");
});
