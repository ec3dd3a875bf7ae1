import { act } from "@testing-library/react";

/** Lets the fake shell's replies and events (microtasks) arrive. */
export async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(async () => {});
}
