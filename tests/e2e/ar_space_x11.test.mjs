// The hub's working loop on X11 with the renderer the bundle ships: a private Xorg (the dummy
// driver, the glasses' monitor one of its outputs), glasses on USB from umockdev's test bed, and what
// the wearer sees read back from the glasses' monitor. The root window's picture is one colour on
// the first monitor and green on the glasses' own, so that only the AR space can bring the first
// monitor's colour there.
import { after, before, describe, test } from "node:test";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchChromium } from "../../web/tests/browser.mjs";
import { run, startDummyXorg } from "../../web/tests/harness.mjs";
import { waitFor } from "./desktop_session.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { asanOptions, glassesPath, startPlugger } from "./usb_plugger.mjs";

describe("the AR space on X11", () => {
  let chromium;
  let x;
  let plugger;
  const pictures = mkdtempSync(path.join(os.tmpdir(), "zo_ar_space_pictures_"));
  const xenv = () => ({ ...process.env, DISPLAY: x.display });
  // The colour at (px, py) of the screen, as [red, green, blue] from 0 to 255.
  const pixel = async (px, py) => {
    const { stdout } = await run("import", ["-window", "root", "-crop", `1x1+${px}+${py}`, "-depth", "8", "txt:-"], { env: xenv() });
    const match = stdout.match(/\((\d+),(\d+),(\d+)/);
    return match ? match.slice(1, 4).map(Number) : null;
  };
  // The root window's picture: `left` on the first monitor, green on the glasses'. ImageMagick's
  // display ends with status 1 after setting it, so the picture is checked instead.
  const paint = async (left) => {
    const picture = path.join(pictures, "root.png");
    spawnSync("convert", ["-size", "1920x1080", `xc:${left}`, "-size", "1920x1080", "xc:#00ff00", "+append", picture]);
    spawnSync("display", ["-window", "root", picture], { env: xenv() });
  };
  const near = (colour, [r, g, b]) => colour && Math.abs(colour[0] - r) < 40 && Math.abs(colour[1] - g) < 40 && Math.abs(colour[2] - b) < 40;
  before(async () => {
    chromium = await launchChromium(viewport);
    x = await startDummyXorg();
    plugger = await startPlugger();
  });
  after(async () => {
    await plugger?.stop();
    await x?.stop();
    await chromium?.close();
    rmSync(pictures, { recursive: true, force: true });
  });

  test("the_glasses_monitor_shows_the_other_desktop_live_follows_its_card_and_takes_the_pointer", async () => {
    const folders = { pipe: hubFolder("zo_ar_space_x11_", {}) };
    const env = {
      ZELO_ORBYX_PLATFORM: "x11",
      DISPLAY: x.display,
      UMOCKDEV_DIR: plugger.folder,
      LD_PRELOAD: "libumockdev-preload.so.0",
      ASAN_OPTIONS: asanOptions,
      // The bundled renderer, not the stand-in the other loops name.
      ZELO_ORBYX_RENDERER: undefined,
    };
    const glasses = await x.plug(1920, 1920, 1080);
    await paint("#ff0000");
    await waitFor(async () => near(await pixel(1920 + 100, 100), [0, 255, 0]), "green on the glasses' monitor before the AR space");
    await run("xdotool", ["mousemove", "100", "100"], { env: xenv() });
    const session = await startSession({ context: chromium.context, folders, env });
    // Near the middle of the glasses' monitor, where the wall's panel in view is drawn, away from
    // where the pointer is drawn on it; the last colour read there goes into a failure's message.
    let seen = null;
    const middle = async () => (seen = await pixel(1920 + 960 + 240, 540 + 160));
    try {
      await session.sees("Waiting for smart glasses to connect...");
      await plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
      await session.sees("Choose Desktop to use for Smart Glasses");
      await session.clickText(`Select: ${glasses} (1920x1080)`);
      await session.logged("Connected to VuVuzev");
      await session.sees("Desktops");

      await waitFor(async () => near(await middle(), [255, 0, 0]), "the first desktop's red on the glasses' monitor");
      await paint("#0000ff");
      await waitFor(async () => near(await middle(), [0, 0, 255]), "the first desktop turned blue, on the glasses' monitor");

      // The pointer into the AR space: onto the desktop in view, the first monitor.
      await session.clickButton("Enter VuVuzev");
      await waitFor(async () => {
        const { stdout } = await run("xdotool", ["getmouselocation", "--shell"], { env: xenv() });
        const [, px] = stdout.match(/X=(\d+)/);
        const [, py] = stdout.match(/Y=(\d+)/);
        return Math.abs(Number(px) - 960) < 20 && Math.abs(Number(py) - 540) < 20;
      }, "the pointer at the middle of the desktop in view");

      // The card switched off: its panel leaves the wall.
      await session.click(session.page.getByRole("switch", { name: "Show DUMMY0 in VuVuzev" }));
      await waitFor(async () => !near(await middle(), [0, 0, 255]), "the switched-off desktop gone from the glasses' monitor");
    } catch (error) {
      error.message += `\nthe middle of the glasses' monitor was last ${JSON.stringify(seen)}`;
      error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
      throw error;
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });
});
