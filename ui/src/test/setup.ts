import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

afterEach(() => cleanup());

// Page tests never reach the network: a test that wants replies passes its own fetch.
beforeEach(() => {
  vi.stubGlobal("fetch", () => Promise.reject(new Error("no network in page tests")));
});
