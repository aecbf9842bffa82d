// What the hub costs while nobody touches it: the CPU time (user + system) of the whole process
// tree, web engine processes included, over a stretch of idle time, as a percentage of one core. On a
// private X server with openbox, glasses connected on the simulated machine:
//   1. the glasses page shown in the hub's window, against a bare WebKitGTK window (no hub, default
//      settings) showing the same page as static HTML;
//   2. both windows minimised;
//   3. the same page while the renderer link is "Connecting..." (its spinner turning), shown; printed
//      for the record, without a goal, since the page leaves that state once the renderer connects.
// Prints each figure beside its baseline and goal; exits 1 when a goal is missed.
//
//   node bench/idle_cpu.mjs <build folder> [seconds] [runs]
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const buildDir = path.resolve(process.argv[2] || "build-bench");
const seconds = Number(process.argv[3] || 20);
const runs = Number(process.argv[4] || 1);
const assets = path.join(buildDir, "ZeloOrbyx.app/Contents/Resources/assets");
const bareWindow = path.join(buildDir, "bench/shell_bare_window");
process.env.ZO_HUB = path.join(buildDir, "ZeloOrbyx.app/Contents/MacOS/zelo_orbyx");
process.env.ZO_BUNDLE_ASSETS = assets;
process.env.ZO_WEB_MODULES = path.join(buildDir, "web/node_modules");

// The helpers read the bundle's paths when they load, so they come in after the paths are set.
const { LineReader, delay, processTree, run, startHub, startX, temporaryFolder } = await import("../web/tests/harness.mjs");
const { launchChromium } = await import("../web/tests/browser.mjs");
const { hubFolder, openPipeHub } = await import("../tests/e2e/session.mjs");
const { laterWorld } = await import("../tests/e2e/working_loop.mjs");

const goals = { shown: 5.0, minimised: 1.0 };
// Long enough for the start-up work and a toast's timer to be over before the measuring starts.
const settleMs = 6000;
const ticksPerSecond = Number((await run("getconf", ["CLK_TCK"])).stdout);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// utime + stime of every process in the tree, in clock ticks, by process id.
function treeTicks(pid) {
  const ticks = new Map();
  for (const member of processTree(pid)) {
    try {
      const stat = readFileSync(`/proc/${member}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks.set(member, Number(fields[11]) + Number(fields[12]));
    } catch {
      // The process ended while the tree was read.
    }
  }
  return ticks;
}

// Percent of one core that the tree used over `seconds`; a process started meanwhile counts whole.
async function cpuPercent(pid) {
  const before = treeTicks(pid);
  const started = performance.now();
  await delay(seconds * 1000);
  const after = treeTicks(pid);
  const elapsed = (performance.now() - started) / 1000;
  let used = 0;
  for (const [member, ticks] of after) used += ticks - (before.get(member) ?? 0);
  return (100 * used) / ticksPerSecond / elapsed;
}

const xdotool = async (display, ...args) => (await run("xdotool", args, { env: { ...process.env, DISPLAY: display } })).stdout.trim();

// The 800 x 600 window of that name: the tray icon's window carries the hub's name too, and may come
// or go while the search reads the windows.
async function windowNamed(display, name) {
  for (let i = 0; i < 100; i++) {
    const found = await xdotool(display, "search", "--onlyvisible", "--name", `^${name}$`).catch(() => "");
    for (const id of found.split("\n").filter(Boolean)) {
      const geometry = await xdotool(display, "getwindowgeometry", id).catch(() => "");
      if (geometry.includes("Geometry: 800x600")) return id;
    }
    await delay(100);
  }
  throw new Error(`no 800 x 600 window named ${name}`);
}

// Iconifies the window through the window manager, as its title bar button would, and waits until
// the window manager says it is iconic: a figure for a window still on screen would mean nothing.
async function minimise(display, window) {
  await xdotool(display, "windowminimize", window);
  for (let i = 0; i < 100; i++) {
    const { stdout } = await run("xprop", ["-id", window, "WM_STATE"], { env: { ...process.env, DISPLAY: display } });
    if (/window state: Iconic/.test(stdout)) return;
    await delay(100);
  }
  throw new Error("the window manager never iconified the window");
}

// The hub's window from start to the state `ready` names in its log; then shown, then minimised.
async function measureHub(display, folder, env, ready, { andMinimised }) {
  const hub = startHub({
    DISPLAY: display,
    WAYLAND_DISPLAY: undefined,
    HOME: folder.home,
    XDG_DATA_HOME: path.join(folder.home, "data"),
    ZELO_ORBYX_SIM_WORLD: folder.world,
    ...env,
  });
  try {
    await hub.stdout.next(/First paint at/, 120000);
    await hub.stdout.next((line) => line.includes(ready), 60000);
    const window = await windowNamed(display, "ZeloOrbyx");
    await delay(settleMs);
    const shown = await cpuPercent(hub.child.pid);
    if (!andMinimised) return { shown };
    await minimise(display, window);
    await delay(2000);
    return { shown, minimised: await cpuPercent(hub.child.pid) };
  } finally {
    await hub.stop();
  }
}

async function measureBare(display, page, { andMinimised }) {
  const child = spawn(bareWindow, [page], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    await new LineReader(child.stdout).next(/First paint at/, 120000);
    const window = await windowNamed(display, "Bare");
    await delay(settleMs);
    const shown = await cpuPercent(child.pid);
    if (!andMinimised) return { shown };
    await minimise(display, window);
    await delay(2000);
    return { shown, minimised: await cpuPercent(child.pid) };
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
  }
}

// The page as the hub's runtime left it in Chromium, icons drawn, as a file whose assets point into
// the bundle; the scripts stay out, as the bare window has none.
function savePage(html, file) {
  writeFileSync(file, html.replace(/<script[^>]*><\/script>\n?/g, "").replaceAll('"/assets/', `"file://${assets}/`));
  return file;
}

// Both page states from the pipe hub in Chromium. Choosing the glasses' display there also leaves
// the choice in `chosen`'s settings, so that a hub started on that folder goes straight to
// "Connecting...".
async function staticPages(chosen, scratch) {
  const chromium = await launchChromium({ width: 800, height: 600 });
  try {
    const pipe = await openPipeHub(chromium.context, chosen, { ZELO_AR_SPACE_NO_CONNECT: "1" });
    try {
      const settled = async (text) => {
        await pipe.page.getByText(text, { exact: true }).first().waitFor({ state: "visible", timeout: 30000 });
        await pipe.page.locator(".toast").first().waitFor({ state: "detached", timeout: 30000 });
        return pipe.page.content();
      };
      const choosing = savePage(await settled("Choose Desktop to use for Smart Glasses"), path.join(scratch, "choosing.html"));
      await pipe.page.getByText("Select: XREAL Air (1920x1080)", { exact: true }).click();
      const connecting = savePage(await settled("Connecting..."), path.join(scratch, "connecting.html"));
      return { choosing, connecting };
    } finally {
      await pipe.close();
    }
  } finally {
    await chromium.close();
  }
}

function report(name, hub, bare, goal) {
  const verdict = goal === undefined ? "(no goal)" : `goal <= ${goal.toFixed(1)} %  ${hub <= goal ? "met" : "MISSED"}`;
  console.log(`${name.padEnd(34)} hub ${hub.toFixed(1).padStart(6)} %   bare window ${bare.toFixed(1).padStart(6)} %   ${verdict}`);
  return goal === undefined || hub <= goal;
}

const x = await startX({ windowManager: true });
const scratch = temporaryFolder("zo_idle_cpu_");
const choosing = hubFolder("zo_idle_choosing_", laterWorld);
const chosen = hubFolder("zo_idle_chosen_", laterWorld);
let allMet = true;
try {
  const pages = await staticPages(chosen, scratch.folder);
  const results = { hub: [], bare: [], hubConnecting: [], bareConnecting: [] };
  for (let i = 0; i < runs; i++) {
    results.hub.push(await measureHub(x.display, choosing, {}, "Devices: [ArDevice", { andMinimised: true }));
    results.bare.push(await measureBare(x.display, pages.choosing, { andMinimised: true }));
    results.hubConnecting.push(await measureHub(x.display, chosen, { ZELO_AR_SPACE_NO_CONNECT: "1" }, "[stdout] args: ", { andMinimised: false }));
    results.bareConnecting.push(await measureBare(x.display, pages.connecting, { andMinimised: false }));
  }
  const pick = (list, key) => median(list.map((r) => r[key]));
  console.log(`idle CPU: % of one core over ${seconds} s, user + system time of the process tree; ${runs} run(s), medians`);
  allMet = report("glasses page, shown", pick(results.hub, "shown"), pick(results.bare, "shown"), goals.shown) && allMet;
  allMet = report("glasses page, minimised", pick(results.hub, "minimised"), pick(results.bare, "minimised"), goals.minimised) && allMet;
  report('"Connecting..." (spinner), shown', pick(results.hubConnecting, "shown"), pick(results.bareConnecting, "shown"));
} finally {
  choosing.remove();
  chosen.remove();
  scratch.remove();
  await x.stop();
}
process.exit(allMet ? 0 : 1);
