// What a user waits for, timed on the real hub in its pipe host:
//   1. glasses plugged -> the AR space ready: from the glasses' arrival on USB (the simulated
//      machine's stamp in its reply to the plug; umockdev's uevent, as the plugger stamps it) to the
//      renderer's Connected with the desktop section written to the page, the glasses' desktop chosen
//      before (a re-plug), on the simulated machine and on X11 (umockdev's plug from outside the hub,
//      an output of Xorg's dummy driver as the glasses' monitor). Against the sum of its parts,
//      measured after each of the hub's cycles: a raw spawn of the same renderer with the same
//      arguments and the accept of its connection, plus one monitor listing of the same back end
//      (bench/plug_parts.cpp).
//   2. a monitor change -> the page: from the X server's change event (the first RandR event another
//      client hears, bench/randr_events.cpp) to the hub writing the page's patch that shows it, on X11.
//      200 changes, so that the p99 is more than the single slowest one.
// The desktop is chosen on the page in Chromium; Chromium is closed before the re-plugs, which are
// timed to the hub's writing of its update. Left open, even with no page, it woke every few
// milliseconds for bursts of several, and on a machine of two cores the renderer's start waited for
// them: that is no part of the hub's wait (in the window, the web view paints in a process of its
// own all the same).
// Prints each figure beside its goal; exits 1 when one is missed.
//
//   node bench/plug_to_ready.mjs <build folder> [cycles]
import { spawn } from "node:child_process";
import path from "node:path";
import { launchChromium } from "../web/tests/browser.mjs";
import { LineReader, run, startDummyXorg } from "../web/tests/harness.mjs";
import { hubFolder, startSession, viewport } from "../tests/e2e/session.mjs";
import { glassesPath, startPlugger } from "../tests/e2e/usb_plugger.mjs";
import { glassesUsb, laterWorld } from "../tests/e2e/working_loop.mjs";

const buildDir = path.resolve(process.argv[2] || "build-bench");
const cycles = Number(process.argv[3] || 20);
const monitorChanges = 10 * cycles;
const assets = path.join(buildDir, "ZeloOrbyx.app/Contents/Resources/assets");
process.env.ZO_HUB = path.join(buildDir, "ZeloOrbyx.app/Contents/MacOS/zelo_orbyx");
process.env.ZO_BUNDLE_ASSETS = assets;
process.env.ZO_WEB_MODULES = path.join(buildDir, "web/node_modules");
process.env.ZO_USB_PLUGGER = path.join(buildDir, "src/platform/zo_usb_plugger");
const plugParts = path.join(buildDir, "bench/zo_plug_parts");
const randrEvents = path.join(buildDir, "bench/zo_randr_events");

// Milliseconds on CLOCK_MONOTONIC, the clock bench/randr_events.cpp stamps its events with.
const now = () => Number(process.hrtime.bigint()) / 1e6;
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];
const median = (values) => quantile(values, 0.5);
const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;

// When the hub next writes a line that passes `accept`, from now on.
function nextLine(hub, accept, what, timeoutMs = 20000) {
  return hub.stdout.next(accept, timeoutMs, hub.stdout.lines.length).then(() => now(), () => {
    const log = hub.stdout.lines.filter((line) => !line.startsWith("{")).slice(-30).join("\n");
    throw new Error(`never: ${what}; the hub's log ends:\n${log}`);
  });
}
const logLine = (text) => (line) => !line.startsWith("{") && line.includes(text);
const pageLine = (text) => (line) => line.startsWith("{") && line.includes(text);

// Glasses plugged until the renderer is connected and the page shows the desktop section.
async function plugToReady(session, plug) {
  const hub = session.pipe.hub;
  const connected = nextLine(hub, logLine("Connected to VuVuzev"), "the renderer's Connected");
  const desktops = nextLine(hub, pageLine(">Desktops<"), "the desktop section on the page");
  // Both machines say when the device arrived.
  const arrived = await plug();
  return Math.max(await connected, await desktops) - arrived;
}

async function unplugged(session, unplug) {
  const hub = session.pipe.hub;
  const gone = nextLine(hub, logLine("Process terminated via shutdown signal"), "the renderer gone");
  const waiting = nextLine(hub, pageLine("Waiting for smart glasses to connect..."), "the page waiting for glasses");
  await unplug();
  await gone;
  await waiting;
}

// The parts, `runs` times each: a raw launch of the renderer with the arguments the hub gave it, and
// one monitor listing of the back end `env` picks.
async function parts(program, argumentsJson, env, runs) {
  const { stdout } = await run(plugParts, [program, argumentsJson, String(runs)], { env: { ...process.env, ...env } });
  return { launch: Number(/launch ([\d.]+) ms/.exec(stdout)[1]), listing: Number(/listing ([\d.]+) ms/.exec(stdout)[1]) };
}

async function renderer() {
  if (process.env.ZELO_ORBYX_RENDERER) return process.env.ZELO_ORBYX_RENDERER;
  const { stdout } = await run("sh", ["-c", `ls ${assets}/zelo_ar_space-*`]);
  return stdout.trim();
}

function report(label, times, parts) {
  const sum = parts.launch + parts.listing;
  const ratio = median(times) / sum;
  console.log(`${label.padEnd(30)} median ${ms(median(times))}  p90 ${ms(quantile(times, 0.9))}   parts: raw spawn+accept ${ms(parts.launch)} + listing ${ms(parts.listing)}   ratio ${ratio.toFixed(2)}  (goal <= 1.30) ${ratio <= 1.3 ? "met" : "MISSED"}`);
  return ratio <= 1.3;
}

// The glasses re-plugged `cycles` times, each cycle followed by a measure of the parts on the same
// machine: taken in turn with the hub's cycles, both meet the same state of the machine, which on a
// virtual machine of two cores drifts by a millisecond and more over a run.
async function measureCycles(session, plug, unplug, program, env) {
  const times = [];
  const launches = [];
  const listings = [];
  for (let i = 0; i < cycles; i++) {
    await unplugged(session, unplug);
    times.push(await plugToReady(session, plug));
    const measured = await parts(program, session.log.launches().at(-1), env, 1);
    launches.push(measured.launch);
    listings.push(measured.listing);
  }
  return { times, parts: { launch: median(launches), listing: median(listings) } };
}


async function simulated(program) {
  const chromium = await launchChromium(viewport);
  // The working loop's machine with the glasses' display on, the glasses themselves not yet plugged in.
  const world = { displays: laterWorld.displays };
  const folders = { pipe: hubFolder("zo_bench_plug_sim_", world) };
  const session = await startSession({ context: chromium.context, folders, env: { ZELO_ORBYX_LOG: "info" } });
  try {
    await session.machine({ cmd: "plug_usb", ...glassesUsb });
    await session.clickText("Select: XREAL Air (1920x1080)");
    await session.logged("Connected to VuVuzev");
    await chromium.close();
    const plug = async () => (await session.machine({ cmd: "plug_usb", ...glassesUsb })).arrived_ns / 1e6;
    const unplug = () => session.machine({ cmd: "unplug_usb", registry_id: glassesUsb.registry_id });
    const { times, parts } = await measureCycles(session, plug, unplug, program, { ZELO_ORBYX_PLATFORM: "sim", ZELO_ORBYX_SIM_WORLD: folders.pipe.world });
    return report("glasses plugged -> ready, sim", times, parts);
  } finally {
    await session.close();
    folders.pipe.remove();
    await chromium.close();
  }
}

async function x11(program) {
  const chromium = await launchChromium(viewport);
  const x = await startDummyXorg();
  const plugger = await startPlugger();
  const folders = { pipe: hubFolder("zo_bench_plug_x11_", {}) };
  const env = { ZELO_ORBYX_PLATFORM: "x11", DISPLAY: x.display, UMOCKDEV_DIR: plugger.folder, LD_PRELOAD: "libumockdev-preload.so.0", ZELO_ORBYX_LOG: "info" };
  let session = null;
  let met = true;
  try {
    await x.plug(1920, 1920, 1080);
    const extra = await x.plug(3840, 1280, 1024);
    session = await startSession({ context: chromium.context, folders, env });
    await plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
    await session.sees("Choose Desktop to use for Smart Glasses");

    // A monitor switched on and off beside the others while the page lists them.
    const xrandr = (...args) => run("xrandr", args, { env: { ...process.env, DISPLAY: x.display } });
    const listener = spawn(randrEvents, [], { env: { ...process.env, DISPLAY: x.display }, stdio: ["ignore", "pipe", "inherit"] });
    const events = new LineReader(listener.stdout);
    await events.next(/^listening$/, 10000);
    const changes = [];
    // The patch of the desktop choices: other parts of the page may change meanwhile.
    const choices = (line) => line.startsWith('{"type":"patch"') && line.includes("Select: ");
    try {
      for (let i = 0; i < monitorChanges; i++) {
        const on = i % 2 === 1;
        const shown = nextLine(session.pipe.hub, (line) => choices(line) && line.includes("(1280x1024)") === on, "the page showing the change");
        const heard = events.next(/^randr (\d+)$/, 10000, events.lines.length);
        await (on ? xrandr("--output", extra, "--mode", "zo-e2e-2", "--pos", "3840x0") : xrandr("--output", extra, "--off"));
        changes.push((await shown) - Number((await heard)[1]) / 1e6);
      }
    } finally {
      listener.kill();
    }
    const p99 = quantile(changes, 0.99);
    console.log(`${"a monitor change -> the page, x11".padEnd(30)} median ${ms(median(changes))}  p99 ${ms(p99)}   (goal p99 <= 50 ms) ${p99 <= 50 ? "met" : "MISSED"}`);
    met = p99 <= 50;

    await session.click(session.page.getByText(/^Select: .* \(1920x1080\)$/));
    await session.logged("Connected to VuVuzev");
    await chromium.close();
    const plug = () => plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
    const unplug = () => plugger.send(`unplug ${glassesPath}`, "unplugged");
    // The parts under umockdev's preloaded library too, as the hub and its renderer run.
    const { times, parts } = await measureCycles(session, plug, unplug, program, env);
    return report("glasses plugged -> ready, x11", times, parts) && met;
  } finally {
    await session?.close();
    folders.pipe.remove();
    await plugger.stop();
    await x.stop();
    await chromium.close();
  }
}

const program = await renderer();
console.log(`${cycles} plug cycles and ${monitorChanges} monitor changes; the renderer: ${path.basename(program)}`);
const results = [await simulated(program), await x11(program)];
process.exit(results.every(Boolean) ? 0 : 1);
