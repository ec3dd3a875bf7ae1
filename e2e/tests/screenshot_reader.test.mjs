// The screenshot reader the window tests rest on: a pixel read must come from where it is asked,
// whatever sample depth ImageMagick chose for the picture.

import { test } from "node:test";
import assert from "node:assert/strict";

import { readPpm } from "../x11.mjs";

// A 3 x 2 picture with a different colour in every pixel, row by row.
const PIXELS = [
  [[255, 0, 0], [0, 255, 0], [0, 0, 255]],
  [[255, 255, 255], [0, 0, 0], [18, 52, 86]],
];

function ppm(header, maxval) {
  const samples = PIXELS.flat(2).map((v) => Math.round((v * maxval) / 255));
  const body =
    maxval < 256
      ? Buffer.from(samples)
      : Buffer.concat(samples.map((v) => Buffer.from([v >> 8, v & 0xff])));
  return Buffer.concat([Buffer.from(header, "latin1"), body]);
}

test("every pixel reads back from its own place, at 8 and 16 bits a sample", () => {
  for (const [what, buffer] of [
    ["8-bit", ppm("P6\n3 2\n255\n", 255)],
    ["16-bit, as import writes by default", ppm("P6\n3 2\n65535\n", 65535)],
    ["a comment and spaces in the header", ppm("P6 # by hand\n3  2\n# depth\n255 ", 255)],
  ]) {
    const image = readPpm(buffer);
    assert.deepEqual([image.width, image.height], [3, 2], what);
    for (let y = 0; y < 2; y++) {
      for (let x = 0; x < 3; x++) assert.deepEqual(image.at(x, y), PIXELS[y][x], `${what}: pixel ${x},${y}`);
    }
  }
});

test("a picture that is not a whole binary PPM is refused, and so is a read outside it", () => {
  for (const [what, buffer] of [
    ["plain-text PPM", Buffer.from("P3\n1 1\n255\n0 0 0\n")],
    ["header cut short", Buffer.from("P6\n3 2")],
    ["pixels cut short", ppm("P6\n3 2\n65535\n", 65535).subarray(0, 20)],
    ["no size", Buffer.from("P6\n0 2\n255\n")],
  ]) {
    assert.throws(() => readPpm(buffer), Error, what);
  }
  const image = readPpm(ppm("P6\n3 2\n255\n", 255));
  assert.throws(() => image.at(3, 0));
  assert.throws(() => image.at(0, 2));
});
