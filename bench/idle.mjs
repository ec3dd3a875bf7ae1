// What the island costs while nothing happens, against two floor programs (bench/floor): the
// static one (a window and a static page) and the rhythm one (the same, plus a thread waking at
// each of the island's own idle rhythms). Each runs the same way on a private Xvfb + xcompmgr
// display with a session bus and (when installed) a sound server of its own, one after the
// other, each measured after a warm-up. Prints CPU (the process and every process it started:
// the web view's), what the display server, the compositor, the bus daemon and the sound server
// spent meanwhile, the whole (all of these), voluntary wake-ups per second of each thread, the
// native process's RSS and PSS, and the ratios of the wholes. Then the island showing a playing track (a media
// player on a session bus of the run's own) against the floor page running the same four
// equaliser bars. Run through bench/idle.sh.

import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const [tavrelExe, floorExe, rhythmExe, firstPixelsExe, playerExe, mediaCss] = process.argv.slice(2);
const STARTS = Number(process.env.IDLE_STARTS ?? 5);
// How long a start may take to paint before it counts as never painting (a loaded machine can
// take a minute and more to start a web view).
const START_TIMEOUT = Number(process.env.IDLE_START_TIMEOUT ?? 180) * 1000;
// Counted from the first pixels: a web view keeps compiling and collecting for about a minute
// after its page has painted, which is start-up, not idle.
const WARMUP = Number(process.env.IDLE_WARMUP ?? 60) * 1000;
const SECONDS = Number(process.env.IDLE_SECONDS ?? 60);
const RUNS = Number(process.env.IDLE_RUNS ?? 3);
const THREADS = Number(process.env.IDLE_THREADS ?? 6);
const onPath = (name) => (process.env.PATH ?? "").split(":").some((d) => { try { execFileSync("test", ["-x", path.join(d, name)]); return true; } catch { return false; } });
const PULSE = process.env.IDLE_PULSE !== "0" && onPath("pulseaudio");
const TICK = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
const delay = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];

function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), comm: s.slice(s.indexOf("(") + 1, s.lastIndexOf(")")) };
  } catch {
    return null;
  }
}

// The process and every process below it.
function family(root) {
  const byParent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (s) byParent.set(s.ppid, [...(byParent.get(s.ppid) ?? []), Number(name)]);
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    out.push(pid);
    todo.push(...(byParent.get(pid) ?? []));
  }
  return out;
}

function threads(pid) {
  const out = new Map();
  let names;
  try {
    names = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of names) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
      const name = status.match(/^Name:\s*(.*)$/m)[1];
      const voluntary = Number(status.match(/^voluntary_ctxt_switches:\s*(\d+)/m)[1]);
      out.set(`${pid}/${tid}`, { name, voluntary });
    } catch {}
  }
  return out;
}

function memory(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kb = (k) => Number(s.match(new RegExp(`^${k}:\\s*(\\d+)`, "m"))?.[1] ?? NaN);
    return { rss: kb("Rss") / 1024, pss: kb("Pss") / 1024 };
  } catch {
    return { rss: NaN, pss: NaN };
  }
}

// `servers`: name to pid of the processes that serve the program (display, compositor, bus,
// sound), each of the run's own, so what they spend is what the program makes them spend.
function snapshot(root, servers) {
  const pids = family(root);
  const cpu = new Map(pids.map((p) => [p, stat(p)]));
  const t = new Map();
  for (const p of pids) for (const [k, v] of threads(p)) t.set(k, { ...v, comm: cpu.get(p)?.comm });
  const served = Object.fromEntries(Object.entries(servers).map(([name, pid]) => [name, stat(pid)?.ticks ?? 0]));
  return { at: performance.now(), cpu, threads: t, servers: served };
}

function difference(a, b) {
  const seconds = (b.at - a.at) / 1000;
  let ticks = 0;
  const perProcess = [];
  for (const [pid, s] of b.cpu) {
    if (!s) continue;
    const d = s.ticks - (a.cpu.get(pid)?.ticks ?? 0);
    ticks += d;
    perProcess.push({ comm: s.comm, cpu: (100 * d) / TICK / seconds });
  }
  const wakeups = [];
  let totalWakeups = 0;
  for (const [k, v] of b.threads) {
    const w = (v.voluntary - (a.threads.get(k)?.voluntary ?? 0)) / seconds;
    totalWakeups += w;
    if (w >= 0.5) wakeups.push({ thread: `${v.comm}:${v.name}`, perSecond: w });
  }
  wakeups.sort((x, y) => y.perSecond - x.perSecond);
  const servers = Object.fromEntries(Object.keys(b.servers).map((name) =>
    [name, (100 * (b.servers[name] - a.servers[name])) / TICK / seconds]));
  const cpu = (100 * ticks) / TICK / seconds;
  return {
    cpu,
    servers,
    whole: cpu + Object.values(servers).reduce((x, y) => x + y, 0),
    perProcess,
    wakeups,
    totalWakeups,
  };
}

async function display() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  const name = await new Promise((resolve) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
  });
  return { name, pid: xvfb.pid };
}

function start(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "ignore", "ignore"] });
  children.push(child);
  return child;
}

// A session bus of the run's own; resolves with its daemon once it listens.
async function startBus(env, home) {
  const bus = path.join(home, "bus");
  env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${bus}`;
  const daemon = start("dbus-daemon", ["--session", "--nofork", `--address=unix:path=${bus}`], env);
  for (let i = 0; i < 100 && !existsSync(bus); i++) await delay(50);
  return daemon;
}

// A media player publishing one playing track on the run's session bus; resolves once it says
// "ready". It stays until its standard input closes (or it is ended).
async function startPlayer(env) {
  const player = spawn(playerExe, ["tavrelbench", "Bench Song", "Ada"], { env, stdio: ["pipe", "pipe", "ignore"] });
  children.push(player);
  await new Promise((resolve, reject) => {
    let text = "";
    player.stdout.on("data", (d) => {
      text += d;
      if (text.includes("ready")) resolve();
    });
    player.on("exit", () => reject(new Error("the media player ended before it was ready")));
  });
}

// One program on a display of its own: started, warmed up, measured with the pointer far from
// the island, then (`near`) with the pointer just below it. `player` puts a playing track on
// the session bus first.
async function measure(label, cmd, args, { near = true, player = false } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), `tavrel-idle-${label}-`));
  const runtime = path.join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const x = await display();
  const env = {
    PATH: process.env.PATH,
    DISPLAY: x.name,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: runtime,
    TAVREL_PLATFORM_ROOT: path.join(home, "platform"),
    TAVREL_HOOK_PORT: "0",
    NO_AT_BRIDGE: "1",
  };
  const servers = { x: x.pid, compositor: start("xcompmgr", [], env).pid };
  servers.bus = (await startBus(env, home)).pid;
  if (PULSE) {
    // A sound server of its own with one silent output, as a desktop has: the indicators
    // follow its volume.
    servers.sound = start("pulseaudio", ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
      "--load=module-null-sink", "--load=module-native-protocol-unix auth-anonymous=1"], env).pid;
    await delay(1000);
  }
  if (player) await startPlayer(env);
  await delay(300);
  const pointer = (px, py) => execFileSync("xdotool", ["mousemove", String(px), String(py)], { env });
  pointer(10, 790);
  let exe = cmd;
  if (label.startsWith("tavrel")) {
    // App mode: the program runs from its install folder.
    const folder = path.join(home, "data", "Programs", "Tavrel");
    mkdirSync(folder, { recursive: true });
    exe = path.join(folder, "Tavrel.exe");
    copyFileSync(cmd, exe);
  }
  // Through the first-pixels watcher, so the warm-up begins once the program has painted (a
  // loaded machine can take many seconds to start a web view, and that start is no idle cost).
  const t0 = performance.now();
  const watcher = spawn(firstPixelsExe, [String(START_TIMEOUT), "--stay", exe, ...args], { env, stdio: ["ignore", "pipe", "ignore"] });
  children.push(watcher);
  const painted = await new Promise((resolve) => {
    let text = "";
    watcher.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(JSON.parse(text.split("\n")[0]));
    });
    watcher.on("exit", () => resolve({ ms: null }));
  });
  if (painted.ms === null) throw new Error(`${label} never painted`);
  const pid = painted.pid;
  await delay(WARMUP);
  const result = { label, paintedSeconds: painted.ms / 1000 };
  let a = snapshot(pid, servers);
  await delay(SECONDS * 1000);
  let b = snapshot(pid, servers);
  result.far = difference(a, b);
  result.memory = memory(pid);
  if (near) {
    pointer(640, 150);
    await delay(2000);
    a = snapshot(pid, servers);
    await delay(SECONDS * 1000);
    b = snapshot(pid, servers);
    result.near = difference(a, b);
  }
  result.startSeconds = (performance.now() - t0) / 1000;
  watcher.kill("SIGTERM");
  await delay(500);
  for (const c of children.splice(0)) c.kill("SIGTERM");
  await delay(500);
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  return result;
}

function show(r, which) {
  const d = r[which];
  if (!d) return;
  const served = Object.entries(d.servers).map(([name, cpu]) => `${name} ${cpu.toFixed(2)}`).join(", ");
  console.log(`  ${which.padEnd(5)} CPU ${d.cpu.toFixed(2)} % of a core, whole ${d.whole.toFixed(2)} % (with ${served}), ` +
    `wake-ups ${d.totalWakeups.toFixed(1)}/s`);
  console.log(`        by process: ${d.perProcess.filter((p) => p.cpu > 0).map((p) => `${p.comm} ${p.cpu.toFixed(2)}`).join(", ")}`);
  console.log(`        busiest threads: ${d.wakeups.slice(0, THREADS).map((w) => `${w.thread} ${w.perSecond.toFixed(1)}`).join(", ")}`);
}

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");

try {
  console.log(`warm-up ${WARMUP / 1000} s, then ${SECONDS} s for each measurement${PULSE ? ", with a sound server" : ""}`);
  const part = process.env.IDLE_PART;
  if (!part || part === "startup") await startup();
  if (!part || part === "idle") await idle();
  if ((!part || part === "playing") && process.env.IDLE_ANIMATION !== "0") await animated();
} finally {
  for (const c of children) c.kill("SIGTERM");
}

// Start-up to the first pixels, `STARTS` times each, the static floor and the island taking
// turns, each start on a fresh display with its own bus and sound server: the milliseconds from
// the program's start to its first black pixels, and what that first frame shows.
async function startup() {
  const runs = { floor: [], tavrel: [] };
  for (let i = 0; i < STARTS; i++) {
    for (const label of ["floor", "tavrel"]) {
      const home = mkdtempSync(path.join(tmpdir(), `tavrel-start-${label}-`));
      const runtime = path.join(home, "runtime");
      mkdirSync(runtime, { mode: 0o700 });
      const x = await display();
      const env = {
        PATH: process.env.PATH, DISPLAY: x.name, HOME: home, XDG_RUNTIME_DIR: runtime,
        XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_CACHE_HOME: path.join(home, "cache"), TAVREL_PLATFORM_ROOT: path.join(home, "platform"),
        TAVREL_HOOK_PORT: "0", NO_AT_BRIDGE: "1",
      };
      start("xcompmgr", [], env);
      await startBus(env, home);
      if (PULSE) {
        start("pulseaudio", ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
          "--load=module-null-sink", "--load=module-native-protocol-unix auth-anonymous=1"], env);
        await delay(1000);
      }
      await delay(300);
      execFileSync("xdotool", ["mousemove", "10", "790"], { env });
      let args = [floorExe, "static"];
      if (label === "tavrel") {
        const folder = path.join(home, "data", "Programs", "Tavrel");
        mkdirSync(folder, { recursive: true });
        args = [path.join(folder, "Tavrel.exe")];
        copyFileSync(tavrelExe, args[0]);
      }
      let out = "";
      try {
        out = execFileSync(firstPixelsExe, [String(START_TIMEOUT), ...args], { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      } catch (e) {
        out = e.stdout ?? "";
      }
      const shot = JSON.parse(out.trim().split("\n").pop() || '{"ms":null}');
      runs[label].push(shot);
      for (const c of children.splice(0)) c.kill("SIGTERM");
      await delay(500);
      rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    }
  }
  const stats = (list) => {
    const ms = list.map((r) => r.ms).filter((v) => v !== null).sort((a, b) => a - b);
    return ms.length ? { min: ms[0], median: ms[Math.floor(ms.length / 2)], max: ms[ms.length - 1], n: ms.length } : null;
  };
  const f = stats(runs.floor);
  const t = stats(runs.tavrel);
  const line = (name, s) => console.log(`${name.padEnd(34)} ${s ? `${s.min.toFixed(0)} / ${s.median.toFixed(0)} / ${s.max.toFixed(0)} ms (min / median / max of ${s.n})` : "never painted"}`);
  console.log(`start-up to the first pixels, ${STARTS} starts each:`);
  line("static floor", f);
  line("tavrel", t);
  // The island's first frame is the idle clock: its 128 x 32 shape with the digits in it.
  const clock = runs.tavrel.filter((r) => r.ms !== null && Math.abs(r.box[2] - 128) <= 2 && Math.abs(r.box[3] - 32) <= 2 && r.light >= 20);
  console.log(`tavrel's first frames: ${runs.tavrel.map((r) => (r.ms === null ? "none" : `${r.box[2]} x ${r.box[3]} with ${r.light} lit pixels`)).join("; ")}`);
  console.log(`first frame the idle clock: ${clock.length} of ${runs.tavrel.length}`);
  if (f && t) console.log(`ratio tavrel / static floor, median: ${ratio(t.median, f.median)} (goal: at most 1.2)`);
}

// `RUNS` rounds, each measuring the static floor, the rhythm floor and the island one after the
// other, so a round's three share the machine's load of the moment; the ratios are taken
// within each round and their median is the figure.
async function idle() {
  const rounds = [];
  for (let i = 0; i < RUNS; i++) {
    const floor = await measure("floor", floorExe, ["static"]);
    const rhythm = await measure("rhythm-floor", rhythmExe, []);
    const ours = await measure("tavrel", tavrelExe, []);
    console.log(`round ${i + 1} of ${RUNS}:`);
    for (const r of [floor, rhythm, ours]) {
      console.log(`${r.label}: painted after ${r.paintedSeconds.toFixed(1)} s; RSS ${r.memory.rss.toFixed(0)} MiB, PSS ${r.memory.pss.toFixed(0)} MiB (native process)`);
      show(r, "far");
      show(r, "near");
    }
    rounds.push({ floor, rhythm, ours });
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const each = (f) => rounds.map(f);
  const figure = (name, values, goal) => {
    const shown = values.map((v) => v.toFixed(2)).join(", ");
    console.log(`  ${name.padEnd(36)} ${median(values).toFixed(2)} (rounds: ${shown})${goal ? ` (goal: at most ${goal})` : ""}`);
  };
  console.log("whole (the program and what its servers spent), % of a core, median of the rounds:");
  for (const [name, key] of [["static floor", "floor"], ["rhythm floor", "rhythm"], ["tavrel", "ours"]])
    console.log(`  ${name.padEnd(14)} far ${median(each((r) => r[key].far.whole)).toFixed(2)}, near ${median(each((r) => r[key].near.whole)).toFixed(2)}`);
  console.log("ratios of the whole, median of the rounds' ratios:");
  figure("tavrel / rhythm floor, pointer far:", each((r) => r.ours.far.whole / r.rhythm.far.whole), 1.5);
  figure("tavrel / rhythm floor, pointer near:", each((r) => r.ours.near.whole / r.rhythm.near.whole), 1.5);
  figure("tavrel / static floor, pointer far:", each((r) => r.ours.far.whole / r.floor.far.whole));
  figure("tavrel / static floor, pointer near:", each((r) => r.ours.near.whole / r.floor.near.whole));
  figure("rhythm floor / static floor, far:", each((r) => r.rhythm.far.whole / r.floor.far.whole));
  figure("rhythm floor / static floor, near:", each((r) => r.rhythm.near.whole / r.floor.near.whole));
  console.log(`PSS tavrel - floor, median: ${median(each((r) => r.ours.memory.pss - r.floor.memory.pss)).toFixed(1)} MiB (goal: at most 20)`);
}

async function animated() {
  if (process.env.IDLE_PART !== "playing") {
    // The floor page with one bar animated as the equaliser's are: what one endless animation costs.
    for (const mode of ["steps", "smooth"]) {
      const r = await measure(`floor-${mode}`, floorExe, [mode], { near: false });
      console.log(`floor with one bar (${mode}): CPU ${r.far.cpu.toFixed(2)} %, wake-ups ${r.far.totalWakeups.toFixed(1)}/s`);
    }
  }
  // The island showing a playing track against the floor page with the same four bars.
  const bars = await measure("floor-eq", floorExe, ["eq", mediaCss], { near: false });
  const playing = await measure("tavrel-playing", tavrelExe, [], { near: false, player: true });
  for (const r of [bars, playing]) {
    console.log(`${r.label === "floor-eq" ? "floor with the island's bars" : "tavrel playing a track"}:`);
    show(r, "far");
  }
  console.log(`ratio tavrel playing / floor with the same bars, CPU: ${ratio(playing.far.cpu, bars.far.cpu)} (goal: at most 1.2)`);
}
