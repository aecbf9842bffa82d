// The desktop shell against a bare GTK + WebKitGTK window, side by side in one run, on a private X
// server:
//   1. exec -> first contentful paint of the first page, against the bare window loading the same
//      HTML and CSS from a file (median of the runs);
//   2. proportional set size of the whole process tree at idle, against the same bare window;
//   3. click -> page updated: a desktop card's switch flipped on the hub's own glasses page, in the
//      hub's window, with 1, 16 and 64 cards, against a bare postMessage -> native ->
//      evaluate-JavaScript round trip (median and 99th percentile of samples, each the mean of a run
//      of clicks; the round trips pooled from a run before each run of clicks), and how the figure
//      grows from 1 card to 64.
// Prints each pair and its ratio; exits 1 when a ratio misses its goal.
//
//   node bench/shell_bench.mjs <build folder> [runs] [samples]
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { LineReader, delay, startHub, startX, temporaryFolder, treePss } from "../web/tests/harness.mjs";

const buildDir = path.resolve(process.argv[2] || "build-bench");
const runs = Number(process.argv[3] || 5);
const sampleCount = Number(process.argv[4] || 100);
const clicksPerSample = 20;
const assets = path.join(buildDir, "ZeloOrbyx.app/Contents/Resources/assets");
process.env.ZO_HUB = path.join(buildDir, "ZeloOrbyx.app/Contents/MacOS/zelo_orbyx");
const bareWindow = path.join(buildDir, "bench/shell_bare_window");
const clickBench = path.join(buildDir, "bench/shell_click_bench");

const now = () => performance.timeOrigin + performance.now();
const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// Stops a process and waits for its whole tree to go.
async function stopTree(child, exited) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  await exited;
  await delay(300);
}

// The hub's first page, as its pipe host serves it, turned into a file with the same head links and
// body whose assets point into the bundle; the scripts stay out, as the bare window has none.
async function barePage(folder) {
  const hub = startHub({ ZELO_ORBYX_HOST: "pipe", DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  const { html } = JSON.parse(await hub.stdout.next((line) => line.startsWith('{"type":"page"'), 30000));
  hub.child.stdin.end();
  await hub.stop();
  const page = html.replace(/<script[^>]*><\/script>\n?/g, "").replaceAll('"/assets/', `"file://${assets}/`);
  const file = path.join(folder, "page.html");
  writeFileSync(file, page);
  return file;
}

async function measureHub(display) {
  const started = now();
  const hub = startHub({ DISPLAY: display, WAYLAND_DISPLAY: undefined, ZELO_ORBYX_LOG: "info,zelo_orbyx::host=debug" });
  const [, painted] = await hub.stdout.next(/First paint at ([\d.]+)/, 120000);
  const paint = Number(painted) - started;
  await delay(4000);
  const pss = treePss(hub.child.pid);
  await hub.stop();
  await delay(300);
  return { paint, pss };
}

async function measureBare(display, page) {
  const started = now();
  const child = spawn(bareWindow, [page], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const [, painted] = await new LineReader(child.stdout).next(/First paint at ([\d.]+)/, 120000);
  const paint = Number(painted) - started;
  await delay(4000);
  const pss = treePss(child.pid);
  await stopTree(child, exited);
  return { paint, pss };
}

async function samples(program, args, label, display, env = {}) {
  const child = spawn(program, args, { env: { ...process.env, DISPLAY: display, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const [, json] = await new LineReader(child.stdout).next(new RegExp(`^${label}: (.*)$`), 300000);
  await stopTree(child, exited);
  return JSON.parse(json);
}

function report(name, hub, bare, unit, goal, { baseline = "bare", digits = 1 } = {}) {
  const ratio = hub / bare;
  const met = ratio <= goal;
  console.log(`${name.padEnd(40)} hub ${hub.toFixed(digits).padStart(8)} ${unit}   ${baseline} ${bare.toFixed(digits).padStart(8)} ${unit}   ratio ${ratio.toFixed(2)} (goal <= ${goal.toFixed(2)}) ${met ? "met" : "MISSED"}`);
  return met;
}

// The simulated machine with the glasses plugged in and their display on, beside `cards` other
// displays: the glasses page shows one card for each of those once the glasses' desktop is chosen.
function glassesWorld(cards) {
  const displays = [{ id: 1, width: 1512, height: 982, scale_factor: 2.0, name: "Built-in Display", refresh_rate: 120, model_number: 41240, main: true }];
  for (let i = 1; i < cards; i++) displays.push({ id: 100 + i, x: -1920 * i, y: 0, width: 1920, height: 1080, name: `Monitor ${i}`, refresh_rate: 60, model_number: 5000 + i });
  displays.push({ id: 2, x: 1512, y: 0, width: 1920, height: 1080, name: "XREAL Air", refresh_rate: 60, model_number: 1060 });
  return { displays, usb_devices: [{ registry_id: 4294968306, vendor_id: 13101, product_id: 1060, product: "XREAL Air" }] };
}

// Click samples on the hub's glasses page with `cards` desktop cards, in a fresh settings folder.
async function clickSamples(display, cards) {
  const folder = temporaryFolder("zo_click_bench_");
  try {
    const world = path.join(folder.folder, "world.json");
    writeFileSync(world, JSON.stringify(glassesWorld(cards)));
    return await samples(clickBench, [String(sampleCount), String(clicksPerSample), String(cards)], "Clicks", display, {
      HOME: folder.folder,
      XDG_DATA_HOME: path.join(folder.folder, "data"),
      ZELO_ORBYX_PLATFORM: "sim",
      ZELO_ORBYX_SIM_WORLD: world,
      ZELO_ORBYX_SOCKET_DIR: folder.folder,
      ZELO_ORBYX_LOG: "warn",
    });
  } finally {
    folder.remove();
  }
}

const x = await startX();
const scratch = temporaryFolder("zo_shell_bench_");
let allMet = true;
try {
  const page = await barePage(scratch.folder);
  // One run of each to warm the file cache, then alternating runs so that both see the same machine.
  await measureHub(x.display);
  await measureBare(x.display, page);
  const hub = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    hub.push(await measureHub(x.display));
    bare.push(await measureBare(x.display, page));
  }
  console.log(`shell benchmarks: ${runs} runs each, medians; click samples: ${sampleCount} of ${clicksPerSample} clicks each`);
  allMet = report("exec -> first paint", median(hub.map((r) => r.paint)), median(bare.map((r) => r.paint)), "ms ", 1.1) && allMet;
  allMet = report("process tree PSS at idle", median(hub.map((r) => r.pss)) / 1024, median(bare.map((r) => r.pss)) / 1024, "MiB", 1.1) && allMet;

  // A run of bare round trips before each run of clicks, pooled: the machine's speed drifts over the
  // minutes the click runs take, and one bare run at the start held every click run against its
  // own moment only.
  const roundTrips = [];
  const clicks = {};
  for (const cards of [1, 16, 64]) {
    roundTrips.push(...(await samples(bareWindow, [page, String(sampleCount), String(clicksPerSample)], "Round trips", x.display)));
    clicks[cards] = await clickSamples(x.display, cards);
    allMet = report(`click -> page updated, ${cards} card(s), median`, median(clicks[cards]), median(roundTrips), "ms ", 1.5, { digits: 2 }) && allMet;
    allMet = report(`click -> page updated, ${cards} card(s), p99`, quantile(clicks[cards], 0.99), quantile(roundTrips, 0.99), "ms ", 2.0, { digits: 2 }) && allMet;
  }
  allMet = report("click -> page updated, 64 cards", median(clicks[64]), median(clicks[1]), "ms ", 1.3, { baseline: "1 card", digits: 2 }) && allMet;
} finally {
  scratch.remove();
  await x.stop();
}
process.exit(allMet ? 0 : 1);
