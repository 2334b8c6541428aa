// Runs one colour tracer of npm on an image's raw RGBA pixels and writes its SVG:
//   node colour_peers.mjs vtracer-photo|vtracer-poster|imagetracerjs|potrace-wasm RAW WIDTH HEIGHT OUT
// The peers are installed by bench/run under build/bench-colour-peers (NODE_PATH points there).
// The pixels are decoded beforehand (by Pillow): none of these decodes a JPEG by itself alike.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [peer, raw, widthText, heightText, out] = process.argv.slice(2);
const width = Number(widthText);
const height = Number(heightText);
const modules = process.env.NODE_PATH;
const require = createRequire(path.join(modules, "index.js"));
const pixels = fs.readFileSync(raw);

async function trace() {
    if (peer.startsWith("vtracer")) {
        const vectorizer = require("@neplex/vectorizer");
        const preset = peer === "vtracer-photo" ? vectorizer.Preset.Photo : vectorizer.Preset.Poster;
        return vectorizer.vectorizeRawSync(pixels, { width, height }, preset);
    }
    if (peer === "imagetracerjs") {
        const tracer = require("imagetracerjs");
        const data = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);
        return tracer.imagedataToSVG({ width, height, data }, { numberofcolors: 16 });
    }
    if (peer === "potrace-wasm") {
        // Its Emscripten loader reaches for require() and __dirname in Node, which an ES module
        // does not have.
        const directory = path.join(modules, "esm-potrace-wasm", "dist");
        globalThis.require = require;
        globalThis.__dirname = directory;
        const wasm = await import(path.join(directory, "index.js"));
        await wasm.init();
        const data = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);
        return wasm.potrace({ width, height, data }, { extractcolors: true, posterizelevel: 5 });
    }
    throw new Error(`unknown peer ${peer}`);
}

fs.writeFileSync(out, await trace());
