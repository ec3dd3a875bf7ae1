import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { accentFromPixels, DEFAULT_ACCENT, forgetAccents, rgbToHsl, useArtAccent, withAlpha } from "./accent";

/** 32 x 32 RGBA pixels, filled by a function of the pixel index. */
function art(pixel: (i: number) => [number, number, number]): Uint8ClampedArray {
  const data = new Uint8ClampedArray(32 * 32 * 4);
  for (let i = 0; i < 1024; i++) {
    const [r, g, b] = pixel(i);
    data.set([r, g, b, 255], i * 4);
  }
  return data;
}

describe("rgbToHsl", () => {
  it.each([
    [[1, 0, 0], [0, 1, 0.5]],
    [[0, 1, 0], [1 / 3, 1, 0.5]],
    [[0, 0, 1], [2 / 3, 1, 0.5]],
    [[1, 1, 1], [0, 0, 1]],
    [[0.5, 0.5, 0.5], [0, 0, 0.5]],
    [[1, 0, 1], [5 / 6, 1, 0.5]],
    [[0.75, 0.25, 0.25], [0, 0.5, 0.5]],
  ])("%j → %j", (rgb, hsl) => {
    const got = rgbToHsl(rgb[0], rgb[1], rgb[2]);
    got.forEach((v, i) => expect(v).toBeCloseTo(hsl[i], 10));
  });
});

describe("accentFromPixels", () => {
  it.each([
    ["pure red", art(() => [255, 0, 0]), "hsl(0, 100%, 66%)"],
    ["pure blue", art(() => [0, 0, 255]), "hsl(240, 100%, 66%)"],
    // Saturation is raised by 15% (then capped): a half-saturated red gives 57%.
    ["muted red", art(() => [191, 64, 64]), "hsl(0, 57%, 66%)"],
    // The grey half weighs nothing; the colour comes from the green half alone.
    ["green on grey", art((i) => (i % 2 ? [0, 255, 0] : [128, 128, 128])), "hsl(120, 100%, 66%)"],
    // Equal weights of red and yellow mean an orange.
    ["red and yellow", art((i) => (i % 2 ? [255, 0, 0] : [255, 255, 0])), "hsl(30, 100%, 66%)"],
    ["grey art", art((i) => [i % 256, i % 256, i % 256]), DEFAULT_ACCENT],
    ["black art", art(() => [0, 0, 0]), DEFAULT_ACCENT],
    // A dark red pixel weighs 0.55: one is below the total of 1 that colour needs, two are not.
    ["one dark red pixel", art((i) => (i === 0 ? [128, 0, 0] : [20, 20, 20])), DEFAULT_ACCENT],
    ["two dark red pixels", art((i) => (i < 2 ? [128, 0, 0] : [20, 20, 20])), "hsl(0, 100%, 66%)"],
    ["no pixels", new Uint8ClampedArray(0), DEFAULT_ACCENT],
  ])("%s", (_name, pixels, accent) => {
    expect(accentFromPixels(pixels)).toBe(accent);
  });
});

describe("withAlpha", () => {
  it.each([
    ["hsl(12, 80%, 66%)", 0.18, "hsla(12, 80%, 66%, 0.18)"],
    ["rgb(245,245,247)", 0.18, "rgba(245,245,247,0.18)"],
    ["#ff0000", 0.5, "#ff0000"],
    ["hsl", 0.5, "hsl"],
  ])("%s at %s", (color, alpha, out) => {
    expect(withAlpha(color, alpha)).toBe(out);
  });
});

describe("useArtAccent", () => {
  afterEach(() => forgetAccents());

  function Probe({ url, load }: { url: string | null; load(url: string): Promise<string> }) {
    return <span>{useArtAccent(url, load)}</span>;
  }

  it("keeps the previous accent until new art loads, drops stale results and keeps it on failure", async () => {
    const waiting = new Map<string, { resolve(v: string): void; reject(e: unknown): void }>();
    const load = (url: string) => new Promise<string>((resolve, reject) => waiting.set(url, { resolve, reject }));
    const { container, rerender } = render(<Probe url={null} load={load} />);
    const shown = () => container.textContent;
    expect(shown()).toBe(DEFAULT_ACCENT);

    rerender(<Probe url="data:image/png;base64,A" load={load} />);
    expect(shown()).toBe(DEFAULT_ACCENT);
    await act(async () => waiting.get("data:image/png;base64,A")!.resolve("hsl(1, 1%, 66%)"));
    expect(shown()).toBe("hsl(1, 1%, 66%)");

    // B starts loading, C replaces it before B arrives: B's result is dropped.
    rerender(<Probe url="data:image/png;base64,B" load={load} />);
    rerender(<Probe url="data:image/png;base64,C" load={load} />);
    await act(async () => waiting.get("data:image/png;base64,B")!.resolve("hsl(2, 2%, 66%)"));
    expect(shown()).toBe("hsl(1, 1%, 66%)");
    await act(async () => waiting.get("data:image/png;base64,C")!.reject(new Error("broken")));
    expect(shown()).toBe("hsl(1, 1%, 66%)");

    // Art seen before is not loaded again.
    rerender(<Probe url="data:image/png;base64,A" load={load} />);
    expect(shown()).toBe("hsl(1, 1%, 66%)");
    waiting.clear();
    rerender(<Probe url="data:image/png;base64,B" load={load} />);
    expect(shown()).toBe("hsl(2, 2%, 66%)");
    expect(waiting.size).toBe(0);

    rerender(<Probe url={null} load={load} />);
    expect(shown()).toBe(DEFAULT_ACCENT);
  });
});
