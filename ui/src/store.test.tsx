import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { emptyLimits, parseLimits, type LimitsRecord } from "./limits/limits";
import { sameValue, useNativeStore } from "./store";
import { installFakeShell } from "./test/fake_shell";
import { settle } from "./test/util";

afterEach(() => {
  delete window.__TAVREL_IPC__;
});

describe("sameValue", () => {
  it.each([
    [1, 1, true],
    [NaN, NaN, true],
    [0, -0, false],
    ["a", "a", true],
    [null, null, true],
    [null, {}, false],
    [{}, {}, true],
    [{ a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: undefined }, { b: undefined }, false],
    [[1, 2], [1, 2], true],
    [[1, 2], [2, 1], false],
    [[1], { 0: 1 }, false],
    [{ a: { b: 1 } }, { a: { b: 2 } }, false],
  ])("%j and %j: %s", (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });
});

describe("useNativeStore", () => {
  it("keeps the value it holds, unrendered, when the same record comes again, and takes a changed one", async () => {
    const fake = installFakeShell(window, { handlers: { get_limits: () => emptyLimits } });
    const seen: LimitsRecord[] = [];
    function Probe() {
      const [limits] = useNativeStore<LimitsRecord>({ event: "limits", command: "get_limits", initial: emptyLimits, fromNative: parseLimits });
      seen.push(limits);
      return null;
    }
    render(<Probe />);
    await settle();
    const renders = seen.length;
    const held = seen[seen.length - 1];

    // The worker sends its record after every scan, changed or not.
    for (let i = 0; i < 3; i++) act(() => fake.fire("limits", { claude: null, codex: null, claudeAccountError: null }));
    await settle();
    expect(seen.length).toBe(renders);
    expect(seen[seen.length - 1]).toBe(held);

    const codex = { fiveHour: { used: 0.4, resetsAt: 1 }, weekly: { used: 0.1, resetsAt: 2 }, updatedAt: 3 };
    act(() => fake.fire("limits", { claude: null, codex, claudeAccountError: null }));
    await settle();
    expect(seen.length).toBe(renders + 1);
    expect(seen[seen.length - 1].codex).toEqual(codex);
  });
});
