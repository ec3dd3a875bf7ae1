// The page's version comparison for release notes: dot-separated numbers, the first three
// parts only, a missing part counting as 0.

/** Whether `a` is newer than `b`. A part that is not a number makes `a` not newer. */
export function versionNewer(a: string, b: string): boolean {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < 3; i++) {
    const x = Number(pa[i] ?? 0);
    const y = Number(pb[i] ?? 0);
    if (x === y) continue;
    // NaN differs from everything, itself included, and is never greater.
    return x > y;
  }
  return false;
}
