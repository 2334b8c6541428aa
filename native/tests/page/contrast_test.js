// Where the desktop asks for more contrast (the host runs with GTK's HighContrast theme), every
// text the page shows reaches 4.5:1 against what lies behind it, in every state.
"use strict";

const LEAST = 4.5;

function rgba(text) {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return [r, g, b, a];
}

// `top` over an opaque `bottom`.
function over(top, bottom) {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
}

function luminance(colour) {
    const linear = colour.slice(0, 3).map((value) => {
        const c = value / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

function ratio(one, other) {
    const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
}

// The element's text colour and the ground behind it, every background and opacity on the way
// from the window down composited.
function colours(element) {
    const chain = [];
    for (let at = element; at !== null; at = at.parentElement) {
        chain.unshift(at);
    }
    let ground = [255, 255, 255, 1];
    let opacity = 1;
    for (const at of chain) {
        const style = getComputedStyle(at);
        opacity *= Number(style.opacity);
        const background = rgba(style.backgroundColor);
        ground = over([...background.slice(0, 3), background[3] * opacity], ground);
    }
    const text = rgba(getComputedStyle(element).color);
    return { text: over([...text.slice(0, 3), text[3] * opacity], ground), ground };
}

// Every text shown: in the shown state or over it, not hidden, not only for assistive technology,
// and not a disabled control, which needs no contrast.
function shownTexts() {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const element = node.parentElement;
        if (node.textContent.trim() === "" || element.closest(".visually-hidden, template, button:disabled")) {
            continue;
        }
        const state = element.closest(".state");
        const style = getComputedStyle(element);
        if ((state !== null && !state.classList.contains("active")) || style.visibility !== "visible" ||
            element.getClientRects().length === 0) {
            continue;
        }
        texts.push(element);
    }
    return texts;
}

async function checkEvery(t, where) {
    await page.settle();
    const texts = shownTexts();
    t.ok(texts.length > 0, where + ": texts are found");
    for (const element of texts) {
        const { text, ground } = colours(element);
        const found = ratio(text, ground);
        t.ok(found >= LEAST, where + ": \"" + element.textContent.trim().slice(0, 40) + "\" at " +
            found.toFixed(2) + ":1");
    }
}

test("the page sees the request for more contrast", async (t) => {
    t.ok(matchMedia("(prefers-contrast: more)").matches, "prefers-contrast: more");
});

test("every text of one image's way reaches 4.5:1", async (t) => {
    await checkEvery(t, "empty");
    bridge.emit("file-drag-hover", ["/tmp/a.png"]);
    await checkEvery(t, "drag-over");
    await page.drop(["/tmp/a.png"]);
    await checkEvery(t, "tracing");
    await bridge.resolve(bridge.calls.at(-1), fixtures.traced);
    await checkEvery(t, "result");
    page.click("copy-btn");
    await bridge.resolve(bridge.callsNamed("copy_to_clipboard").at(-1), null);
    await checkEvery(t, "copied");
});

test("every text of a list reaches 4.5:1, whatever became of each image", async (t) => {
    await page.drop(["/t/mark.png", "/t/photo.jpg", "/t/damaged.png", "/t/notes.txt", "/t/later.webp",
        "/t/stopped.png"]);
    const list = Number(page.element("list-state").dataset.list);
    const [mark, , damaged, , stopped] = bridge.callsNamed("vectorize");
    await bridge.resolve(mark, fixtures.traced);
    bridge.emit("conversion-progress", { share: 0.6, step: "tracing", list, item: 1 });
    await bridge.reject(damaged, { title: "could not be traced", cause: "The PNG file is truncated" });
    await bridge.reject(stopped, "Tracing cancelled");
    await checkEvery(t, "list, a drawing chosen");
    const rows = [...page.element("image-list").children];
    for (const index of [1, 2, 3, 4, 5]) {
        rows[index].click();
        await checkEvery(t, "list, " + rows[index].querySelector(".item-name").textContent + " chosen");
    }
});
