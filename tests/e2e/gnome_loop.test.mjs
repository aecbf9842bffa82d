// The working loop on the GNOME back end, with no simulated part in the hub: its monitors come from a
// private headless Mutter, its virtual desktops are Mutter's ScreenCast monitors with the hub's own
// PipeWire consumer (PipeWire and WirePlumber run beside Mutter, on a session bus of the test's
// own), and its USB from umockdev's test bed, which the plugger fills from outside the hub. What
// Mutter lists is read from DisplayConfig with busctl, never through the hub.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { hubPath } from "../../web/tests/harness.mjs";
import { launchChromium } from "../../web/tests/browser.mjs";
import { missingPrograms, waitFor } from "./desktop_session.mjs";
import { startGnomeSession } from "./wayland_sessions.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { asanOptions, glassesPath, startPlugger } from "./usb_plugger.mjs";

const missing = missingPrograms(["dbus-daemon", "pipewire", "wireplumber", "mutter", "busctl", "umockdev-wrapper"]);

// `zelo_orbyx --status` for the hub of `folder`, given up on after `timeoutMs`.
function status(folder, env, timeoutMs) {
  return new Promise((resolve) => {
    const environment = { ...process.env, ...env, HOME: folder.home, XDG_DATA_HOME: path.join(folder.home, "data") };
    execFile(hubPath(), ["--status"], { env: environment, timeout: timeoutMs }, (error, stdout, stderr) => resolve({ status: error ? (error.code ?? error.signal) : 0, stdout, stderr }));
  });
}

describe("the working loop on the GNOME back end", { skip: missing.length ? `not installed: ${missing.join(", ")}` : false }, () => {
  let chromium;
  let gnome;
  let plugger;
  before(async () => {
    chromium = await launchChromium(viewport);
    gnome = await startGnomeSession();
    plugger = await startPlugger();
  });
  after(async () => {
    await plugger?.stop();
    await gnome?.stop();
    await chromium?.close();
  });

  test("glasses_plugged_a_monitor_chosen_a_desktop_made_and_removed_in_mutter_and_none_left_by_a_killed_hub", async () => {
    const folders = { pipe: hubFolder("zo_gnome_loop_hub_", {}) };
    const env = {
      ZELO_ORBYX_PLATFORM: "gnome",
      ...gnome.hubEnv,
      UMOCKDEV_DIR: plugger.folder,
      LD_PRELOAD: "libumockdev-preload.so.0",
      ASAN_OPTIONS: asanOptions,
    };
    const before = await gnome.monitors();
    assert.equal(before.length, 1);
    const session = await startSession({ context: chromium.context, folders, env });
    const made = (monitors) => monitors.filter((monitor) => !before.some((was) => was.connector === monitor.connector));
    try {
      await session.logged("Display back end: gnome (ZELO_ORBYX_PLATFORM=gnome)");
      await session.sees("Waiting for smart glasses to connect...");

      // The glasses on USB; Mutter's one monitor is offered for them.
      await plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
      await session.sees("Xreal (#1060) Connected");
      await session.sees("Choose Desktop to use for Smart Glasses");
      const offered = session.page.getByText(/^Select: .* \(1920x1080\)$/);
      assert.equal(await offered.count(), 1);
      await session.click(offered);
      await session.logged("Connected to VuVuzev");
      await session.sees("Desktops");

      // A desktop through the form, at a size and rate of its own; Mutter lists it so.
      await session.clickButton("Add Desktop");
      await session.sees("Add New Desktop");
      await session.page.getByPlaceholder("e.g., 1920").fill("1280");
      await session.page.getByPlaceholder("e.g., 1080").fill("800");
      await session.click(session.page.getByRole("combobox", { name: "Refresh rate", exact: true }));
      await session.click(session.page.getByRole("option", { name: "30", exact: true }));
      await session.click(session.page.getByRole("button", { name: "Add Desktop", exact: true }).last());
      await session.logged("Adding virtual monitor: VirtualDisplayConfig { width: 1280, height: 800, ppi: 110, hi_dpi: false, refresh_rate: 30,");
      await session.logged("Display Added", 30000);
      await session.seesNo("Add New Desktop");
      let added = [];
      await waitFor(async () => (added = made(await gnome.monitors())).length === 1, "Mutter listing the new desktop");
      assert.equal(added[0].width, 1280);
      assert.equal(added[0].height, 800);
      assert.ok(Math.abs(added[0].refresh - 30) < 0.01, `refresh rate ${added[0].refresh}`);

      await session.log.until(() => session.log.received().some((line) => line.startsWith('{"Activate"') && line.includes('"is_virtual":true')), "Activate for the new desktop");

      // Mutter stalled while the desktops are refreshed: the hub answers --status at once from what it
      // knows, since nothing on its window's thread waits for the bus (the refresh froze the window
      // for up to 10 s, and --status with it).
      gnome.pause();
      try {
        await session.click(session.page.getByRole("button", { name: "Refresh desktops" }));
        const answer = await status(folders.pipe, env, 3000);
        assert.equal(answer.status, 0, `--status with Mutter stopped: ${answer.stderr}`);
        const state = JSON.parse(answer.stdout);
        assert.equal(state.renderer, "connected");
        assert.equal(state.virtual_desktops.length, 1);
      } finally {
        gnome.resume();
      }

      // Removed from its card: gone from Mutter.
      await session.click(session.page.locator('button:has(svg[data-lucide="minus"])'));
      await session.logged("Removing Monitor");
      await waitFor(async () => made(await gnome.monitors()).length === 0, "Mutter no longer listing the removed desktop");

      // Another desktop, then the hub killed outright: Mutter ends what the hub's connection held.
      await session.clickButton("Add Desktop");
      await session.sees("Add New Desktop");
      await session.click(session.page.getByRole("button", { name: "Add Desktop", exact: true }).last());
      await waitFor(async () => made(await gnome.monitors()).length === 1, "Mutter listing the second desktop", 30000);
      session.pipe.hub.child.kill("SIGKILL");
      await session.pipe.hub.exited;
      await waitFor(async () => made(await gnome.monitors()).length === 0, "Mutter dropping the killed hub's desktop");
      assert.deepEqual(await gnome.monitors(), before);
    } catch (error) {
      error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
      throw error;
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });
});
