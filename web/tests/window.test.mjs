// The hub's real window (GTK 3 + WebKitGTK) under a private Xvfb with openbox: its size and minimum
// size, what it shows, a real pointer click, and closing it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { delay, run, startHub, startX, temporaryFolder } from "./harness.mjs";
import { findToggle, launchChromium, openHubPage } from "./browser.mjs";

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
    windowId = (await xdotool("search", "--sync", "--onlyvisible", "--name", "^ZeloOrbyx$")).split("\n")[0];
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
