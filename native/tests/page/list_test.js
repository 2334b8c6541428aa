// Several images at once: the list, what becomes of each image, the count that is heard, the
// one chosen shown large with Copy SVG, New, and the drops a running list ignores.
"use strict";

const NOT_AN_IMAGE = "is not an image Lumiplot reads";
const STATS = "1 paths \u00B7 2.2KB"; // of fixtures.traced
const SUMMARY = { paths: 3, length: 1280, width: 640, height: 384 };

const conversions = () => bridge.callsNamed("vectorize");
const conversionOf = (path) => conversions().find((call) => call.args.path === path);
const listNumber = () => Number(page.element("list-state").dataset.list);
const rows = () => [...page.element("image-list").children];
const names = () => rows().map((row) => row.getAttribute("aria-label"));
const rowId = (index) => "image-" + listNumber() + "-" + index;

// Which option is chosen, as the list, the shell and assistive technology each see it.
function chosen() {
    const list = page.element("image-list");
    const selected = rows().flatMap((row, index) => (row.getAttribute("aria-selected") === "true" ? [index] : []));
    return {
        selected,
        active: list.getAttribute("aria-activedescendant"),
        told: page.element("list-state").dataset.chosen,
    };
}

function viewer() {
    const preview = page.element("list-preview");
    return {
        title: page.element("list-status-title").textContent,
        cause: page.element("list-status-cause").textContent,
        stats: page.element("list-stats").textContent,
        copy: !page.element("list-copy-btn").disabled,
        name: preview.getAttribute("aria-label"),
    };
}

// The markup the page holds after it is given the SVG text as markup.
function markupOf(svg) {
    const holder = document.createElement("div");
    holder.innerHTML = svg;
    return holder.innerHTML;
}

// A key pressed on the focused list; returns whether the page let it take its default course.
function press(key, init = {}) {
    const list = page.element("image-list");
    list.focus();
    return list.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
}

// Every node added to the live region from now on, by its text.
function listen() {
    const region = page.element("announcer");
    const heard = [];
    const observer = new MutationObserver((changes) => {
        for (const change of changes) {
            heard.push(...[...change.addedNodes].map((node) => node.textContent));
        }
    });
    observer.observe(region, { childList: true });
    return () => {
        for (const change of observer.takeRecords()) {
            heard.push(...[...change.addedNodes].map((node) => node.textContent));
        }
        return heard;
    };
}

// label, the second path dropped, how its conversion ends (null: it is never sent), whether the
// shell renders pictures, the option's accessible name, the texts the option shows, the viewer
// once the option is chosen
test.each("every listed file ends named by its file and what became of it, shown large when chosen", [
    ["traced, by the drawing's text", "/home/user/logo.png", (call) => bridge.resolve(call, fixtures.traced),
        false, "logo.png, " + STATS, ["logo.png", STATS],
        { title: "", cause: "", stats: STATS, copy: true, name: "Traced drawing, 1 path" }],
    ["traced, by the summary of a drawing the shell keeps", "/home/user/logo.png",
        (call) => bridge.resolve(call, SUMMARY), true, "logo.png, 3 paths \u00B7 1.3KB",
        ["logo.png", "3 paths \u00B7 1.3KB"],
        { title: "", cause: "", stats: "3 paths \u00B7 1.3KB", copy: true, name: "Traced drawing, 3 paths" }],
    ["a failure the shell words as its notice would", "/home/user/secret.png",
        (call) => bridge.reject(call, { title: "could not be opened", cause: "Permission denied" }), true,
        "secret.png, could not be opened: Permission denied",
        ["secret.png", "could not be opened", "Permission denied"],
        { title: "could not be opened", cause: "Permission denied", stats: "", copy: false, name: null }],
    ["a failure as a plain message", "/home/user/damaged.png",
        (call) => bridge.reject(call, "potrace failed: out of memory"), false,
        "damaged.png, could not be traced: potrace failed: out of memory",
        ["damaged.png", "could not be traced", "potrace failed: out of memory"],
        { title: "could not be traced", cause: "potrace failed: out of memory", stats: "", copy: false, name: null }],
    ["cancelled", "/home/user/later.webp", (call) => bridge.reject(call, "Tracing cancelled"), true,
        "later.webp, Cancelled", ["later.webp", "Cancelled"],
        { title: "Cancelled", cause: "", stats: "", copy: false, name: null }],
    ["not an image", "/home/user/notes.txt", null, false, "notes.txt, " + NOT_AN_IMAGE, ["notes.txt", NOT_AN_IMAGE],
        { title: "notes.txt " + NOT_AN_IMAGE, cause: "", stats: "", copy: false, name: null }],
], async (t, label, path, settle, pictures, name, texts, shown) => {
    if (pictures) {
        withPictures();
    }
    await page.drop(["/home/user/first.png", path]);
    t.eq(conversions().map((call) => call.args.path), settle === null ? ["/home/user/first.png"]
        : ["/home/user/first.png", path], "paths sent");
    if (settle !== null) {
        await settle(conversionOf(path));
    }
    t.eq(names(), ["first.png, Waiting", name], "accessible names");
    t.eq([...rows()[1].children].map((line) => line.textContent), texts, "what the option shows");
    t.ok(page.click(rowId(1)), "the option can be clicked");
    t.eq(viewer(), shown, "the viewer");
    t.eq(page.element("list-preview").children.length, shown.copy ? 1 : 0, "a drawing only once traced");
});

// label, whether the shell renders pictures, what each image's conversion is given, by list
test.each("each image is sent at once, in the order given, with its list and place where the shell keeps drawings", [
    ["plain bridge", false, (list) => [{ path: "/a/one.png" }, { path: "/a/two.JPG" }, { path: "/a/three.avif" }],
        (list) => [{ path: "/b/x.png" }, { path: "/b/y.webp" }]],
    ["pictures", true, (list) => [
        { path: "/a/one.png", reply: "summary", list, item: 0, images: 3 },
        { path: "/a/two.JPG", reply: "summary", list, item: 2, images: 3 },
        { path: "/a/three.avif", reply: "summary", list, item: 3, images: 3 },
    ], (list) => [
        { path: "/b/x.png", reply: "summary", list, item: 0, images: 2 },
        { path: "/b/y.webp", reply: "summary", list, item: 1, images: 2 },
    ]],
], async (t, label, pictures, first, second) => {
    if (pictures) {
        withPictures();
    }
    await page.drop(["/a/one.png", "/a/readme.md", "/a/two.JPG", "/a/three.avif"]);
    t.eq(page.activeStates(), ["list-state"], "the list shows");
    t.eq(names(), ["one.png, Waiting", "readme.md, " + NOT_AN_IMAGE, "two.JPG, Waiting", "three.avif, Waiting"],
        "one option per file, in the order given");
    const firstList = listNumber();
    t.eq(conversions().map((call) => call.args), first(firstList), "the first list's conversions");

    page.click("list-new-btn");
    await page.drop(["/b/x.png", "/b/y.webp"]);
    t.ok(listNumber() !== firstList, "a new list has a number of its own");
    t.eq(conversions().slice(3).map((call) => call.args), second(listNumber()), "the second list's conversions");
});

test("progress moves an image from Waiting to Tracing with a bar that only grows, for its own list only",
    async (t) => {
        await page.drop(["/t/a.png", "/t/b.png"]);
        const list = listNumber();
        const bar = (index) => rows()[index].querySelector(".item-progress");
        const share = (index) => bar(index)?.firstElementChild.style.transform;
        t.eq([bar(0), bar(1), viewer().title], [null, null, "Waiting"], "no bars before any progress");

        bridge.emit("conversion-progress", { share: 0.25, step: "tracing", list, item: 1 });
        t.eq(names(), ["a.png, Waiting", "b.png, Tracing"], "the second image is traced");
        t.eq([share(1), bar(1).getAttribute("aria-hidden")], ["scaleX(0.25)", "true"], "its bar, silent");
        bridge.emit("conversion-progress", { share: 0.2, step: "tracing", list, item: 1 });
        t.eq(share(1), "scaleX(0.25)", "never back");
        bridge.emit("conversion-progress", { share: 0.1, step: "enlarging", list, item: 0 });
        t.eq([viewer().title, page.element("list-status-title").className], ["Tracing", "tracing"],
            "the chosen image shows it is traced");

        for (const stray of [
            { share: 0.9, step: "tracing", list: list + 1, item: 0 },
            { share: 0.9, step: "tracing", list, item: 7 },
            { share: 0.9, step: "tracing" },
            { share: "much", step: "tracing", list, item: 0 },
        ]) {
            bridge.emit("conversion-progress", stray);
        }
        t.eq([share(0), share(1)], ["scaleX(0.1)", "scaleX(0.25)"], "progress of other lists and images ignored");

        await bridge.resolve(conversionOf("/t/b.png"), fixtures.traced);
        bridge.emit("conversion-progress", { share: 0.95, step: "finishing", list, item: 1 });
        t.eq([names()[1], bar(1)], ["b.png, " + STATS, null], "a traced image has no bar, and keeps its state");
    });

// label, in turn: ms after the step before and how the next image ends, what is heard, and
// what the count reads once done
test.each("the count says how many are traced, and once done what became of each; it is heard at the start, at most every 3 s, and at the end", [
    ["finishes close together", [[1000, "traced"], [1999, "traced"], [1, "traced"], [500, "traced"]],
        ["0 of 4 traced", "3 of 4 traced", "4 traced, 1 not an image"], "4 traced, 1 not an image"],
    ["all at once", [[0, "traced"], [0, "traced"], [0, "cancelled"], [0, "traced"]],
        ["0 of 4 traced", "3 traced, 1 cancelled, 1 not an image"], "3 traced, 1 cancelled, 1 not an image"],
    ["far apart", [[5000, "traced"], [3000, "failed"], [4000, "traced"], [3000, "traced"]],
        ["0 of 4 traced", "1 of 4 traced", "1 of 4 traced", "2 of 4 traced", "3 traced, 1 failed, 1 not an image"],
        "3 traced, 1 failed, 1 not an image"],
], async (t, label, steps, heard, closing) => {
    const listened = listen();
    await page.drop(["/t/1.png", "/t/2.png", "/t/notes.txt", "/t/3.png", "/t/4.png"]);
    const count = () => page.element("list-count").textContent;
    const running = () => page.element("list-state").dataset.running;
    t.eq([count(), running()], ["0 of 4 traced", "true"], "at the start, of the images alone");
    let traced = 0;
    for (const [index, [wait, outcome]] of steps.entries()) {
        await clock.advance(wait);
        t.eq(running(), "true", "running before the last ends");
        const call = conversions()[index];
        if (outcome === "traced") {
            traced += 1;
            await bridge.resolve(call, fixtures.traced);
        } else {
            await bridge.reject(call, outcome === "failed" ? "potrace failed: out of memory" : "Tracing cancelled");
        }
        const last = index === steps.length - 1;
        t.eq(count(), last ? closing : traced + " of 4 traced", "the count after " + call.args.path);
    }
    t.eq(running(), "false", "done");
    t.eq(listened(), heard, "what is heard");
    t.eq(page.element("list-count").getAttribute("aria-hidden"), "true", "the count on screen is not read twice");
});

test.each("once done the count names what became of every file", [
    ["two not images, none traced", ["/t/a.png", "/t/b.txt", "/t/c.txt"], ["failed"], "0 traced, 1 failed, 2 not images"],
    ["every one traced", ["/t/a.png", "/t/b.png"], ["traced", "traced"], "2 traced"],
], async (t, label, paths, outcomes, closing) => {
    await page.drop(paths);
    for (const [index, outcome] of outcomes.entries()) {
        const call = conversions()[index];
        await (outcome === "traced" ? bridge.resolve(call, fixtures.traced)
            : bridge.reject(call, { title: "could not be traced", cause: "potrace failed" }));
    }
    t.eq([page.element("list-count").textContent, page.element("list-state").dataset.running], [closing, "false"],
        "the closing words");
});

test("the chosen image, while it traces, has the single image's bar, which only grows and moves at most every 100 ms",
    async (t) => {
        await page.drop(["/t/a.png", "/t/b.png"]);
        const list = listNumber();
        const bar = page.element("list-progress");
        const fill = () => page.element("list-progress-fill").style.transform;
        t.ok(bar.hidden, "no bar while the chosen image waits");
        bridge.emit("conversion-progress", { share: 0.25, step: "tracing", list, item: 0 });
        t.eq([bar.hidden, fill(), page.box(bar).width], [false, "scaleX(0.25)", 160], "the bar, as wide as the single one");
        t.ok(page.box(bar).top > page.box("list-status-title").top, "below the title");
        bridge.emit("conversion-progress", { share: 0.5, step: "tracing", list, item: 0 });
        t.eq(fill(), "scaleX(0.25)", "not before 100 ms");
        await clock.advance(100);
        t.eq(fill(), "scaleX(0.5)", "after 100 ms");
        bridge.emit("conversion-progress", { share: 0.4, step: "tracing", list, item: 1 });
        bridge.emit("conversion-progress", { share: 0.1, step: "tracing", list, item: 0 });
        await clock.advance(100);
        t.eq(fill(), "scaleX(0.5)", "never back, nor another image's");
        press("ArrowDown");
        t.eq([bar.hidden, fill()], [false, "scaleX(0.4)"], "another chosen image shows its own share");
        await bridge.resolve(conversionOf("/t/b.png"), fixtures.traced);
        t.ok(bar.hidden, "no bar once traced");
    });

test("a list of files none of which is an image sends nothing and says so", async (t) => {
    const listened = listen();
    await page.drop(["/t/notes.txt", "/t/scan"]);
    t.eq(page.activeStates(), ["list-state"], "the list shows");
    t.eq(conversions().length, 0, "nothing is sent");
    t.eq([page.element("list-count").textContent, page.element("list-state").dataset.running],
        ["No image to trace", "false"], "the count, at once done");
    t.eq(listened(), ["No image to trace"], "what is heard");
});

// label, what the user does with the list (the first image, item 1, is chosen at the start), the
// item chosen then
test.each("the focused list's keys and a click choose an item", [
    ["at the start", async () => {}, 1],
    ["ArrowDown", () => press("ArrowDown"), 2],
    ["ArrowUp, past the top", () => ["ArrowUp", "ArrowUp", "ArrowUp"].forEach((key) => press(key)), 0],
    ["ArrowDown, past the end", () => [1, 2, 3, 4, 5].forEach(() => press("ArrowDown")), 4],
    ["End", () => press("End"), 4],
    ["Home after End", () => ["End", "Home"].forEach((key) => press(key)), 0],
    ["PageDown in a list that fits", () => press("PageDown"), 4],
    ["PageUp in a list that fits", () => press("PageUp"), 0],
    ["Ctrl+ArrowDown is not the list's", () => press("ArrowDown", { ctrlKey: true }), 1],
    ["a letter is not the list's", () => press("x"), 1],
    ["a click on an option", () => page.click(rowId(3)), 3],
    ["a click on a line of an option", () => rows()[0].querySelector(".item-state").click(), 0],
], async (t, label, act, expected) => {
    await page.drop(["/t/notes.txt", "/t/a.png", "/t/b.png", "/t/c.png", "/t/d.png"]);
    await act();
    t.eq(chosen(), { selected: [expected], active: rowId(expected), told: String(expected) }, "chosen");
    t.eq(viewer().title, expected === 0 ? "notes.txt " + NOT_AN_IMAGE : "Waiting", "the viewer shows the chosen item");
});

test("the keys the list takes are its own: their default course is stopped, the rest go on", async (t) => {
    await page.drop(["/t/a.png", "/t/b.png"]);
    const taken = ["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"].filter((key) => !press(key));
    t.eq(taken, ["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"], "keys taken");
    t.eq(["Tab", "Enter", "a"].filter((key) => !press(key)), [], "keys left alone");
});

test("in a long list PageDown and PageUp move by what fits, and the chosen option is scrolled into sight",
    async (t) => {
        await page.drop(Array.from({ length: 40 }, (_, index) => "/scans/page-" + index + ".png"));
        const list = page.element("image-list");
        const fits = Math.floor(list.clientHeight / rows()[0].offsetHeight);
        t.ok(fits > 1 && fits < 40, "several options fit, not all: " + fits);
        const inSight = () => {
            const box = page.box(rows()[chosen().selected[0]]);
            const frame = page.box(list);
            return box.top >= frame.top - 0.5 && box.top + box.height <= frame.top + frame.height + 0.5;
        };
        press("PageDown");
        t.eq(chosen().selected, [fits], "PageDown");
        t.ok(inSight(), "in sight after PageDown");
        press("End");
        t.eq(chosen().selected, [39], "End");
        t.ok(inSight() && list.scrollTop > 0, "the list scrolled to the last");
        press("PageUp");
        t.eq(chosen().selected, [39 - fits], "PageUp");
        press("Home");
        t.ok(inSight() && list.scrollTop === 0, "back at the top");
        const scroller = document.scrollingElement;
        t.eq([scroller.scrollTop, scroller.scrollLeft], [0, 0], "the page itself never scrolls");
    });

test("the viewer follows the chosen item: its drawing as SVG, or what became of it", async (t) => {
    await page.drop(["/t/a.png", "/t/b.png", "/t/c.png"]);
    await bridge.resolve(conversionOf("/t/a.png"), fixtures.traced);
    const preview = page.element("list-preview");
    t.eq([preview.innerHTML, preview.getAttribute("role")], [markupOf(fixtures.traced), "img"],
        "the first image, traced, as its SVG");
    press("ArrowDown");
    t.eq([preview.innerHTML, viewer().title], ["", "Waiting"], "an image still waiting");
    await bridge.reject(conversionOf("/t/b.png"), { title: "could not be opened", cause: "Is a directory" });
    t.eq([preview.innerHTML, viewer().title, viewer().cause], ["", "could not be opened", "Is a directory"],
        "its failure, as it ends while chosen");
    press("ArrowDown");
    await bridge.resolve(conversionOf("/t/c.png"), '<svg><path d="M0 0"/><path d="M1 1"/></svg>');
    t.eq([preview.innerHTML, viewer().name, viewer().stats],
        [markupOf('<svg><path d="M0 0"/><path d="M1 1"/></svg>'), "Traced drawing, 2 paths", "2 paths \u00B7 0.0KB"],
        "its drawing, as it is traced while chosen");
    press("Home");
    t.eq(preview.innerHTML, markupOf(fixtures.traced), "the first again");
});

test("the chosen image of a list shows its raster dimmed while it traces, and its drawing takes its place",
    async (t) => {
        withPictures();
        await page.drop(["/t/a.png", "/t/b.png"]);
        const list = listNumber();
        const shown = () => page.hasClass("list-preview-container", "has-preview");
        bridge.emit("conversion-raster", { width: 900, height: 600, list, item: 0 });
        t.eq(requests.length, 0, "a raster that comes before the image's first news waits for it");
        bridge.emit("conversion-progress", { share: 0.2, step: "tracing", list, item: 0 });
        const raster = requests.at(-1);
        t.eq([raster?.name, raster?.args.list, raster?.args.item], ["picture:raster", list, 0],
            "the chosen image's raster is asked for");
        t.near(raster.args.width / raster.args.height, 1.5, 0.01, "at its proportions");
        raster.resolve({ url: pictureUrl() });
        t.ok(await until(shown), "it shows");
        t.eq([viewer().title, page.element("list-progress").hidden], ["Tracing", false], "under the title and bar");
        t.ok(await until(() => Math.abs(Number(page.style("list-preview").opacity) - 0.3) < 0.01),
            "dimmed once faded in");
        const box = page.box(page.element("list-preview").querySelector("img"));
        t.near(box.width / box.height, 1.5, 0.02, "on screen at its proportions");
        t.eq(page.element("list-preview").getAttribute("aria-hidden"), "true", "not a drawing to a screen reader");

        // Another image's raster is kept for when it is chosen.
        const asked = requests.length;
        bridge.emit("conversion-progress", { share: 0.1, step: "tracing", list, item: 1 });
        bridge.emit("conversion-raster", { width: 10, height: 20, list, item: 1 });
        t.eq(requests.length, asked, "another's raster is not asked for");
        press("ArrowDown");
        t.eq([requests.at(-1).name, requests.at(-1).args.item], ["picture:raster", 1], "until it is chosen");
        requests.at(-1).reject("no raster to show");
        t.ok(await until(() => !shown() && page.element("list-preview").childElementCount === 0),
            "a raster gone with its conversion leaves the title and bar alone");
        t.eq(viewer().title, "Tracing", "its title");

        press("ArrowUp");
        requests.at(-1).resolve({ url: pictureUrl() });
        t.ok(await until(shown), "the first again");
        await bridge.resolve(conversionOf("/t/a.png"), SUMMARY);
        t.ok(!shown() && page.element("list-preview").getAttribute("aria-hidden") === null, "traced, it goes");
        t.eq(requests.at(-1).name, "picture:drawing", "for the drawing");
        requests.at(-1).resolve({ url: pictureUrl() });
        t.ok(await until(() => page.element("list-preview").querySelector("img[src^='data:image/png']") !== null &&
            Number(page.style("list-preview").opacity) === 1), "the drawing shows, not dimmed");
    });

// label, whether the pictures are asked for, how the drawing shown ends up
test.each("with pictures, the chosen drawing is rendered for its place, or shown as its text when it cannot be", [
    ["rendered", (request) => request.resolve({ url: pictureUrl() }), "img"],
    ["refused", (request) => request.reject("out of memory"), "svg"],
    ["not decodable", (request) => request.resolve({ url: "data:image/bmp;base64,AAAA" }), "svg"],
], async (t, label, answer, shown) => {
    withPictures();
    await page.drop(["/t/a.png", "/t/b.png"]);
    const list = listNumber();
    await bridge.resolve(conversionOf("/t/b.png"), SUMMARY);
    page.click(rowId(1));
    const drawing = requests.at(-1);
    t.eq([drawing?.name, drawing?.args.list, drawing?.args.item], ["picture:drawing", list, 1],
        "the picture asked for");
    t.near(drawing.args.width / drawing.args.height, 640 / 384, 0.01, "at the drawing's proportions");
    answer(drawing);
    if (shown === "svg") {
        t.ok(await until(() => requests.at(-1).name === "drawing:text"), "the text is asked for");
        t.eq(requests.at(-1).args, { list, item: 1 }, "of the chosen drawing");
        requests.at(-1).resolve(fixtures.traced);
    }
    const preview = page.element("list-preview");
    const ready = () => preview.querySelector(shown === "img" ? "img[src^='data:image/png']" : "svg path") !== null;
    t.ok(await until(ready), "the drawing shows as " + shown);
    if (shown === "img") {
        const box = page.box(preview.querySelector("img"));
        t.eq([Math.round(box.width * devicePixelRatio), Math.round(box.height * devicePixelRatio)],
            [drawing.args.width, drawing.args.height], "at exactly the size rendered");
    }
});

test("a picture that comes after another item was chosen is not shown", async (t) => {
    withPictures();
    await page.drop(["/t/a.png", "/t/b.png"]);
    await bridge.resolve(conversionOf("/t/a.png"), SUMMARY);
    const late = requests.at(-1);
    press("ArrowDown");
    late.resolve({ url: pictureUrl() });
    await until(() => false);
    t.eq([page.element("list-preview").children.length, viewer().title], [0, "Waiting"], "the chosen item shows");
});

// label, whether the shell keeps the drawings, how the copy is asked for, the call it makes
test.each("Copy SVG and Ctrl+C copy the chosen drawing, and only a traced one", [
    ["by the button, as text", false, () => page.click("list-copy-btn"), "copy_to_clipboard",
        () => ({ svg: fixtures.traced })],
    ["by Ctrl+C, as text", false, () => page.keyDown({ key: "c", ctrlKey: true }), "copy_to_clipboard",
        () => ({ svg: fixtures.traced })],
    ["by the button, from the shell", true, () => page.click("list-copy-btn"), "drawing:copy",
        () => ({ list: listNumber(), item: 1 })],
    ["by Ctrl+C, from the shell", true, () => page.keyDown({ key: "c", ctrlKey: true }), "drawing:copy",
        () => ({ list: listNumber(), item: 1 })],
], async (t, label, pictures, copy, name, args) => {
    if (pictures) {
        withPictures();
    }
    const copies = () =>
        [...bridge.callsNamed("copy_to_clipboard"), ...requests.filter((request) => request.name === "drawing:copy")];
    await page.drop(["/t/a.png", "/t/b.png"]);
    await bridge.resolve(conversionOf("/t/b.png"), pictures ? SUMMARY : fixtures.traced);
    t.eq(viewer().copy, false, "Copy SVG is disabled while the chosen image waits");
    copy();
    t.eq(copies(), [], "nothing is copied of an image not traced");
    press("ArrowDown");
    t.eq(viewer().copy, true, "Copy SVG is enabled for a traced drawing");
    const listened = listen();
    copy();
    const made = copies();
    t.eq(made.map((call) => [call.name, call.args]), [[name, args()]], "the copy of the chosen drawing");
    t.eq(page.element("list-copy-btn").textContent, "Copy SVG", "not confirmed before it is done");
    made[0].resolve(null);
    await flush();
    t.eq([page.element("list-copy-btn").textContent, listened()], ["Copied", ["Copied"]], "confirmed once done");
    // "Copied" is of the drawing copied: another choice gives the button its label back, and the
    // next copy's confirmation keeps its full time.
    press("ArrowUp");
    t.eq(page.element("list-copy-btn").textContent, "Copy SVG", "after another choice");
    await clock.advance(1000);
    await bridge.resolve(conversionOf("/t/a.png"), pictures ? SUMMARY : fixtures.traced);
    copy();
    copies().at(-1).resolve(null);
    await flush();
    await clock.advance(1000);
    t.eq(page.element("list-copy-btn").textContent, "Copied", "1 s into the next copy's confirmation");
    await clock.advance(500);
    t.eq(page.element("list-copy-btn").textContent, "Copy SVG", "after its 1.5 s");
});

test("New clears the list and hands the focus to the drop zone; late answers of the list left change nothing",
    async (t) => {
        const listened = listen();
        await page.drop(["/old/a.png", "/old/b.png", "/old/c.png", "/old/d.png"]);
        const left = listNumber();
        await bridge.resolve(conversionOf("/old/a.png"), fixtures.traced);
        page.element("image-list").focus();
        t.ok(page.click("list-new-btn"), "New can be clicked");
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const data = page.element("list-state").dataset;
        t.eq([page.activeStates(), document.activeElement.id], [["empty-state"], "dropzone"], "the page as at start");
        t.eq([rows().length, data.running, data.chosen, page.element("list-preview").innerHTML],
            [0, "false", undefined, ""], "nothing of the list is left");

        await bridge.resolve(conversionOf("/old/b.png"), fixtures.traced);
        t.eq(page.activeStates(), ["empty-state"], "a late drawing shows nowhere");
        await page.drop(["/new/x.png", "/new/y.png"]);
        // Long enough for any count to be heard.
        await clock.advance(5000);
        await bridge.resolve(conversionOf("/old/c.png"), fixtures.traced);
        await bridge.reject(conversionOf("/old/d.png"), "potrace failed: out of memory");
        bridge.emit("conversion-progress", { share: 0.5, step: "tracing", list: left, item: 0 });
        t.eq(names(), ["x.png, Waiting", "y.png, Waiting"], "the new list, untouched by the old one's answers");
        t.eq([page.element("list-count").textContent, data.running], ["0 of 2 traced", "true"], "its count");
        t.eq(consoleErrors, [], "late failures are not reported");
        t.eq(listened(), ["0 of 4 traced", "0 of 2 traced"], "what is heard");
    });

test("drops on a running list join it and are traced after what it traces; once done, one file goes the single way and several make a new list",
    async (t) => {
        withPictures();
        await page.drop(["/t/a.png", "/t/b.png"]);
        for (const paths of [["/t/c.png"], ["/t/d.png", "/t/notes.txt"]]) {
            bridge.emit("file-drag-hover", paths);
            await page.drop(paths);
        }
        t.ok(!document.body.classList.contains("drag-over"), "a drop clears the look");
        t.eq([conversions().length, names()], [2, ["a.png, Waiting", "b.png, Waiting", "c.png, Waiting",
            "d.png, Waiting", "notes.txt, " + NOT_AN_IMAGE]], "the files join the list, not yet handed over");
        t.eq(page.element("list-count").textContent, "0 of 4 traced", "the count of every image");

        await bridge.resolve(conversionOf("/t/a.png"), SUMMARY);
        t.eq(conversions().length, 2, "not before the list's images are all done");
        await bridge.reject(conversionOf("/t/b.png"), "potrace failed");
        const list = listNumber();
        t.eq(conversions().slice(2).map((call) => call.args), [
            { path: "/t/c.png", reply: "summary", list, item: 2, images: 2 },
            { path: "/t/d.png", reply: "summary", list, item: 3, images: 2 },
        ], "then together, sharing the memory between them");
        await bridge.reject(conversionOf("/t/c.png"), "Tracing cancelled");
        await bridge.reject(conversionOf("/t/d.png"), "Tracing cancelled");
        t.eq([page.element("list-count").textContent, page.element("list-state").dataset.running],
            ["1 traced, 1 failed, 2 cancelled, 1 not an image", "false"], "done");

        await page.drop(["/t/notes.txt"]);
        t.eq([page.activeStates(), rows().length], [["list-state"], 5], "a file that is not an image leaves it");

        await page.drop(["/t/f.png"]);
        t.eq([page.activeStates(), conversions().at(-1).args], [["processing-state"], { path: "/t/f.png", reply: "summary" }],
            "one image alone is traced as before");
        t.eq([rows().length, page.element("list-state").dataset.running], [0, "false"], "the list went");
        await bridge.resolve(conversionOf("/t/f.png"), SUMMARY);
        requests.at(-1).resolve({ url: pictureUrl() });
        t.ok(await until(() => page.activeStates()[0] === "result-state"), "its result");

        await page.drop(["/t/g.png", "/t/h.png"]);
        t.eq([page.activeStates(), names()], [["list-state"], ["g.png, Waiting", "h.png, Waiting"]], "a new list");
    });

test("the image traced alone when a drop made a list of it is the list's first, with its progress, drawing and cancel",
    async (t) => {
        withPictures();
        await page.drop(["/t/a.png"]);
        bridge.emit("conversion-progress", { share: 0.3, step: "tracing" });
        await page.drop(["/t/b.png"]);
        const list = listNumber();
        const bar = (index) => rows()[index].querySelector(".item-progress")?.firstElementChild.style.transform;
        t.eq([chosen().told, page.element("list-state").dataset.running, bar(0)], ["0", "true", "scaleX(0.3)"],
            "chosen, running, with the share it had");
        bridge.emit("conversion-progress", { share: 0.6, step: "tracing" });
        bridge.emit("conversion-raster", { width: 10, height: 10 });
        t.eq([bar(0), requests.at(-1)?.name, requests.at(-1)?.args.list], ["scaleX(0.6)", "picture:raster", undefined],
            "its news goes to the list; its raster, the one it traces alone, shows as the chosen image's");
        requests.at(-1).resolve({ url: pictureUrl() });
        t.ok(await until(() => page.hasClass("list-preview-container", "has-preview")), "dimmed where its drawing will be");

        await bridge.resolve(conversionOf("/t/a.png"), SUMMARY);
        t.eq([requests.at(-1).name, requests.at(-1).args.list, requests.at(-1).args.item], ["picture:drawing", list, 0],
            "its drawing is the list's first");
        t.eq(conversions().at(-1).args, { path: "/t/b.png", reply: "summary", list, item: 1, images: 1 },
            "the next is handed over");
        await bridge.reject(conversionOf("/t/b.png"), "Tracing cancelled");
        t.eq([names()[1], page.element("list-state").dataset.running], ["b.png, Cancelled", "false"], "cancelled");
    });

test("Cancel Tracing stops the image a list began with and every image waiting behind it", async (t) => {
    await page.drop(["/t/a.png"]);
    await page.drop(["/t/b.png", "/t/c.png"]);
    await bridge.reject(conversionOf("/t/a.png"), "Tracing cancelled");
    t.eq([conversions().length, names(), page.element("list-count").textContent],
        [1, ["a.png, Cancelled", "b.png, Cancelled", "c.png, Cancelled"], "0 traced, 3 cancelled"],
        "nothing more is handed over");
});

// label, where the focus is before the drop (null: nowhere)
test.each("the list is a named listbox of options, the only state in reach, and takes the focus", [
    ["from the drop zone", "dropzone"],
    ["from nowhere", null],
], async (t, label, before) => {
    if (before !== null) {
        page.element(before).focus();
    }
    await page.drop(["/t/a.png", "/t/notes.txt"]);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const list = page.element("image-list");
    t.eq([list.getAttribute("role"), list.getAttribute("aria-label"), list.tabIndex], ["listbox", "Images", 0],
        "the list");
    t.eq(rows().map((row) => row.getAttribute("role")), ["option", "option"], "its items");
    t.eq([...document.querySelectorAll(".state")].filter((state) => !state.inert).map((state) => state.id),
        ["list-state"], "states in reach");
    t.eq(document.activeElement?.id, "image-list", "focus");
});
