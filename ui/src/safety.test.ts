// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const here = dirname(fileURLToPath(import.meta.url));

// The page can install, uninstall and quit through its bridge and no content security policy
// stands in front of it, so no outside text (changelog lines, native error texts, channel and
// city names, notices) may ever be parsed as markup.
function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(ts|tsx|js)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

describe("page sources", () => {
  it("never hand text to the HTML parser", () => {
    const offenders = sources(here).filter((file) =>
      /dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write\(/.test(readFileSync(file, "utf8")),
    );
    expect(offenders).toEqual([]);
  });

  it("touch the host's globals only in the bridge", () => {
    const offenders = sources(here).filter(
      (file) => /__TAVREL_(IPC|DELIVER)__/.test(readFileSync(file, "utf8")) && !/(bridge\.ts|test[\\/])/.test(file),
    );
    expect(offenders).toEqual([]);
  });
});
