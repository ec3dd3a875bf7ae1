import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

afterEach(() => cleanup());

// Views render alone in page tests, outside the page root that gives the motion library's lean
// components their features: here they are the full ones.
vi.mock("framer-motion", async (original) => {
  const library = await original<typeof import("framer-motion")>();
  return { ...library, m: library.motion };
});

// Page tests never reach the network: a test that wants replies passes its own fetch.
beforeEach(() => {
  vi.stubGlobal("fetch", () => Promise.reject(new Error("no network in page tests")));
});
