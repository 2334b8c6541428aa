// Runs before the page's own script: a stand-in for the shell's bridge that records calls and
// lets a case settle them, a clock that only moves when a case advances it, a record of console
// errors and uncaught errors, and a small test API. The host gives the index of the case to
// run in window.pageTestCase and loads a fresh page for every case.
"use strict";

(() => {
    const postToHost = (message) => window.webkit.messageHandlers.pageTest.postMessage(message);

    // Lets every pending promise reaction run: a message round trip is a task of its own.
    function flush() {
        return new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(null);
        });
    }

    const clock = {
        now: 0,
        nextId: 1,
        timers: new Map(),
        schedule(callback, delay, args) {
            const id = this.nextId++;
            this.timers.set(id, { at: this.now + Math.max(0, Number(delay) || 0), callback, args });
            return id;
        },
        nextDue(limit) {
            let due = null;
            for (const [id, timer] of this.timers) {
                if (timer.at <= limit && (due === null || timer.at < due.timer.at)) {
                    due = { id, timer };
                }
            }
            return due;
        },
        // Runs every timer due up to now + ms in time order (ties in the order they were set),
        // letting promise reactions settle after each one.
        async advance(ms) {
            const target = this.now + ms;
            for (let due = this.nextDue(target); due !== null; due = this.nextDue(target)) {
                this.timers.delete(due.id);
                this.now = due.timer.at;
                due.timer.callback(...due.timer.args);
                await flush();
            }
            this.now = target;
            await flush();
        },
    };
    window.setTimeout = (callback, delay, ...args) => clock.schedule(callback, delay, args);
    window.clearTimeout = (id) => clock.timers.delete(id);

    const RealDate = Date;
    const epoch = RealDate.UTC(2024, 0, 1);
    window.Date = class extends RealDate {
        constructor(...args) {
            super(...(args.length === 0 ? [epoch + clock.now] : args));
        }
        static now() {
            return epoch + clock.now;
        }
    };

    const bridge = {
        calls: [],
        subscriptions: [],
        handlers: new Map(),
        // Emits one shell event to every handler subscribed to it.
        emit(event, payload) {
            for (const handler of this.handlers.get(event) ?? []) {
                handler({ payload });
            }
        },
        callsNamed(name) {
            return this.calls.filter((call) => call.name === name);
        },
        async resolve(call, value) {
            call.resolve(value);
            await flush();
        },
        async reject(call, message) {
            call.reject(message);
            await flush();
        },
    };
    window.shell = {
        call(name, args) {
            return new Promise((resolve, reject) => {
                bridge.calls.push({ name, args, resolve, reject });
            });
        },
        on(event, handler) {
            bridge.subscriptions.push(event);
            if (!bridge.handlers.has(event)) {
                bridge.handlers.set(event, []);
            }
            bridge.handlers.get(event).push(handler);
        },
    };

    const consoleErrors = [];
    const realConsoleError = console.error.bind(console);
    console.error = (...args) => {
        consoleErrors.push(args);
        realConsoleError(...args);
    };
    const uncaughtErrors = [];
    window.addEventListener("error", (event) => uncaughtErrors.push(String(event.message)));

    const page = {
        element: (id) => document.getElementById(id),
        activeStates() {
            return [...document.querySelectorAll(".state.active")].map((state) => state.id);
        },
        hasClass: (id, name) => document.getElementById(id).classList.contains(name),
        // Clicks the element as a pointer would: only if hit testing at its centre finds it.
        click(id) {
            const box = document.getElementById(id).getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            if (hit === null || !document.getElementById(id).contains(hit)) {
                return false;
            }
            hit.click();
            return true;
        },
        // Returns whether the page let the key press take its default course.
        keyDown(init) {
            const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
            return document.body.dispatchEvent(event);
        },
        async drop(paths) {
            bridge.emit("file-drop", paths);
            await flush();
        },
        // Drops one file, resolves its conversion with the given text and lets the page show it.
        async showResult(svg, path = "/home/user/image.png") {
            await this.drop([path]);
            const call = bridge.calls.at(-1);
            if (call?.name !== "vectorize") {
                throw new Error("the drop of " + path + " did not start a conversion");
            }
            await bridge.resolve(call, svg);
        },
        // Ends every transition and pulse, and holds the endless dots at a given time, so a
        // screenshot is the same on every run.
        async settle(ellipsisAt = 0) {
            for (const animation of document.getAnimations()) {
                if (animation.effect.getComputedTiming().iterations === Infinity) {
                    animation.pause();
                    animation.currentTime = ellipsisAt;
                } else {
                    animation.finish();
                }
            }
            await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        },
        box(idOrElement) {
            const element =
                typeof idOrElement === "string" ? document.getElementById(idOrElement) : idOrElement;
            const box = element.getBoundingClientRect();
            return { left: box.left, top: box.top, width: box.width, height: box.height };
        },
        style: (idOrElement, pseudo) =>
            getComputedStyle(
                typeof idOrElement === "string" ? document.getElementById(idOrElement) : idOrElement,
                pseudo ?? null,
            ),
    };

    const host = {
        // Saves a screenshot of the window under the given name; returns [r, g, b, a] per point.
        snapshot: (name, points = []) => postToHost({ kind: "snapshot", name, points }),
        async resize(width, height) {
            if (window.innerWidth === width && window.innerHeight === height) {
                return;
            }
            const resized = new Promise((resolve) => {
                const check = () => {
                    if (window.innerWidth === width && window.innerHeight === height) {
                        window.removeEventListener("resize", check);
                        resolve();
                    }
                };
                window.addEventListener("resize", check);
            });
            await postToHost({ kind: "resize", width, height });
            await resized;
        },
        resources: () => postToHost({ kind: "resources" }),
    };

    const cases = [];
    function test(name, body) {
        cases.push({ name, body });
    }
    // One case per row, each on a fresh page; a row's label is its first element.
    test.each = (name, rows, body) => {
        for (const row of rows) {
            test(name + " [" + String(row[0]) + "]", (t) => body(t, ...row));
        }
    };

    function describe(value) {
        return typeof value === "string" ? JSON.stringify(value) : JSON.stringify(value) ?? String(value);
    }

    function checker(failures) {
        return {
            eq(actual, expected, what) {
                if (describe(actual) !== describe(expected)) {
                    failures.push(what + ": expected " + describe(expected) + ", got " + describe(actual));
                }
            },
            ok(condition, what) {
                if (!condition) {
                    failures.push(what);
                }
            },
            near(actual, expected, tolerance, what) {
                if (!(Math.abs(actual - expected) <= tolerance)) {
                    failures.push(what + ": expected " + expected + " ± " + tolerance + ", got " + actual);
                }
            },
            // Compares an [r, g, b, a] sample with an [r, g, b] colour, channel by channel.
            colour(sample, expected, tolerance, what) {
                const close =
                    Array.isArray(sample) && expected.every((value, i) => Math.abs(sample[i] - value) <= tolerance);
                if (!close) {
                    failures.push(what + ": expected rgb " + describe(expected) + ", got " + describe(sample));
                }
            },
        };
    }

    async function runCase() {
        const index = window.pageTestCase;
        const current = cases[index];
        const failures = [];
        if (current === undefined) {
            failures.push("no case number " + index);
        } else {
            try {
                // The window outlives the page: undo a resize made by an earlier case.
                await host.resize(800, 600);
                await current.body(checker(failures));
            } catch (error) {
                failures.push("threw: " + (error?.stack ? error + "\n" + error.stack : describe(error)));
            }
        }
        for (const message of uncaughtErrors) {
            failures.push("uncaught error: " + message);
        }
        await postToHost({
            kind: "result",
            name: current?.name ?? "case " + index,
            count: cases.length,
            failures,
        });
    }

    // A shell that renders pictures and keeps the drawings, as the application's does: its
    // requests wait in `requests` for the case to answer them.
    const requests = [];
    function withPictures() {
        window.shell.request = (name, args) =>
            new Promise((resolve, reject) => requests.push({ name, args, resolve, reject }));
    }

    // A picture as the shell serves one: 4 by 2 pixels, half of them dark.
    function pictureUrl() {
        const canvas = document.createElement("canvas");
        canvas.width = 4;
        canvas.height = 2;
        canvas.getContext("2d").fillRect(0, 0, 2, 2);
        return canvas.toDataURL();
    }

    // Waits, frame by frame, for what a decoded picture brings about.
    async function until(condition) {
        for (let frame = 0; frame < 300 && !condition(); ++frame) {
            await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        return condition();
    }

    Object.assign(window, { test, clock, bridge, page, host, flush, consoleErrors, requests,
        withPictures, pictureUrl, until });
    // The page has run its script and has nothing left to load by now.
    window.addEventListener("load", () => runCase());
})();
