import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dropHead, emptyNotices, pushNotice, useNoticeQueue, type NoticeInput, type NoticeState } from "./notice_queue";

const n = (title: string, subtitle?: string, durationMs?: number): NoticeInput => ({ icon: null, title, subtitle, durationMs });
const titles = (s: NoticeState) => s.items.map((i) => `${i.id}:${i.title}`);

describe("pushNotice", () => {
  it.each([
    ["the same notice 5 s apart is one", [["A", "x", 0], ["A", "x", 5000]], ["1:A"]],
    ["the same notice 9 s apart is two", [["A", "x", 0], ["A", "x", 9000]], ["1:A", "2:A"]],
    ["exactly 8 s apart is accepted", [["A", "x", 0], ["A", "x", 8000]], ["1:A", "2:A"]],
    ["a different subtitle is another notice", [["A", "x", 0], ["A", "y", 10]], ["1:A", "2:A"]],
    ["no subtitle and an empty one are the same", [["A", undefined, 0], ["A", "", 10]], ["1:A"]],
    ["a fifth drops the oldest", [["1", "", 0], ["2", "", 0], ["3", "", 0], ["4", "", 0], ["5", "", 0]], ["2:2", "3:3", "4:4", "5:5"]],
  ] as const)("%s", (_, pushes, expected) => {
    let s = emptyNotices();
    for (const [title, subtitle, at] of pushes) s = pushNotice(s, n(title, subtitle), at);
    expect(titles(s)).toEqual(expected);
  });

  it("measures a duplicate from when it was accepted, not from a dropped copy", () => {
    let s = pushNotice(emptyNotices(), n("A"), 0);
    s = pushNotice(s, n("A"), 7000); // dropped
    s = pushNotice(s, n("A"), 8500);
    expect(titles(s)).toEqual(["1:A", "2:A"]);
  });

  it("drops the head only when it is the one asked for", () => {
    let s = pushNotice(pushNotice(emptyNotices(), n("A"), 0), n("B"), 0);
    expect(titles(dropHead(s, 2))).toEqual(["1:A", "2:B"]);
    s = dropHead(s, 1);
    expect(titles(s)).toEqual(["2:B"]);
    expect(titles(dropHead(dropHead(s)))).toEqual([]);
  });
});

describe("useNoticeQueue", () => {
  afterEach(() => vi.useRealTimers());

  it("shows each of five pushed at once for its own duration, the first never", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { result } = renderHook(() => useNoticeQueue(() => 0));
    act(() => {
      for (const [t, ms] of [["1", 1000], ["2", 1000], ["3", 2000], ["4", 500], ["5", undefined]] as const) result.current.push(n(t, "", ms));
    });
    const seen: [string | undefined, number][] = [];
    let at = 0;
    for (let step = 0; step < 100 && result.current.head; step++) {
      const head = result.current.head.title;
      if (seen.at(-1)?.[0] !== head) seen.push([head, at]);
      act(() => void vi.advanceTimersByTime(100));
      at += 100;
    }
    expect(seen).toEqual([["2", 0], ["3", 1000], ["4", 3000], ["5", 3500]]);
    expect(at).toBe(8000); // the last one for the default 4.5 s
  });

  it("does not restart the head's timer for a push behind it, and a dismiss shows the next at once", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { result } = renderHook(() => useNoticeQueue(() => 0));
    act(() => result.current.push(n("A", "", 1000)));
    act(() => void vi.advanceTimersByTime(600));
    act(() => result.current.push(n("B", "", 1000)));
    act(() => void vi.advanceTimersByTime(400));
    expect(result.current.head?.title).toBe("B");
    act(() => result.current.dismiss());
    expect(result.current.head).toBeNull();
  });
});
