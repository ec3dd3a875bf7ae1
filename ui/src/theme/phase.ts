import { useState } from "react";
import { sharedPhaseDelay } from "./format";

/** The shared animation phase of one component instance, fixed when it first appears. */
export function usePhaseDelay(): string {
  return useState(() => sharedPhaseDelay())[0];
}
