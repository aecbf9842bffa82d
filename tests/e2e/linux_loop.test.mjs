// The working loop on the Linux back end, with no simulated part in the hub: its displays come from
// a private Xorg (the dummy driver, the glasses' monitor one of its outputs), its USB from umockdev's
// test bed, which a small plugger fills from outside the hub, and the middle click and Control+E
// are made with XTest (xdotool), as a user's would reach any program.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchChromium } from "../../web/tests/browser.mjs";
import { run, startDummyXorg } from "../../web/tests/harness.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { asanOptions, glassesPath, startPlugger } from "./usb_plugger.mjs";

const newerGlassesPath = "/devices/pci0000:00/0000:00:14.0/usb3/3-2";

describe("the working loop on the Linux back end", () => {
  let chromium;
  let x;
  let plugger;
  const xenv = () => ({ ...process.env, DISPLAY: x.display });
  before(async () => {
    chromium = await launchChromium(viewport);
    x = await startDummyXorg();
    plugger = await startPlugger();
  });
  after(async () => {
    await plugger?.stop();
    await x?.stop();
    await chromium?.close();
  });

  test("glasses_plugged_chosen_steered_by_a_middle_click_and_control_e_then_unplugged", async () => {
    const folders = { pipe: hubFolder("zo_linux_loop_", {}) };
    const env = {
      ZELO_ORBYX_PLATFORM: "x11",
      DISPLAY: x.display,
      UMOCKDEV_DIR: plugger.folder,
      LD_PRELOAD: "libumockdev-preload.so.0",
      ASAN_OPTIONS: asanOptions,
    };
    const session = await startSession({ context: chromium.context, folders, env });
    const received = (fragment) => session.log.received().filter((line) => line.includes(fragment)).length;
    try {
      await session.logged("Display back end: x11 (ZELO_ORBYX_PLATFORM=x11)");
      await session.sees("Waiting for smart glasses to connect...");

      // Glasses newer than the hub from a glasses maker: offered, and used once the user says so.
      await plugger.send(`plug ${newerGlassesPath} 3318 043a XREAL Next`, "plugged");
      await session.sees("Unrecognised Xreal glasses (product 0x043a)");
      await session.sees("Waiting for smart glasses to connect...");
      await session.clickButton("Use as Xreal glasses");
      await session.sees("Xreal (#1082) Connected");
      await plugger.send(`unplug ${newerGlassesPath}`, "unplugged");
      await session.sees("Waiting for smart glasses to connect...");
      await session.seesNo("Unrecognised Xreal glasses (product 0x043a)");

      // Glasses in extended mode: their monitor comes on beside the first, and the device is on USB.
      const output = await x.plug(1920, 1920, 1080);
      await plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
      await session.sees("Xreal (#1060) Connected");
      await session.sees("Choose Desktop to use for Smart Glasses");
      await session.clickText(`Select: ${output} (1920x1080)`);
      await session.logged("Connected to VuVuzev");
      await session.sees("Desktops");
      const launch = JSON.parse(session.log.launches()[0]);
      assert.equal(launch.ar_device, String(0x3318));

      await run("xdotool", ["mousemove", "2400", "500", "click", "2"], { env: xenv() });
      await session.until((log) => received("MoveMouseToVuVuzev") === 1, "one MoveMouseToVuVuzev after the middle click");
      await run("xdotool", ["key", "ctrl+e"], { env: xenv() });
      await session.until((log) => received("MoveMouseToVuVuzev") === 3, "two more after Control+E, pressed and released");
      assert.ok(session.log.has("KeyboardShortcut called Called"));

      await plugger.send(`unplug ${glassesPath}`, "unplugged");
      await session.sees("Waiting for smart glasses to connect...");
      await session.logged("Process terminated via shutdown signal");
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });
});
