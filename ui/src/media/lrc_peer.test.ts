// @vitest-environment node
import { LineType, parse } from "clrc";
import { describe, expect, it } from "vitest";
import { parseLrc } from "./lrc";

// The same synced lyrics read by an independent LRC parser. It keeps the blanks around a line's
// words, leaves lines in file order and reads only "\n" line ends, so it gets the text with "\n"
// and its lines are trimmed and sorted before comparing; ours gets the "\r\n" form.
const FIXTURE = [
  "[ar:The Neon Harbour]",
  "[ti:Midnight City Lights]",
  "[al:Night Drive]",
  "[length: 03:34]",
  "[by:someone]",
  "",
  "[00:00.00]",
  "[00:12.48]Streetlights humming on the boulevard",
  "[00:16.90]We keep on driving till the morning comes",
  "[00:21.123] Midnight city lights ",
  "[00:25.50][01:10.25][02:40.00]Burning through the rain",
  "[00:30.00]",
  "[01:05.75]Ünlü şarkı sözleri, ça va?",
  "[02:00.00]♪",
  "[03:20.99]Till the city finally falls asleep",
].join("\n");

describe("parseLrc beside an independent parser", () => {
  it("reads the same lines at the same times", () => {
    const peer = parse(FIXTURE)
      .filter((l) => l.type === LineType.LYRIC)
      .map((l) => ({ t: l.startMillisecond, text: l.content.trim() }))
      .sort((a, b) => a.t - b.t);
    expect(peer).toHaveLength(11);
    expect(parseLrc(FIXTURE.replace(/\n/g, "\r\n"))).toEqual(peer);
  });
});
