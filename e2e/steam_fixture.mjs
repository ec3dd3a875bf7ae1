// A Steam client's files under a test HOME and network counters in a folder laid out like
// /sys/class/net, for the tests that drive the host's Steam monitor.

import { appendFile, mkdir, rename, writeFile } from "node:fs/promises";
import { join } from "node:path";

export const MANIFEST_DOWNLOADED = 1_048_576;
export const LOG_TOTAL = 4_194_304;

async function write(path, text) {
  await mkdir(join(path, ".."), { recursive: true });
  await writeFile(path, text);
}

/** A home with the Linux client's registry file pointing at a Steam folder with one download. */
export async function steamHome(root) {
  const steam = join(root, "Steam");
  await write(
    join(root, ".steam", "registry.vdf"),
    `"Registry"\n{\n\t"HKCU"\n\t{\n\t\t"Software"\n\t\t{\n\t\t\t"Valve"\n\t\t\t{\n\t\t\t\t"Steam"\n\t\t\t\t{\n` +
      `\t\t\t\t\t"SteamPath"\t\t"${steam}"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n`,
  );
  await write(
    join(steam, "logs", "content_log.txt"),
    "ed 0/1] the cut-off first line\n" +
      `[2025-03-01 10:00:00] AppID 730 update started : download 0/${LOG_TOTAL}, store 0/0, stage 0/5242880\n` +
      "[2025-03-01 10:00:00] AppID 730 App update changed : Running Update,Downloading \r\n",
  );
  await write(
    join(steam, "steamapps", "libraryfolders.vdf"),
    `"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"${steam}"\n\t\t"label"\t\t""\n\t}\n}\n`,
  );
  await write(
    join(steam, "steamapps", "appmanifest_730.acf"),
    `"AppState"\n{\n\t"appid"\t\t"730"\n\t"name"\t\t"Sample Game"\n\t"BytesToDownload"\t\t"8388608"\n` +
      `\t"BytesDownloaded"\t\t"${MANIFEST_DOWNLOADED}"\n\t"BytesToStage"\t\t"5242880"\n\t"BytesStaged"\t\t"0"\n}\n`,
  );
  return join(steam, "logs", "content_log.txt");
}

/** eth0 (a device, up) with `rx` bytes received, and a loopback that never counts. */
export async function setCounters(net, rx) {
  // Every file is replaced whole, as sysfs shows it: a pass never reads a half-written one
  // (an empty operstate would take eth0 out of the sum for a pass).
  await replace(join(net, "eth0", "operstate"), "up\n");
  await mkdir(join(net, "eth0", "device"), { recursive: true });
  await replace(join(net, "eth0", "statistics", "rx_bytes"), `${rx}\n`);
  await replace(join(net, "lo", "operstate"), "unknown\n");
  await replace(join(net, "lo", "statistics", "rx_bytes"), "987654321\n");
}

async function replace(path, text) {
  await write(path + ".new", text);
  await rename(path + ".new", path);
}

/** Steam starts a second download, of app 440, in the folder `steamHome` made. */
export async function startSecondDownload(root, log) {
  const steam = join(root, "Steam");
  await write(
    join(steam, "steamapps", "appmanifest_440.acf"),
    `"AppState"\n{\n\t"appid"\t\t"440"\n\t"name"\t\t"Next Game"\n\t"BytesToDownload"\t\t"20000000"\n` +
      `\t"BytesDownloaded"\t\t"5000000"\n\t"BytesToStage"\t\t"0"\n\t"BytesStaged"\t\t"0"\n}\n`,
  );
  await appendFile(
    log,
    "[2025-03-01 10:06:00] AppID 440 update started : download 0/20000000, store 0/0, stage 0/0\n" +
      "[2025-03-01 10:06:00] AppID 440 App update changed : Running Update,Downloading \n",
  );
}
