// The working loop on the KDE back end, with no simulated part in the hub: its monitors come from a
// private KWin on its virtual back end (a copy of kwin_wayland, whose installed binary carries file
// capabilities some sandboxes refuse to run), its Control+E from KDE's global shortcut service that
// KWin serves on a session bus of the test's own, and its USB from umockdev's test bed, which the
// plugger fills from outside the hub. The hub picks the back end itself from the session. What KWin
// lists is read from its supportInformation with busctl, and the shortcut is invoked through the
// service's D-Bus, never through the hub.
//
// A hub run from its build folder has no installed desktop entry, so KWin grants it no virtual
// outputs: the loop checks that "Add Desktop" says so and what to do.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { launchChromium } from "../../web/tests/browser.mjs";
import { missingPrograms } from "./desktop_session.mjs";
import { installedKwin, startKdeSession } from "./wayland_sessions.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { asanOptions, glassesPath, startPlugger } from "./usb_plugger.mjs";

const missing = missingPrograms(["dbus-daemon", "pipewire", "wireplumber", "busctl", "umockdev-wrapper"]);
if (!existsSync(installedKwin)) missing.push("kwin_wayland");

describe("the working loop on the KDE back end", { skip: missing.length ? `not installed: ${missing.join(", ")}` : false }, () => {
  let chromium;
  let kde;
  let plugger;
  before(async () => {
    chromium = await launchChromium(viewport);
    kde = await startKdeSession();
    plugger = await startPlugger();
  });
  after(async () => {
    await plugger?.stop();
    await kde?.stop();
    await chromium?.close();
  });

  test("glasses_plugged_an_output_of_kwin_chosen_control_e_through_kdes_shortcuts_and_desktops_refused_with_the_reason", async () => {
    const folders = { pipe: hubFolder("zo_kde_loop_hub_", {}) };
    // "linux": picked from the session, as when nothing is asked for.
    const env = {
      ZELO_ORBYX_PLATFORM: "linux",
      ...kde.hubEnv,
      UMOCKDEV_DIR: plugger.folder,
      LD_PRELOAD: "libumockdev-preload.so.0",
      ASAN_OPTIONS: asanOptions,
    };
    assert.deepEqual(await kde.outputs(), ["Virtual-0 0,0,1920x1080", "Virtual-1 1920,0,1920x1080"]);
    const session = await startSession({ context: chromium.context, folders, env });
    try {
      await session.logged("Display back end: kde");
      await session.sees("Waiting for smart glasses to connect...");

      // The glasses on USB; both of KWin's outputs are offered for them.
      await plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
      await session.sees("Xreal (#1060) Connected");
      await session.sees("Choose Desktop to use for Smart Glasses");
      const offered = session.page.getByText(/^Select: .* \(1920x1080\)$/);
      assert.equal(await offered.count(), 2);
      await session.click(offered.first());
      await session.logged("Connected to VuVuzev");
      await session.sees("Desktops");

      // Control+E is the hub's action in KDE's shortcuts, by name; invoked there, it reaches the renderer.
      await session.logged("Hot key Control+E registered with KDE's global shortcuts");
      assert.deepEqual(await kde.shortcuts(), ["ZeloOrbyx: Send the pointer into the AR space"]);
      await kde.invoke("enter-ar-space");
      await session.log.until(() => session.log.received().some((line) => line.includes("MoveMouseToVuVuzev")), "MoveMouseToVuVuzev at the renderer");

      // Not installed, so KWin makes no outputs for it: the form says why and what to do.
      await session.clickButton("Add Desktop");
      await session.sees("Add New Desktop");
      await session.click(session.page.getByRole("button", { name: "Add Desktop", exact: true }).last());
      await session.sees(/KWin lets only installed programs add virtual desktops\. Install the hub's package/);
      assert.equal((await kde.outputs()).length, 2);
    } catch (error) {
      error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
      throw error;
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });
});
