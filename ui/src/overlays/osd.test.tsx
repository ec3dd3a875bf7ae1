import { act, fireEvent, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { batteryColour, levelFromPointer, osdFromPayload, osdTimeout, volumeText, waveOpacities } from "./osd";
import { useOsdStore } from "./osd_store";
import { BatteryOsd, VolumeOsd } from "./osd_views";

describe("indicator rules", () => {
  it.each([
    [{ kind: "volume", level: 0.52, muted: false }, { kind: "volume", level: 0.52, muted: false }],
    [{ kind: "volume", level: null, muted: true }, { kind: "volume", level: 0, muted: true }],
    [{ kind: "volume", level: 3, muted: false }, { kind: "volume", level: 1, muted: false }],
    [{ kind: "lock", key: "num", on: true }, { kind: "lock", key: "num", on: true }],
    [{ kind: "battery", percent: 20, charging: false }, { kind: "battery", percent: 20, charging: false }],
    [{ kind: "volume", level: 0.5 }, null],
    [{ kind: "lock", key: "fn", on: true }, null],
    [{ kind: "battery", percent: "20", charging: false }, null],
    [{ kind: "toast" }, null],
    ["volume", null],
    [null, null],
  ])("reads %j", (payload, expected) => expect(osdFromPayload(payload)).toEqual(expected));

  it("keeps the indicator for 1.8 s or until the hold time", () => {
    expect(osdTimeout(0, 5000)).toBe(1800);
    expect(osdTimeout(7000, 5000)).toBe(2000);
  });

  it("turns pointer positions into levels within 0..1", () => {
    expect([levelFromPointer(150, 100, 200), levelFromPointer(50, 100, 200), levelFromPointer(400, 100, 200), levelFromPointer(5, 0, 0)]).toEqual([0.25, 0, 1, 0]);
  });

  it("draws the waves, the value and the battery colour by the level", () => {
    expect([waveOpacities(0), waveOpacities(0.3), waveOpacities(0.51)]).toEqual([[0.2, 0.2], [1, 0.2], [1, 1]]);
    expect([volumeText(0.52, false), volumeText(0.52, true), volumeText(0.005, false)]).toEqual(["52", "—", "1"]);
    expect([batteryColour(20, false), batteryColour(21, false), batteryColour(15, true)]).toEqual(["var(--red)", "var(--text)", "var(--green)"]);
  });
});

describe("OsdStore and the volume view", () => {
  let fake: FakeShell;
  let now = 0;
  beforeEach(() => {
    fake = installFakeShell(window);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    now = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__TAVREL_IPC__;
  });
  const later = (ms: number) => {
    now += ms;
    act(() => void vi.advanceTimersByTime(ms));
  };

  it("replaces the indicator on each event and clears it 1.8 s after the last", async () => {
    const { result } = renderHook(() => useOsdStore(() => now));
    await settle();
    act(() => fake.fire("osd", { kind: "lock", key: "caps", on: true }));
    const first = result.current.indicator!.id;
    later(1000);
    act(() => fake.fire("osd", { kind: "lock", key: "caps", on: false }));
    expect(result.current.indicator).toMatchObject({ kind: "lock", on: false });
    expect(result.current.indicator!.id).toBe(first + 1);
    later(1799);
    expect(result.current.indicator).not.toBeNull();
    later(1);
    expect(result.current.indicator).toBeNull();
  });

  it("sends one set_volume per pointer event and stays 1.8 s after the last drag step", async () => {
    function Harness() {
      const { indicator, hold } = useOsdStore(() => now);
      return indicator?.kind === "volume" ? <VolumeOsd level={indicator.level} muted={indicator.muted} hold={hold} /> : null;
    }
    const { container } = render(<Harness />);
    await settle();
    act(() => fake.fire("osd", { kind: "volume", level: 0.5, muted: false }));
    const track = container.querySelector(".osd-bar-track") as HTMLElement;
    vi.spyOn(track, "getBoundingClientRect").mockReturnValue({ left: 100, width: 200 } as DOMRect);
    const bar = container.querySelector("[data-testid=volume-bar]") as HTMLElement;
    bar.setPointerCapture = vi.fn();

    // jsdom has no PointerEvent: mouse events of the pointer names carry the same fields.
    const pointer = (type: string, init: MouseEventInit) => fireEvent(bar, new MouseEvent(type, { bubbles: true, ...init }));
    pointer("pointerdown", { button: 2, buttons: 2, clientX: 150 });
    pointer("pointerdown", { button: 0, buttons: 1, clientX: 150 });
    expect(bar.setPointerCapture).toHaveBeenCalled();
    for (let i = 1; i <= 5; i++) {
      later(1000);
      pointer("pointermove", { buttons: 1, clientX: 150 + i * 20 });
      // The first steps' "osd" restart the timer; the later ones bring none (the level the
      // native side reports did not change), and only the hold keeps the indicator up.
      if (i <= 2) act(() => fake.fire("osd", { kind: "volume", level: 0.25 + i * 0.1, muted: false }));
    }
    pointer("pointermove", { buttons: 0, clientX: 400 }); // released: not a drag
    expect(fake.callsOf("set_volume").map((c) => c.args)).toEqual([0.25, 0.35, 0.45, 0.55, 0.65, 0.75].map((level) => ({ level })));
    expect(container.querySelector(".osd-value")!.textContent).toBe("45");
    later(1799);
    expect(container.querySelector(".osd-volume")).not.toBeNull();
    later(1);
    expect(container.querySelector(".osd-volume")).toBeNull();
  });

  it("shows a dash and an empty bar when muted, and the battery percent in its colour", () => {
    const { container } = render(
      <>
        <VolumeOsd level={0.8} muted={true} hold={() => {}} />
        <BatteryOsd percent={20} charging={false} />
      </>,
    );
    expect(container.querySelector(".osd-value")!.textContent).toBe("—");
    expect((container.querySelector(".osd-bar-fill") as HTMLElement).style.width).toBe("0%");
    const value = container.querySelector(".osd-battery .osd-value") as HTMLElement;
    expect(value.textContent).toBe("%20");
    expect(value.style.color).toBe("var(--red)");
    expect(container.querySelector(".osd-battery .osd-label")!.textContent).toBe("Unplugged");
  });
});
