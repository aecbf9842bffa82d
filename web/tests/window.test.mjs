// The hub's real window (GTK 3 + WebKitGTK) under a private Xvfb with openbox: its size and minimum
// size, what it shows, a real pointer click, and closing it; its tray icon in a real tray; and the
// native dialog of an update found at start.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { LineReader, delay, findWindow, run, startHub, startX, temporaryFolder } from "./harness.mjs";
import { findToggle, launchChromium, openHubPage } from "./browser.mjs";
import { hubFolder, startSession, viewport } from "../../tests/e2e/session.mjs";

describe("the hub's window", () => {
  let x;
  let hub;
  let windowId;
  let env;
  const shots = temporaryFolder("zo_window_");

  const xdotool = async (...args) => (await run("xdotool", args, { env })).stdout.trim();
  const geometry = async () => {
    const [, width, height] = (await xdotool("getwindowgeometry", windowId)).match(/Geometry: (\d+)x(\d+)/);
    return { width: Number(width), height: Number(height) };
  };
  const screenshot = async (name) => {
    const file = path.join(shots.folder, `${name}.png`);
    await run("/usr/bin/import", ["-window", windowId, file], { env });
    return file;
  };
  const colours = async (file) => Number((await run("/usr/bin/convert", [file, "-format", "%k", "info:"])).stdout);
  // How many pixels differ between two screenshots, beyond the slight noise that the card's blur and
  // shadow leave from one frame to the next.
  const difference = async (a, b) => {
    const result = await run("/usr/bin/compare", ["-metric", "AE", "-fuzz", "6%", a, b, "null:"]).catch((error) => error);
    return Number(String(result.stderr).trim().split(" ")[0]);
  };
  // The web view draws into the window a moment after the page reports its first paint.
  const settledScreenshot = async (name) => {
    let previous = null;
    for (let i = 0; i < 60; i++) {
      const file = await screenshot(`${name}-${i}`);
      if ((await colours(file)) > 100 && previous && (await difference(previous, file)) === 0) return file;
      previous = file;
      await delay(250);
    }
    throw new Error(`the window did not settle for ${name}`);
  };

  before(async () => {
    x = await startX({ windowManager: true });
    env = { ...process.env, DISPLAY: x.display };
    hub = startHub({ DISPLAY: x.display, WAYLAND_DISPLAY: undefined });
    await hub.stdout.next(/First paint at/, 120000);
    windowId = await findWindow(env, "^ZeloOrbyx$");
  });
  after(async () => {
    await hub?.stop();
    await x?.stop();
    if (!process.env.ZO_KEEP_SHOTS) shots.remove();
    else console.log(`screenshots in ${shots.folder}`);
  });

  test("window_opens_at_800_by_600_showing_the_styled_page", async () => {
    assert.deepEqual(await geometry(), { width: 800, height: 600 });
    const shot = await settledScreenshot("first");
    assert.ok((await colours(shot)) > 100, "the window shows a flat colour");
    const [r, g, b] = (await run("/usr/bin/convert", [shot, "-resize", "1x1!", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"])).stdout.split(" ").map(Number);
    assert.ok(b > g + 40 && r > g + 20, `the page is not violet on the whole: rgb(${r}, ${g}, ${b})`);
  });

  test("pointer_click_in_the_window_changes_the_page", async () => {
    // Where to click: the same page and style sheets laid out by Chromium at the same size.
    const chromium = await launchChromium({ width: 800, height: 600 });
    let box;
    let undoable;
    try {
      const page = await openHubPage(chromium.context);
      const toggle = await findToggle(page.page);
      box = await toggle.target.boundingBox();
      undoable = toggle.undone !== null;
      await page.close();
    } finally {
      await chromium.close();
    }
    const before = await settledScreenshot("before");
    const clickAt = [String(Math.round(box.x + box.width / 2)), String(Math.round(box.y + box.height / 2))];
    // The pointer arrives first and rests, as a person's would, so that the view sees it enter.
    const click = async () => {
      await xdotool("windowactivate", "--sync", windowId);
      await xdotool("mousemove", "--window", windowId, ...clickAt);
      await delay(300);
      await xdotool("click", "1");
      await delay(500);
    };
    await click();
    const opened = await settledScreenshot("opened");
    const changed = await difference(before, opened);
    assert.ok(changed > 500, `the click changed only ${changed} pixels`);

    if (!undoable) return;
    await click();
    const closed = await settledScreenshot("closed");
    const left = await difference(before, closed);
    assert.ok(left < changed / 10, `a second click did not close the section again: ${left} pixels differ from before, ${changed} after the first`);
  });

  test("window_carries_the_application_icon", async () => {
    const { stdout } = await run("xprop", ["-id", windowId, "_NET_WM_ICON"], { env });
    // xprop draws each image of the property under a line "Icon (<width> x <height>):".
    const sizes = [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((match) => [Number(match[1]), Number(match[2])]);
    assert.ok(sizes.length > 0 && sizes.every(([width, height]) => width > 0 && height > 0), stdout.slice(0, 200));
  });

  test("window_cannot_shrink_below_800_by_600_but_can_grow", async () => {
    await xdotool("windowsize", windowId, "400", "300");
    await delay(700);
    assert.deepEqual(await geometry(), { width: 800, height: 600 });
    await xdotool("windowsize", windowId, "1000", "700");
    await delay(700);
    assert.deepEqual(await geometry(), { width: 1000, height: 700 });
  });

  test("closing_the_window_ends_the_hub", async () => {
    await xdotool("windowactivate", "--sync", windowId);
    await xdotool("key", "--clearmodifiers", "alt+F4");
    const ended = await Promise.race([hub.exited, delay(20000).then(() => null)]);
    assert.deepEqual(ended, { code: 0, signal: null });
  });
});

// The work area the window manager makes of the screen less the panels' struts.
async function workArea(env) {
  const { stdout } = await run("xprop", ["-root", "_NET_WORKAREA"], { env });
  const [x, y, width, height] = stdout.match(/=\s*(.+)$/m)[1].split(",").slice(0, 4).map((value) => Number(value.trim()));
  return { x, y, width, height };
}

// The placed outer frame (the 800 x 600 page plus the window manager's border, a title bar at most
// 60 pixels high) lies inside the work area on all four edges, over the click's column, and as
// near the click's row as the area allows.
function assertBesideTheClick(placed, click, area) {
  const where = `placed at ${placed.x},${placed.y} for a click at ${click.x},${click.y} in ${JSON.stringify(area)}`;
  assert.ok(placed.x >= area.x && placed.y >= area.y, where);
  assert.ok(placed.x + 800 <= area.x + area.width && placed.y + 600 <= area.y + area.height, where);
  assert.ok(placed.x <= click.x && click.x <= placed.x + 812, where);
  assert.ok(Math.abs(placed.y + 330 - Math.min(Math.max(click.y, area.y + 330), area.y + area.height - 330)) <= 40, where);
}

describe("the hub's tray icon", () => {
  let x;
  let tray;
  let hub;
  let env;
  const xdotool = async (...args) => (await run("xdotool", args, { env })).stdout.trim();

  before(async () => {
    x = await startX({ windowManager: true });
    env = { ...process.env, DISPLAY: x.display };
    // A small XEmbed tray in the screen's top right corner, as a panel would hold it.
    tray = spawn("trayer", ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64", "--heighttype", "pixel", "--height", "32"], { env, stdio: "ignore" });
    await xdotool("search", "--sync", "--class", "trayer");
    hub = startHub({ DISPLAY: x.display, WAYLAND_DISPLAY: undefined });
    await hub.stdout.next(/First paint at/, 120000);
  });
  after(async () => {
    await hub?.stop();
    if (tray && tray.exitCode === null) {
      const exited = new Promise((resolve) => tray.on("exit", resolve));
      tray.kill("SIGTERM");
      await exited;
    }
    await x?.stop();
  });

  // The icon's window once the tray has embedded it and laid it out: its centre on the screen, the
  // same in two readings in a row (the tray moves an icon it has just taken in).
  async function embeddedIcon() {
    let last = null;
    for (let i = 0; i < 100; i++) {
      const { stdout } = await run("xwininfo", ["-root", "-tree"], { env });
      const panel = stdout.split("\n").findIndex((line) => line.includes('"panel": ("panel" "trayer")'));
      const icon = panel >= 0 ? stdout.split("\n").slice(panel + 1).find((line) => line.includes('"ZeloOrbyx"')) : undefined;
      const place = icon?.match(/(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
      if (place) {
        const [, width, height, left, top] = place.map(Number);
        const centre = { x: left + Math.floor(width / 2), y: top + Math.floor(height / 2) };
        if (last && last.x === centre.x && last.y === centre.y) return centre;
        last = centre;
      }
      await delay(200);
    }
    throw new Error("the tray never embedded the hub's icon, or kept moving it");
  }

  test("click_on_the_embedded_icon_moves_the_window_next_to_it", { timeout: 120000 }, async () => {
    const icon = await embeddedIcon();
    await xdotool("mousemove", String(icon.x), String(icon.y));
    await delay(200);
    await xdotool("click", "1");
    // Both the press and the release are clicks; each places the window at the same spot.
    const line = await hub.stdout.next(/New Position: WindowPlacement \{ x: (-?[\d.]+), y: (-?[\d.]+) \}/, 20000);
    const placed = { x: Number(line[1]), y: Number(line[2]) };
    // The panel is at the top: the window goes right below it, with its title bar on the screen.
    const area = await workArea(env);
    assert.equal(placed.y, area.y, `placed at y ${placed.y} for a click at y ${icon.y} on a panel above ${JSON.stringify(area)}`);
    assertBesideTheClick(placed, icon, area);
    await delay(500);
    // The icon's own window carries the hub's name too; the hub's window is the 800 x 600 one.
    let left;
    let top;
    for (const id of (await xdotool("search", "--onlyvisible", "--name", "^ZeloOrbyx$")).split("\n")) {
      const geometry = await xdotool("getwindowgeometry", id);
      if (geometry.includes("Geometry: 800x600")) [, left, top] = geometry.match(/Position: (-?\d+),(-?\d+)/).map(Number);
    }
    assert.ok(Math.abs(left - placed.x) <= 10 && top - placed.y >= 0 && top - placed.y <= 60, `the window is at ${left},${top}, placed at ${placed.x},${placed.y}`);
  });
});

// Panels of GNOME, KDE and most others show StatusNotifierItems, not XEmbed icons: the hub serves
// one over D-Bus when a watcher is on the session bus, and the panel's Activate(x, y) places the
// window as a click on the icon would.
describe("the hub's tray icon as a StatusNotifierItem", () => {
  const children = [];
  let x;
  let hub;
  let env;
  let watcher;
  const xdotool = async (...args) => (await run("xdotool", args, { env })).stdout.trim();
  const daemon = (command, args, extra = {}) => {
    const child = spawn(command, args, { env: { ...process.env, ...extra }, stdio: ["ignore", "pipe", "inherit"] });
    children.push(child);
    return new LineReader(child.stdout);
  };

  before(async () => {
    const bus = (await daemon("dbus-daemon", ["--session", "--nofork", "--print-address=1"]).next(/^(unix:.+)$/, 15000))[1];
    watcher = daemon(process.env.ZO_SNI_WATCHER, [], { DBUS_SESSION_BUS_ADDRESS: bus });
    await watcher.next(/^watching$/, 15000);
    x = await startX({ windowManager: true });
    env = { ...process.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus };
    hub = startHub({ DISPLAY: x.display, WAYLAND_DISPLAY: undefined, DBUS_SESSION_BUS_ADDRESS: bus });
    await hub.stdout.next(/First paint at/, 120000);
  });
  after(async () => {
    await hub?.stop();
    for (const child of children.reverse()) {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.on("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
    }
    await x?.stop();
  });

  test("activate_from_the_panel_moves_the_window_next_to_the_click", { timeout: 120000 }, async () => {
    const item = (await watcher.next(/^registered (.+)$/, 20000))[1];
    await hub.stdout.next(/Tray icon: the StatusNotifierItem/, 20000);
    // A panel along the bottom of the screen, clicked near its middle.
    const click = { x: 900, y: 1010 };
    await run("gdbus", ["call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
      "org.kde.StatusNotifierItem.Activate", String(click.x), String(click.y)], { env });
    const line = await hub.stdout.next(/New Position: WindowPlacement \{ x: (-?[\d.]+), y: (-?[\d.]+) \}/, 20000);
    const placed = { x: Number(line[1]), y: Number(line[2]) };
    assertBesideTheClick(placed, click, await workArea(env));
    await delay(500);
    const id = (await xdotool("search", "--onlyvisible", "--name", "^ZeloOrbyx$")).split("\n")[0];
    const [, left, top] = (await xdotool("getwindowgeometry", id)).match(/Position: (-?\d+),(-?\d+)/).map(Number);
    assert.ok(Math.abs(left - placed.x) <= 10 && top - placed.y >= 0 && top - placed.y <= 60, `the window is at ${left},${top}, placed at ${placed.x},${placed.y}`);
  });
});

describe("an update found at start", () => {
  const key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const download = "https://example.invalid/zelo/orbyx-9.9.9.dmg";
  const session = temporaryFolder("zo_session_");
  const opened = path.join(session.folder, "opened");
  const requests = [];
  let server;
  let x;
  let hub;
  let env;
  const xdotool = async (...args) => (await run("xdotool", args, { env })).stdout.trim();

  // The desktop session's default browser is a script that writes down the address it was given.
  function makeSession() {
    const recorder = path.join(session.folder, "record-url");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(recorder, 0o700);
    const applications = path.join(session.folder, "data", "applications");
    mkdirSync(applications, { recursive: true });
    writeFileSync(path.join(applications, "zo-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`);
    const config = path.join(session.folder, "config");
    mkdirSync(config, { recursive: true });
    writeFileSync(path.join(config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=zo-test-browser.desktop\n");
    return {
      XDG_DATA_HOME: path.join(session.folder, "data"),
      XDG_DATA_DIRS: path.join(session.folder, "data"),
      XDG_CONFIG_HOME: config,
      XDG_CONFIG_DIRS: config,
    };
  }

  before(async () => {
    const platform = `linux_${os.machine()}`;
    server = http.createServer((request, response) => {
      requests.push({ url: request.url, headers: request.headers });
      response.setHeader("Content-Type", "application/json");
      response.end(JSON.stringify({
        [platform]: { version: "9.9.9", url: download, checksum: "abc", changelog: "<b>Faster</b>", releaseDate: "2026-12-01", size: "12 MB" },
      }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    x = await startX({ windowManager: true });
    env = { ...process.env, DISPLAY: x.display };
    hub = startHub({
      DISPLAY: x.display,
      WAYLAND_DISPLAY: undefined,
      ...makeSession(),
      ZELO_ORBYX_UPDATE_ENDPOINT: `http://127.0.0.1:${server.address().port}/versions`,
      ZELO_ORBYX_UPDATE_KEY: key,
    });
  });
  after(async () => {
    await hub?.stop();
    await x?.stop();
    await new Promise((resolve) => server?.close(resolve));
    session.remove();
  });

  test("update_dialog_is_native_and_its_button_opens_the_download_in_the_browser", { timeout: 120000 }, async () => {
    const dialog = await findWindow(env, "^Update Available$", 120000);
    assert.equal(requests.length, 1);
    assert.equal(requests[0].url, "/versions");
    assert.equal(requests[0].headers["x-api-key"], key);
    await xdotool("windowactivate", "--sync", dialog);
    await xdotool("key", "--clearmodifiers", "Return");
    for (let i = 0; i < 100 && !existsSync(opened); i++) await delay(100);
    assert.equal(readFileSync(opened, "utf8"), `${download}\n`);
    const left = await run("xdotool", ["search", "--onlyvisible", "--name", "^Update Available$"], { env }).catch((error) => error);
    assert.equal(String(left.stdout ?? "").trim(), "", "the dialog closed");
  });
});

// With the simulated machine's dialogs (ZELO_ORBYX_DESKTOP=sim) the window behaves as under a real
// modal dialog: while one is open, a click on the page does nothing. The pipe hub beside it shows the
// same page in Chromium, which gives the place to click.
describe("a simulated dialog in the window", () => {
  let server;
  let x;
  let chromium;
  before(async () => {
    const platform = `linux_${os.machine()}`;
    server = http.createServer((request, response) => {
      response.setHeader("Content-Type", "application/json");
      response.end(JSON.stringify({
        [platform]: { version: "9.9.9", url: "https://example.invalid/orbyx.dmg", checksum: "abc", changelog: "Faster", releaseDate: "2026-12-01", size: "1 MB" },
      }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    x = await startX({ windowManager: true });
    chromium = await launchChromium(viewport);
  });
  after(async () => {
    await chromium?.close();
    await x?.stop();
    await new Promise((resolve) => server?.close(resolve));
  });

  test("while_the_update_dialog_is_open_the_window_ignores_clicks", { timeout: 180000 }, async () => {
    const folders = { pipe: hubFolder("zo_modal_", {}), window: hubFolder("zo_modal_window_", {}) };
    const env = {
      ZELO_ORBYX_DESKTOP: "sim",
      ZELO_ORBYX_UPDATE_ENDPOINT: `http://127.0.0.1:${server.address().port}/versions`,
      ZELO_ORBYX_UPDATE_KEY: "0123456789abcdef0123456789abcdef0123456789abcdef",
    };
    const session = await startSession({ context: chromium.context, folders, env, display: x.display });
    const windowed = session.windowed;
    const state = async () => (await windowed.control.send({ cmd: "state" })).state;
    try {
      await session.sees("Update");
      for (let i = 0; i < 200 && (await state()).open_dialogs === 0; i++) await delay(100);
      assert.equal((await state()).open_dialogs, 1);
      await session.clickButton("Update");
      await delay(1000);
      assert.deepEqual((await state()).opened_urls, [], "the window took a click under the open dialog");

      await windowed.control.send({ cmd: "answer_dialog" });
      await delay(500);
      await session.clickButton("Update");
      for (let i = 0; i < 100 && (await state()).opened_urls.length === 0; i++) await delay(100);
      assert.deepEqual((await state()).opened_urls, ["https://example.invalid/orbyx.dmg"]);
    } finally {
      await session.close();
      folders.pipe.remove();
      folders.window.remove();
    }
  });
});
