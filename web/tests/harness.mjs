// What the shell's end-to-end tests and benchmarks share: a private X server, the hub as a child
// process with a settings folder of its own, and reading its output line by line.
import { spawn, execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";

export const run = promisify(execFile);

const here = path.dirname(fileURLToPath(import.meta.url));

// The build passes its paths in; run by hand from web/, the defaults point at build/.
export const hubPath = () => process.env.ZO_HUB || path.join(here, "../../build/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx");
export const assetsDir = process.env.ZO_BUNDLE_ASSETS || path.join(here, "../../build/ZeloOrbyx.app/Contents/Resources/assets");
export const webModules = process.env.ZO_WEB_MODULES || path.join(here, "../../build/web/node_modules");

export function requireWebModule(name) {
  return createRequire(path.join(webModules, "noop.js"))(name);
}

export function temporaryFolder(prefix) {
  const folder = mkdtempSync(path.join(tmpdir(), prefix));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with the first line that `test` accepts (its match, when `test` is a RegExp); rejects
// when the stream ends first or `timeoutMs` passes. Lines already seen are searched too.
export class LineReader {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    this.subscribers = [];
    this.ended = false;
    let partial = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      partial += chunk;
      let newline;
      while ((newline = partial.indexOf("\n")) >= 0) {
        const line = partial.slice(0, newline);
        partial = partial.slice(newline + 1);
        this.lines.push(line);
        for (const subscriber of this.subscribers) subscriber(line);
        this.waiters = this.waiters.filter((waiter) => !waiter.offer(line));
      }
    });
    stream.on("end", () => {
      this.ended = true;
      for (const waiter of this.waiters) waiter.fail(new Error("the output ended"));
      this.waiters = [];
    });
  }

  // Calls `fn` with every line, those already read first.
  subscribe(fn) {
    for (const line of this.lines) fn(line);
    this.subscribers.push(fn);
  }

  next(test, timeoutMs = 20000, from = 0) {
    const accept = (line) => (test instanceof RegExp ? line.match(test) : test(line) ? line : null);
    for (const line of this.lines.slice(from)) {
      const found = accept(line);
      if (found) return Promise.resolve(found);
    }
    if (this.ended) return Promise.reject(new Error("the output ended"));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no line matching ${test} within ${timeoutMs} ms; output so far:\n${this.lines.join("\n")}`));
      }, timeoutMs);
      const waiter = {
        offer: (line) => {
          const found = accept(line);
          if (!found) return false;
          clearTimeout(timer);
          resolve(found);
          return true;
        },
        fail: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      };
      this.waiters.push(waiter);
    });
  }
}

// The hub with a settings folder of its own. `env` adds to (or, with undefined, removes from) the
// environment.
export function startHub(env = {}) {
  const home = temporaryFolder("zo_hub_");
  // The simulated machine until the hub has back ends for the real system; the renderer socket in
  // the run's own folder, so that runs side by side never collide.
  const environment = {
    ...process.env,
    HOME: home.folder,
    XDG_DATA_HOME: path.join(home.folder, "data"),
    ZELO_ORBYX_PLATFORM: "sim",
    ZELO_ORBYX_SOCKET_DIR: home.folder,
    ...env,
  };
  for (const [key, value] of Object.entries(environment)) if (value === undefined) delete environment[key];
  const child = spawn(hubPath(), [], { env: environment, stdio: ["pipe", "pipe", "pipe"] });
  const stdout = new LineReader(child.stdout);
  const stderr = new LineReader(child.stderr);
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    child,
    stdout,
    stderr,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      home.remove();
    },
  };
}

// A private X server on a free display number, with openbox when windows are to be sized.
export async function startX({ windowManager = false, screen = "1280x1024x24" } = {}) {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  const number = await new LineReader(server.stdio[3]).next(/^(\d+)$/, 15000);
  const display = `:${number[1]}`;
  let manager = null;
  if (windowManager) {
    manager = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
    // openbox owns the screen once it has set its supporting-WM property on the root window.
    for (let i = 0; i < 100; i++) {
      const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display } }).catch(() => ({ stdout: "" }));
      if (stdout.includes("window id")) break;
      await delay(100);
    }
  }
  return {
    display,
    async stop() {
      for (const child of [manager, server]) {
        if (child && child.exitCode === null) {
          const exited = new Promise((resolve) => child.on("exit", resolve));
          child.kill("SIGTERM");
          await exited;
        }
      }
    },
  };
}

// A private Xorg with the dummy video driver (tests/x11/xorg-dummy.conf), whose free outputs
// DUMMY1..DUMMY15 are plugged as monitors with `plug`.
export async function startDummyXorg() {
  const scratch = temporaryFolder("zo_xorg_");
  const configDir = path.join(scratch.folder, "conf.d");
  mkdirSync(configDir);
  const server = spawn("/usr/lib/xorg/Xorg", ["-config", path.join(here, "../../tests/x11/xorg-dummy.conf"), "-configdir", configDir,
    "-logfile", path.join(scratch.folder, "Xorg.log"), "-noreset", "-nolisten", "tcp", "-displayfd", "3"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new LineReader(server.stdio[3]).next(/^(\d+)$/, 15000);
  const display = `:${number[1]}`;
  const xrandr = (...args) => run("xrandr", args, { env: { ...process.env, DISPLAY: display } });
  let plugged = 0;
  return {
    display,
    // Turns the next free output into a monitor of that size at (x, 0); its name, the output's.
    async plug(x, width, height) {
      plugged += 1;
      const output = `DUMMY${plugged}`;
      const mode = `zo-e2e-${plugged}`;
      const [htotal, vtotal] = [width + 160, height + 30];
      const clock = ((htotal * vtotal * 60) / 1e6).toFixed(3);
      await xrandr("--newmode", mode, clock, ...[width, width + 48, width + 80, htotal, height, height + 3, height + 8, vtotal].map(String));
      await xrandr("--addmode", output, mode);
      await xrandr("--output", output, "--mode", mode, "--pos", `${x}x0`);
      return output;
    },
    async stop() {
      if (server.exitCode === null) {
        const exited = new Promise((resolve) => server.on("exit", resolve));
        server.kill("SIGTERM");
        await exited;
      }
      scratch.remove();
    },
  };
}

// The process and all its descendants (the web engine's processes among them).
export function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process ended while the list was read.
    }
  }
  const tree = [];
  const pending = [pid];
  while (pending.length) {
    const next = pending.pop();
    tree.push(next);
    pending.push(...(children.get(next) || []));
  }
  return tree;
}

// Proportional set size of the whole tree, in KiB.
export function treePss(pid) {
  let total = 0;
  for (const member of processTree(pid)) {
    try {
      const match = readFileSync(`/proc/${member}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (match) total += Number(match[1]);
    } catch {
      // The process ended while the tree was read.
    }
  }
  return total;
}

// The first visible window whose name matches `pattern`. xdotool's own waiting (--sync) gives up with
// BadWindow when another window goes while it looks, as windows do while a program starts.
export async function findWindow(env, pattern, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await run("xdotool", ["search", "--onlyvisible", "--name", pattern], { env }).then((result) => result.stdout.trim(), () => "");
    if (found) return found.split("\n")[0];
    if (Date.now() > deadline) throw new Error(`no window named ${pattern} appeared`);
    await delay(100);
  }
}
