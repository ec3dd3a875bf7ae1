import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { COPIED_MS, CopyChip, Segmented, SettingsRow, Switch } from "./controls";

afterEach(() => vi.useRealTimers());

describe("controls", () => {
  it("a switch exposes its state and reports the opposite on a click", () => {
    const changes: boolean[] = [];
    const { rerender } = render(<Switch label="Rain alert" value={true} onChange={(v) => changes.push(v)} />);
    const sw = screen.getByRole("switch", { name: "Rain alert" });
    expect(sw.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(sw);
    rerender(<Switch label="Rain alert" value={false} onChange={(v) => changes.push(v)} />);
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(changes).toEqual([false, true]);
  });

  it("a segmented control marks only an offered value and reports the clicked one", () => {
    const picked: number[] = [];
    const options = [25, 45, 50].map((n) => ({ value: n, label: `${n} min` }));
    const { rerender } = render(<Segmented options={options} value={30} onChange={(v) => picked.push(v)} />);
    expect(screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true")).toHaveLength(0);
    fireEvent.click(screen.getByRole("radio", { name: "45 min" }));
    rerender(<Segmented options={options} value={45} onChange={(v) => picked.push(v)} />);
    expect(screen.getByRole("radio", { name: "45 min" }).getAttribute("aria-checked")).toBe("true");
    expect(picked).toEqual([45]);
  });

  it("the copy chip says Copied only after the clipboard took the text, for a moment", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const writeText = vi.fn().mockRejectedValueOnce(new Error("denied")).mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<CopyChip text="https://example.invalid/settings/usage" />);
    const chip = screen.getByRole("button");
    await act(async () => void fireEvent.click(chip));
    expect(chip.textContent).toBe("Copy");
    await act(async () => void fireEvent.click(chip));
    expect(chip.textContent).toBe("Copied");
    expect(writeText).toHaveBeenLastCalledWith("https://example.invalid/settings/usage");
    act(() => void vi.advanceTimersByTime(COPIED_MS));
    expect(chip.textContent).toBe("Copy");
  });

  it("renders outside text as text", () => {
    render(<SettingsRow label={'<img src=x onerror="alert(1)">'} description="<b>channel</b>" />);
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("<b>channel</b>")).toBeTruthy();
  });
});
