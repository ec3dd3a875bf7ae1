// @vitest-environment node
import { describe, expect, it } from "vitest";
import { HitRegionTracker } from "./hit_region";

const box = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe("HitRegionTracker", () => {
  it("pads by 4 on every side with the unrounded values", () => {
    expect(new HitRegionTracker().measured(box(256.25, 10, 127.5, 32))).toEqual({ x: 252.25, y: 6, w: 135.5, h: 40 });
  });

  it("sends only when the rounded rectangle changes", () => {
    const t = new HitRegionTracker();
    const sent = [box(256, 10, 128, 32), box(256.2, 10.3, 128.4, 31.8), box(241, 10, 158, 34), box(241, 10, 158, 34)].map(
      (b) => t.measured(b) !== null,
    );
    expect(sent).toEqual([true, false, true, false]);
  });

  it("sends zeros on each hide and the full rectangle again when shown", () => {
    const t = new HitRegionTracker();
    const island = box(256, 10, 128, 32);
    expect(t.measured(island)).not.toBeNull();
    expect(t.hidden()).toEqual({ x: 0, y: 0, w: 0, h: 0 });
    expect(t.measured(island)).toEqual({ x: 252, y: 6, w: 136, h: 40 });
    expect(t.hidden()).toEqual({ x: 0, y: 0, w: 0, h: 0 });
    expect(t.hidden()).toEqual({ x: 0, y: 0, w: 0, h: 0 });
  });
});
