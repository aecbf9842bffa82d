// The real hub for the working-loop tests and the demo. A session runs the hub on the simulated
// machine with the stand-in renderer and shows its page in Chromium through the pipe host: that is
// what the tests read and where they click. With a display, the session runs the same hub a second
// time in its real window (GTK + WebKitGTK), gives it the same machine commands and the same clicks
// at the same places, and takes the screenshots from that window.
import net from "node:net";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { delay, findWindow, run, startHub, temporaryFolder, webModules } from "../../web/tests/harness.mjs";
import { openPage } from "../../web/tests/browser.mjs";

// Both hubs' pages are laid out at this size, so a place on one is the same place on the other.
export const viewport = { width: 800, height: 940 };

// A connection to the simulated machine's control channel: one JSON command per line, one reply.
export class Control {
  static async connect(socketPath, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const socket = await new Promise((resolve, reject) => {
          const s = net.connect(socketPath, () => resolve(s));
          s.once("error", reject);
        });
        return new Control(socket);
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`no control channel at ${socketPath}: ${error.message}`);
        await delay(100);
      }
    }
  }

  constructor(socket) {
    this.socket = socket;
    this.pending = [];
    let partial = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      partial += chunk;
      let newline;
      while ((newline = partial.indexOf("\n")) >= 0) {
        const line = partial.slice(0, newline);
        partial = partial.slice(newline + 1);
        this.pending.shift()?.(JSON.parse(line));
      }
    });
  }

  // The reply; a refused command throws with the machine's reason.
  async send(command) {
    const reply = await new Promise((resolve) => {
      this.pending.push(resolve);
      this.socket.write(JSON.stringify(command) + "\n");
    });
    if (!reply.ok) throw new Error(`${JSON.stringify(command)}: ${reply.error}`);
    return reply;
  }

  close() {
    this.socket.end();
  }
}

// The hub's log lines on its standard output (the page protocol's lines start with "{").
export class HubLog {
  constructor(reader) {
    this.reader = reader;
  }
  lines() {
    return this.reader.lines.filter((line) => !line.startsWith("{"));
  }
  has(text) {
    return this.lines().some((line) => line.includes(text));
  }
  count(text) {
    return this.lines().filter((line) => line.includes(text)).length;
  }
  // What the renderer printed for each message it received, oldest first.
  received() {
    const marker = "[stdout] received: ";
    return this.lines().filter((line) => line.includes(marker)).map((line) => line.slice(line.indexOf(marker) + marker.length));
  }
  launches() {
    const marker = "[stdout] args: ";
    return this.lines().filter((line) => line.includes(marker)).map((line) => line.slice(line.indexOf(marker) + marker.length));
  }
  async waitFor(test, timeoutMs = 20000) {
    const accept = typeof test === "string" ? (line) => line.includes(test) : test;
    return this.reader.next((line) => !line.startsWith("{") && accept(line), timeoutMs);
  }
  async until(check, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    while (!check()) {
      if (Date.now() > deadline) throw new Error(`the hub's log never showed ${what}; log:\n${this.lines().join("\n")}`);
      await delay(50);
    }
  }
}

function hubEnvironment(folder, control, extra) {
  return {
    HOME: folder.home,
    XDG_DATA_HOME: path.join(folder.home, "data"),
    ZELO_ORBYX_SIM_WORLD: folder.world,
    ZELO_ORBYX_SIM_CONTROL: control,
    ...extra,
  };
}

// Where one hub keeps its settings between its sessions, and its machine's world file.
export function hubFolder(prefix, world) {
  const root = temporaryFolder(prefix);
  const home = path.join(root.folder, "home");
  mkdirSync(home, { recursive: true, mode: 0o700 });
  const file = path.join(root.folder, "world.json");
  writeFileSync(file, JSON.stringify(world));
  return { home, world: file, root: root.folder, setWorld: (next) => writeFileSync(file, JSON.stringify(next)), remove: root.remove };
}

// The hub in pipe mode with its page in a new tab of `context`; renderings are applied in order. On
// the simulated machine (unless `env` picks another back end) the session has its control channel.
export async function openPipeHub(context, folder, env) {
  const controlFolder = temporaryFolder("zo_control_");
  const control = path.join(controlFolder.folder, "control.sock");
  const simulated = (env.ZELO_ORBYX_PLATFORM ?? "sim") === "sim";
  const hub = startHub({ DISPLAY: undefined, WAYLAND_DISPLAY: undefined, ...hubEnvironment(folder, control, env), ZELO_ORBYX_HOST: "pipe" });
  const first = JSON.parse(await hub.stdout.next((line) => line.startsWith('{"type":"page"'), 60000));
  const opened = await openPage(context, first.html, (message) => hub.child.stdin.write(JSON.stringify(message) + "\n"));
  let applied = Promise.resolve();
  hub.stdout.subscribe((line) => {
    // A closed page takes nothing more; each call on it would still cost the reader of the hub's
    // output a Playwright call and its stack, which the benchmarks time.
    if (!line.startsWith("{") || opened.page.isClosed()) return;
    const message = JSON.parse(line);
    if (message.type === "body") applied = applied.then(() => opened.page.evaluate((body) => window.zoRuntime.update(body), message.body)).catch(() => {});
    if (message.type === "patch") applied = applied.then(() => opened.page.evaluate((patches) => window.zoRuntime.patch(patches), message.patches)).catch(() => {});
    if (message.type === "head") applied = applied.then(() => opened.page.evaluate((head) => window.zoRuntime.setHead(head), message.head)).catch(() => {});
  });
  return {
    hub,
    page: opened.page,
    problems: opened.problems,
    firstHtml: first.html,
    log: new HubLog(hub.stdout),
    control: simulated ? await Control.connect(control) : null,
    async close() {
      this.control?.close();
      await opened.page.close();
      hub.child.stdin.end();
      await hub.exited;
      await hub.stop();
      controlFolder.remove();
    },
  };
}

// The hub in its real window on `display`, sized like the pipe hub's page.
async function openWindowHub(display, folder, env) {
  const controlFolder = temporaryFolder("zo_control_");
  const control = path.join(controlFolder.folder, "control.sock");
  const xenv = { ...process.env, DISPLAY: display };
  const hub = startHub({ ...hubEnvironment(folder, control, env), DISPLAY: display, WAYLAND_DISPLAY: undefined });
  await hub.stdout.next(/First paint at/, 120000);
  const xdotool = async (...args) => (await run("xdotool", args, { env: xenv })).stdout.trim();
  const windowId = await findWindow(xenv, "^ZeloOrbyx$");
  await xdotool("windowsize", windowId, String(viewport.width), String(viewport.height));
  const screenshot = async (file) => run("/usr/bin/import", ["-window", windowId, file], { env: xenv });
  const difference = async (a, b) => {
    const result = await run("/usr/bin/compare", ["-metric", "AE", a, b, "null:"]).catch((error) => error);
    return Number(String(result.stderr).trim().split(" ")[0]);
  };
  const scratch = temporaryFolder("zo_window_shots_");
  let serial = 0;
  return {
    hub,
    log: new HubLog(hub.stdout),
    control: await Control.connect(control),
    async click(x, y) {
      await xdotool("mousemove", "--window", windowId, String(Math.round(x)), String(Math.round(y)), "click", "1");
    },
    // The page to its top or its bottom, with the keyboard as a user would.
    async scroll(where) {
      // A click on the page's bare edge gives the web view the keyboard without touching anything.
      await xdotool("windowactivate", "--sync", windowId);
      await xdotool("mousemove", "--window", windowId, "4", String(viewport.height - 4), "click", "1");
      await xdotool("key", "--clearmodifiers", where === "top" ? "Home" : "End");
      await delay(600);
    },
    // The window once screenshots a moment apart hardly differ: the web view has drawn. A pulsing
    // icon or a spinner keeps a small patch moving, so a few thousand pixels may change.
    async settledShot(file, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      let previous = null;
      for (;;) {
        const current = path.join(scratch.folder, `${serial++}.png`);
        await screenshot(current);
        const colours = Number((await run("/usr/bin/convert", [current, "-format", "%k", "info:"])).stdout);
        if (colours > 100 && previous && (await difference(previous, current)) < 8000) {
          await run("/usr/bin/convert", [current, file]);
          return file;
        }
        if (Date.now() > deadline) throw new Error(`the window did not settle for ${file}`);
        previous = current;
        await delay(300);
      }
    },
    async close() {
      this.control.close();
      await hub.stop();
      controlFolder.remove();
      scratch.remove();
    },
  };
}

// axe-core's rules on the page as it is now. Only serious and critical violations fail: they are
// what keeps a keyboard or screen-reader user from doing something at all.
let axeSource = null;
export async function auditPage(page, name) {
  axeSource ??= readFileSync(path.join(webModules, "axe-core/axe.min.js"), "utf8");
  // Evaluated through the browser's debugging channel, which the page's script policy does not limit.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n    ${v.nodes.map((node) => `${node.target.join(" ")}: ${node.failureSummary.replaceAll("\n", " ")}`).join("\n    ")}`));
  if (violations.length) throw new Error(`axe-core found on "${name}":\n  ${violations.join("\n  ")}`);
}

let sessionsLogged = 0;
let shotsTaken = 0;

// One start of the hub (two, with a display). `folders` keep the settings between sessions. With
// `audited`, every page state that gets a picture is also checked with axe-core, and its name is
// added to `audited`.
export async function startSession({ context, folders, env = {}, display = null, shots = null, audited = null }) {
  const pipe = await openPipeHub(context, folders.pipe, env);
  const windowed = display ? await openWindowHub(display, folders.window, env) : null;
  const session = {
    pipe,
    windowed,
    page: pipe.page,
    log: pipe.log,
    shots,
    taken: [],
    // A machine command for both hubs; the pipe hub's reply.
    async machine(command) {
      const reply = await pipe.control.send(command);
      if (windowed) await windowed.control.send(command);
      return reply;
    },
    // Waits until the page shows `text` (exactly, as some element's whole text).
    async sees(text, timeoutMs = 20000) {
      try {
        await session.page.getByText(text, { exact: true }).first().waitFor({ state: "visible", timeout: timeoutMs });
      } catch (error) {
        error.message += `\nthe hub's log:\n${pipe.log.lines().slice(-40).join("\n")}`;
        throw error;
      }
    },
    async seesNo(text, timeoutMs = 20000) {
      await session.page.getByText(text, { exact: true }).first().waitFor({ state: "detached", timeout: timeoutMs });
    },
    // Both pages to their top or bottom.
    async scroll(where) {
      await session.page.evaluate((top) => window.scrollTo(0, top ? 0 : document.documentElement.scrollHeight), where === "top");
      if (windowed) await windowed.scroll(where);
    },
    // Clicks what the locator finds on both hubs, at the same place. A target below the fold is
    // reached by scrolling both pages to the bottom.
    async click(locator) {
      const target = locator.first();
      await target.waitFor({ state: "visible" });
      let box = await target.boundingBox();
      if (box.y < 0 || box.y + box.height > viewport.height) {
        await session.scroll(box.y < 0 ? "top" : "bottom");
        box = await target.boundingBox();
      }
      await session.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      if (windowed) await windowed.click(box.x + box.width / 2, box.y + box.height / 2);
    },
    async clickButton(name) {
      await session.click(session.page.getByRole("button", { name, exact: true }));
    },
    async clickText(text) {
      await session.click(session.page.getByText(text, { exact: true }));
    },
    // Waits until `check(log)` holds for each hub's log.
    async until(check, what, timeoutMs = 20000) {
      await pipe.log.until(() => check(pipe.log), what, timeoutMs);
      if (windowed) await windowed.log.until(() => check(windowed.log), what, timeoutMs);
    },
    // Waits for a log line on both hubs.
    async logged(text, timeoutMs = 20000) {
      await pipe.log.waitFor(text, timeoutMs);
      if (windowed) await windowed.log.waitFor(text, timeoutMs);
    },
    async audit(name) {
      if (!audited) return;
      // The page at rest: the pointer left on the button just clicked would show its hover shade.
      // The colours then settle through the buttons' transitions, which a loaded machine can slow
      // down: wait for every animation that ends (the pulse and the spinner never do).
      await session.page.mouse.move(0, 0);
      await session.page.evaluate(() => Promise.all(document.getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => {}))));
      await auditPage(session.page, name);
      audited.push(name);
    },
    // A picture of the page as it is now: from the window when there is one, else from Chromium.
    async shot(name) {
      await session.audit(name);
      if (!shots) return;
      await session.scroll("top");
      shotsTaken += 1;
      const file = path.join(shots, `${String(shotsTaken).padStart(2, "0")}-${name}.png`);
      if (windowed) await windowed.settledShot(file);
      else {
        await delay(300);
        await session.page.screenshot({ path: file });
      }
      session.taken.push(file);
    },
    async close() {
      if (shots) {
        sessionsLogged += 1;
        const lines = (windowed ?? pipe).log.lines();
        writeFileSync(path.join(shots, `hub-run-${sessionsLogged}.log`), lines.join("\n") + "\n");
      }
      if (windowed) await windowed.close();
      await pipe.close();
    },
  };
  return session;
}
