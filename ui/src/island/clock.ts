import { useEffect, useState } from "react";

/** The wait until 20 ms after the next whole minute. */
export function msToNextMinute(now: number): number {
  return 60_000 - (now % 60_000) + 20;
}

/** `ClockStore`: the time of the last tick, refreshed once a minute. */
export function useClockStore(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setTimeout(() => setNow(new Date()), msToNextMinute(now.getTime()));
    return () => clearTimeout(timer);
  }, [now]);
  return now;
}
