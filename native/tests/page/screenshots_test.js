// Screenshots of the page in each state, saved as test artefacts and checked at key points.
"use strict";

const background = [10, 10, 10];
const accent = [0, 212, 255];

// Points of a grid over a box, inset by a margin.
function grid(box, step = 2, margin = 0) {
    const points = [];
    for (let y = Math.ceil(box.top + margin); y < box.top + box.height - margin; y += step) {
        for (let x = Math.ceil(box.left + margin); x < box.left + box.width - margin; x += step) {
            points.push([x, y]);
        }
    }
    return points;
}

function brightest(samples) {
    const sum = (sample) => sample[0] + sample[1] + sample[2];
    return samples.reduce((best, sample) => (sum(sample) > sum(best) ? sample : best));
}

// Takes one screenshot and returns the samples of each named group of points.
async function shoot(name, groups) {
    const names = Object.keys(groups);
    const samples = await host.snapshot(name, names.flatMap((group) => groups[group]));
    const result = {};
    let next = 0;
    for (const group of names) {
        result[group] = samples.slice(next, next + groups[group].length);
        next += groups[group].length;
    }
    return result;
}

function topEdge(id) {
    const box = page.box(id);
    return grid({ left: box.left + 16, top: box.top, width: box.width - 32, height: 1 }, 1);
}

test("empty: a grey dashed drop zone on the near-black page", async (t) => {
    await page.settle();
    const shot = await shoot("01-empty", {
        corner: [[4, 4], [795, 595]],
        outline: topEdge("dropzone"),
        heading: grid(page.box(document.querySelector("#dropzone h1")), 1),
    });
    shot.corner.forEach((sample) => t.colour(sample, background, 1, "page background"));
    t.colour(brightest(shot.outline), [51, 51, 51], 3, "dashes of the outline");
    t.ok(shot.outline.some((sample) => sample[0] <= 12), "gaps between the dashes");
    t.colour(brightest(shot.heading), [102, 102, 102], 6, "heading");
});

test("drag-over: a cyan outline and heading over a faint cyan tint", async (t) => {
    bridge.emit("file-drag-hover", ["/tmp/a.png"]);
    await page.settle();
    const shot = await shoot("02-drag-over", {
        corner: [[4, 4]],
        outline: topEdge("dropzone"),
        heading: grid(page.box(document.querySelector("#dropzone h1")), 1),
    });
    t.colour(shot.corner[0], [10, 16, 17], 1, "tinted background");
    t.colour(brightest(shot.outline), accent, 3, "outline");
    t.colour(brightest(shot.heading), accent, 6, "heading");
});

test("tracing: the cyan label with three dots over a barely visible zone", async (t) => {
    await page.drop(["/tmp/a.png"]);
    await page.settle(1800);
    const label = page.box("processing-text");
    const dots = { left: label.left + label.width - 16, top: label.top, width: 16, height: label.height };
    const shot = await shoot("03-tracing", {
        corner: [[4, 4]],
        outline: topEdge(document.querySelector(".faded-zone")),
        label: grid(label, 1),
        dots: grid(dots, 1),
    });
    t.colour(shot.corner[0], background, 1, "page background");
    t.colour(brightest(shot.outline), [16, 16, 16], 2, "faded outline");
    t.colour(brightest(shot.label), accent, 6, "label");
    t.colour(brightest(shot.dots), accent, 12, "dots");
});

async function showTraced() {
    await page.showResult(fixtures.traced);
    await page.settle();
    return page.box(page.element("preview").querySelector("svg"));
}

// A point at a fraction of the drawing's width and height.
function inDrawing(box, fx, fy) {
    return [Math.round(box.left + fx * box.width), Math.round(box.top + fy * box.height)];
}

function buttonEdge(id) {
    const box = page.box(id);
    return [Math.round(box.left + 8), Math.round(box.top + box.height / 2)];
}

test("result: the traced drawing, black on a light card, with the bar and the statistics", async (t) => {
    const drawing = await showTraced();
    const shot = await shoot("04-result", {
        card: [inDrawing(drawing, 0.02, 0.02), inDrawing(drawing, 0.98, 0.98), inDrawing(drawing, 0.3, 0.2)],
        // the ring's band, left of its centre, and the stem of the L
        shapes: [inDrawing(drawing, 36 / 160 - 20 / 160, 0.5), inDrawing(drawing, 80 / 160, 45 / 96)],
        beside: [[Math.round(drawing.left - 60), Math.round(drawing.top + drawing.height / 2)]],
        copy: [buttonEdge("copy-btn")],
        stats: grid(page.box("stats"), 1),
    });
    shot.card.forEach((sample) => t.colour(sample, [255, 255, 255], 2, "card"));
    shot.shapes.forEach((sample) => t.colour(sample, [0, 0, 0], 8, "shape"));
    t.colour(shot.beside[0], background, 3, "page beside the card");
    t.colour(shot.copy[0], accent, 3, "Copy SVG");
    t.colour(brightest(shot.stats), [85, 85, 85], 6, "statistics line");
    t.ok(drawing.width >= 400, "the drawing is shown large enough to see: " + JSON.stringify(drawing));
});

test("copied: the copy button turns white and reads Copied", async (t) => {
    await showTraced();
    page.click("copy-btn");
    await bridge.resolve(bridge.calls.at(-1), null);
    await page.settle();
    t.eq(page.element("copy-btn").textContent, "Copied", "label");
    const shot = await shoot("05-copied", { copy: [buttonEdge("copy-btn")] });
    t.colour(shot.copy[0], [255, 255, 255], 2, "copied button");
});

test("list: the images down the left, the chosen one's drawing large beside them", async (t) => {
    await page.drop(["/home/user/mark.png", "/home/user/photo.jpg", "/home/user/damaged.png", "/home/user/notes.txt",
        "/home/user/later.webp"]);
    const list = Number(page.element("list-state").dataset.list);
    const [mark, photo, damaged] = bridge.callsNamed("vectorize");
    await bridge.resolve(mark, fixtures.traced);
    bridge.emit("conversion-progress", { share: 0.6, step: "tracing", list, item: 1 });
    await bridge.reject(damaged, { title: "could not be traced", cause: "The PNG file is truncated" });
    await page.settle();
    const rows = [...page.element("image-list").children];
    const line = (index, selector) => grid(page.box(rows[index].querySelector(selector)), 1);
    const chosenRow = page.box(rows[0]);
    const bar = page.box(rows[1].querySelector(".item-progress"));
    const drawing = page.box(page.element("list-preview").querySelector("svg"));
    const shot = await shoot("06-list", {
        edge: [[Math.round(chosenRow.left), Math.round(chosenRow.top + chosenRow.height / 2)]],
        chosen: [[Math.round(chosenRow.left + chosenRow.width - 4), Math.round(chosenRow.top + 4)]],
        name: line(0, ".item-name"),
        failed: line(2, ".item-state"),
        done: [[Math.round(bar.left + 0.3 * bar.width), Math.round(bar.top + 1)]],
        left: [[Math.round(bar.left + 0.9 * bar.width), Math.round(bar.top + 1)]],
        card: [inDrawing(drawing, 0.02, 0.02), inDrawing(drawing, 0.98, 0.98)],
        // the ring's band, left of its centre
        shape: [inDrawing(drawing, 36 / 160 - 20 / 160, 0.5)],
        copy: [buttonEdge("list-copy-btn")],
        stats: grid(page.box("list-stats"), 1),
    });
    t.colour(shot.edge[0], accent, 3, "the chosen item's edge");
    t.colour(shot.chosen[0], [20, 20, 20], 2, "the chosen item's lighter ground");
    t.colour(brightest(shot.name), [204, 204, 204], 8, "a name");
    t.colour(brightest(shot.failed), [221, 119, 119], 8, "a failure");
    t.colour(shot.done[0], accent, 3, "the traced share of the bar");
    t.colour(shot.left[0], [51, 51, 51], 3, "the share still to trace");
    shot.card.forEach((sample) => t.colour(sample, [255, 255, 255], 2, "card"));
    t.colour(shot.shape[0], [0, 0, 0], 8, "the drawing");
    t.colour(shot.copy[0], accent, 3, "Copy SVG");
    t.colour(brightest(shot.stats), [85, 85, 85], 6, "statistics line");
    t.ok(drawing.left > page.box("list-panel").left + page.box("list-panel").width, "the drawing beside the list");
    t.ok(drawing.width >= 300, "the drawing is shown large enough to see: " + JSON.stringify(drawing));
});

test("list tracing: the chosen image has the single image's label and bar", async (t) => {
    await page.drop(["/home/user/photo.jpg", "/home/user/later.webp"]);
    const list = Number(page.element("list-state").dataset.list);
    bridge.emit("conversion-progress", { share: 0.6, step: "tracing", list, item: 0 });
    await page.settle(1800);
    const bar = page.box("list-progress");
    const shot = await shoot("07-list-tracing", {
        title: grid(page.box("list-status-title"), 1),
        done: [[Math.round(bar.left + 0.3 * bar.width), Math.round(bar.top + 1)]],
        left: [[Math.round(bar.left + 0.9 * bar.width), Math.round(bar.top + 1)]],
    });
    t.colour(brightest(shot.title), accent, 6, "the label");
    t.colour(shot.done[0], accent, 3, "the traced share of the bar");
    t.colour(shot.left[0], [51, 51, 51], 3, "the share still to trace");
});

test("list done: the count tells what became of every file, and a file that is no image is named", async (t) => {
    await page.drop(["/home/user/mark.png", "/home/user/damaged.png", "/home/user/notes.txt"]);
    const [mark, damaged] = bridge.callsNamed("vectorize");
    await bridge.resolve(mark, fixtures.traced);
    await bridge.reject(damaged, { title: "could not be traced", cause: "The PNG file is truncated" });
    page.element("image-list").lastElementChild.click();
    await page.settle();
    t.eq(page.element("list-count").textContent, "1 traced, 1 failed, 1 not an image", "the count");
    t.eq(page.element("list-status-title").textContent, "notes.txt is not an image Lumiplot reads", "the title");
    const shot = await shoot("08-list-done", { title: grid(page.box("list-status-title"), 1) });
    t.colour(brightest(shot.title), [102, 102, 102], 6, "the title");
});
