import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_ACCENT } from "../media/accent";
import { mediaSource } from "../media/media_activity";
import type { MediaStore } from "../media/media_store";
import { setMeasuringContext } from "../media/sizing";
import { buildActivities } from "./activity";
import { ActivitiesTab } from "./activity_rows";

const views = (name: string) => () => ({
  compact: name,
  detail: <div>{`${name} detail`}</div>,
  row: { icon: null, title: `${name} row` },
  bubble: name,
});

function mediaStore(control: MediaStore["control"]): MediaStore {
  return {
    info: { key: "k", title: "Song", artist: "Band", album: "", source: "vlc", playing: true, positionMs: 0, durationMs: 100_000 },
    receivedAt: 0,
    art: null,
    artUrl: null,
    accent: DEFAULT_ACCENT,
    control,
  };
}

describe("ActivitiesTab", () => {
  beforeEach(() => setMeasuringContext(null));
  afterEach(() => setMeasuringContext(undefined));

  it("shows the first activity's detail and the others as rows that pin, but not through their controls", () => {
    const control = vi.fn();
    const pick = vi.fn();
    const media = mediaSource({
      store: mediaStore(control),
      hovered: false,
      lyrics: { status: "none" },
      lyricsShown: false,
      toggleLyrics: () => {},
      offset: 0,
      setOffset: () => {},
      lyricLine: null,
    });
    const ordered = buildActivities({ claude: true, media: true, discord: true, steam: true }, false, {
      claude: { status: "waiting", views: views("claude") },
      media,
      timer: { status: "running", pomodoro: false, views: views("timer") },
    });
    render(<ActivitiesTab ordered={ordered} pick={pick} />);
    expect(screen.getByText("claude detail")).toBeTruthy();
    expect([...document.querySelectorAll(".activity-row")].map((r) => r.getAttribute("data-activity"))).toEqual(["media", "timer"]);
    expect(screen.getByText("Song")).toBeTruthy();
    expect(screen.getByText("Band")).toBeTruthy();

    const row = document.querySelector('[data-activity="media"]')!;
    fireEvent.click(row.querySelector('[data-action="toggle"]')!);
    fireEvent.click(row.querySelector('[data-action="next"]')!);
    expect(control.mock.calls).toEqual([["toggle"], ["next"]]);
    expect(pick).not.toHaveBeenCalled();
    fireEvent.click(row);
    expect(pick).toHaveBeenCalledWith("media");

    // The row is a button for the keyboard too; keys on its own controls stay theirs.
    pick.mockClear();
    const timerRow = screen.getAllByRole("button").find((b) => b.getAttribute("data-activity") === "timer")!;
    expect(timerRow.tabIndex).toBe(0);
    fireEvent.keyDown(timerRow, { key: "Enter" });
    fireEvent.keyDown(row, { key: " " });
    fireEvent.keyDown(row, { key: "a" });
    fireEvent.keyDown(row.querySelector('[data-action="next"]')!, { key: "Enter" });
    expect(pick.mock.calls).toEqual([["timer"], ["media"]]);
  });
});
