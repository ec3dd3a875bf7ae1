// @vitest-environment node
import { describe, expect, it } from "vitest";
import { bubbleActivities, effectiveProfile, orderActivities } from "../island/chain";
import { activityMetas, buildActivities, filterByProfile, type ActivityModules, type ActivitySources } from "./activity";

const views = () => ({ compact: "c", detail: "d", row: { icon: "i", title: "t" }, bubble: "b" });
const allOn: ActivityModules = { claude: true, media: true, discord: true, steam: true };

const sources = (over: Partial<ActivitySources> = {}): ActivitySources => ({
  claude: { status: "working", views },
  media: { trackKey: "spotify|Song|Band", compactWidth: 301, views },
  discord: { status: "connected", hasChannel: true, views },
  steam: { done: false, paused: false, views },
  timer: { status: "running", pomodoro: false, views },
  ...over,
});

const summary = (modules: ActivityModules, hovered: boolean, s: ActivitySources) =>
  activityMetas(modules, hovered, s).map((m) => [m.id, m.priority, m.notifyKey, m.urgent ?? false, m.compact.key, m.compact.width, m.compact.height]);

describe("activityMetas", () => {
  it("orders every kind by priority with its keys and sizes", () => {
    expect(summary(allOn, false, sources())).toEqual([
      ["media", 10, "spotify|Song|Band", false, "media-compact", 301, 36],
      ["discord", 20, undefined, false, "discord-compact", 280, 36],
      ["steam", 30, "active", false, "steam-compact", 270, 36],
      ["claude", 50, undefined, false, "claude-working", 252, 36],
      ["timer", 60, undefined, false, "timer-compact", 236, 36],
    ]);
    expect(summary(allOn, true, sources()).map((r) => [r[0], r[5], r[6]])).toEqual([
      ["media", 301, 38],
      ["discord", 300, 38],
      ["steam", 300, 38],
      ["claude", 268, 38],
      ["timer", 250, 38],
    ]);
  });

  it.each<[string, Partial<ActivitySources>, boolean, unknown[]]>([
    ["a waiting session jumps ahead of media", { claude: { status: "waiting", views } }, false, ["claude", 0, "waiting", true, "claude-waiting", 252, 36]],
    ["a finished session", { claude: { status: "done", views } }, false, ["claude", 50, "done", false, "claude-done", 252, 36]],
    ["a finished download", { steam: { done: true, paused: false, views } }, false, ["steam", 30, "done", false, "steam-done", 270, 36]],
    ["a paused download", { steam: { done: false, paused: true, views } }, false, ["steam", 30, "paused", false, "steam-compact", 270, 36]],
    ["a Pomodoro timer", { timer: { status: "paused", pomodoro: true, views } }, false, ["timer", 60, undefined, false, "timer-compact", 270, 36]],
    ["a hovered Pomodoro timer", { timer: { status: "running", pomodoro: true, views } }, true, ["timer", 60, undefined, false, "timer-compact", 284, 38]],
  ])("%s", (_name, over, hovered, row) => {
    const id = row[0];
    expect(summary(allOn, hovered, sources(over)).find((r) => r[0] === id)).toEqual(row);
  });

  it("puts a waiting session first and a working one after all but the timer", () => {
    expect(activityMetas(allOn, false, sources({ claude: { status: "waiting", views } })).map((m) => m.id)).toEqual(["claude", "media", "discord", "steam", "timer"]);
    expect(activityMetas(allOn, false, sources()).map((m) => m.id)).toEqual(["media", "discord", "steam", "claude", "timer"]);
  });

  it.each<[string, ActivityModules, Partial<ActivitySources>, string[]]>([
    ["modules off hide their kinds, never the timer", { claude: false, media: false, discord: false, steam: false }, {}, ["timer"]],
    ["Discord needs a connection", allOn, { discord: { status: "connecting", hasChannel: true, views } }, ["media", "steam", "claude", "timer"]],
    ["Discord needs a channel", allOn, { discord: { status: "connected", hasChannel: false, views } }, ["media", "steam", "claude", "timer"]],
    ["an idle or finished timer is no activity", allOn, { timer: { status: "done", pomodoro: false, views } }, ["media", "discord", "steam", "claude"]],
    ["absent sources add nothing", allOn, { claude: null, media: null, steam: undefined, timer: { status: "idle", pomodoro: false, views } }, ["discord"]],
  ])("%s", (_name, modules, over, ids) => {
    expect(activityMetas(modules, false, sources(over)).map((m) => m.id)).toEqual(ids);
  });

  it("builds elements only for the activities that exist", () => {
    let built = 0;
    const counted = () => {
      built++;
      return views();
    };
    const list = buildActivities({ ...allOn, media: false }, false, sources({ media: { trackKey: "k", compactWidth: 220, views: counted } }));
    expect(built).toBe(0);
    expect(list[0]).toEqual({
      id: "discord",
      priority: 20,
      compact: { key: "discord-compact", width: 280, height: 36, content: "c" },
      detail: "d",
      row: { icon: "i", title: "t" },
      bubble: "b",
    });
  });
});

describe("filterByProfile", () => {
  const list = activityMetas(allOn, false, sources());
  it.each([
    ["normal", ["media", "discord", "steam", "claude", "timer"]],
    ["focus", ["claude", "timer"]],
    ["game", ["discord", "timer"]],
    ["unknown", ["media", "discord", "steam", "claude", "timer"]],
    ["__proto__", ["media", "discord", "steam", "claude", "timer"]],
  ])("%s keeps %j", (profile, ids) => {
    expect(filterByProfile(list, profile).map((a) => a.id)).toEqual(ids);
  });
});

describe("the island and bubbles over profiles, pins and priorities", () => {
  // The bar's own steps: filter by the profile in force, clear a pin that left, pin first, then
  // the island is the first entry and the bubbles the next two.
  function arrange(s: ActivitySources, profile: string, fullscreen: boolean, fullscreenChoice: string, pinnedId: string | null) {
    const list = filterByProfile(activityMetas(allOn, false, s), effectiveProfile(fullscreen, fullscreenChoice, profile));
    const pin = list.some((a) => a.id === pinnedId) ? pinnedId : null;
    const ordered = orderActivities(list, pin);
    return { island: ordered[0]?.id ?? "clock", bubbles: bubbleActivities(ordered, { panelOpen: false, hideMode: false, overlay: false }).map((a) => a.id) };
  }
  const onlyMedia = { claude: null, discord: null, steam: null, timer: null };

  it.each<[string, Partial<ActivitySources>, string, boolean, string, string | null, { island: string; bubbles: string[] }]>([
    ["priority order", {}, "normal", false, "game", null, { island: "media", bubbles: ["discord", "steam"] }],
    ["a pinned third activity comes first", {}, "normal", false, "game", "steam", { island: "steam", bubbles: ["media", "discord"] }],
    ["a pin that ended gives way to priority", { steam: null }, "normal", false, "game", "steam", { island: "media", bubbles: ["discord", "claude"] }],
    ["focus hides music everywhere", onlyMedia, "focus", false, "game", null, { island: "clock", bubbles: [] }],
    ["focus keeps Claude and the timer", {}, "focus", false, "game", "media", { island: "claude", bubbles: ["timer"] }],
    ["fullscreen game applies whatever the profile", {}, "focus", true, "game", null, { island: "discord", bubbles: ["timer"] }],
    ["fullscreen with hide keeps the chosen profile", {}, "focus", true, "hide", null, { island: "claude", bubbles: ["timer"] }],
    ["leaving fullscreen restores the profile", {}, "normal", false, "game", null, { island: "media", bubbles: ["discord", "steam"] }],
  ])("%s", (_name, over, profile, fullscreen, choice, pinned, expected) => {
    expect(arrange(sources(over), profile, fullscreen, choice, pinned)).toEqual(expected);
  });
});
