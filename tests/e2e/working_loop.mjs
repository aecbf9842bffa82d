// One run of the working loop, step by step, as the user and the renderer see it. Each step waits
// for what it must show and throws when it does not come; `seen` collects the steps that passed.
import assert from "node:assert/strict";
import path from "node:path";
import { delay } from "../../web/tests/harness.mjs";
import { openPage } from "../../web/tests/browser.mjs";
import { auditPage, hubFolder, startSession } from "./session.mjs";

export const glassesUsb = { registry_id: 4294968306, vendor_id: 13101, product_id: 1060, product: "XREAL Air" };
// Glasses in extended mode add a display beside the built-in one.
export const glassesDisplay = { id: 2, x: 1512, y: 0, width: 1920, height: 1080, name: "XREAL Air", refresh_rate: 60, model_number: 1060 };

// The machine of the first start: both permissions still to be granted, the first one refused.
export const firstWorld = { permissions: { screen_recording: "refused", accessibility: "granted_after_prompt" }, virtual_display_delay_ms: 1500 };
// The machine of the next start: permissions granted, the glasses plugged in and their display on.
export const laterWorld = { displays: [
  { id: 1, width: 1512, height: 982, scale_factor: 2.0, name: "Built-in Display", refresh_rate: 120, model_number: 41240, main: true },
  glassesDisplay,
], usb_devices: [glassesUsb] };

// The renderer ends after this many messages of the loop (four card changes, one new desktop, three
// pointer requests), so that the page shows its "Disconnected" state.
export const messagesBeforeRendererLeaves = 8;

const received = (log, fragment) => log.received().filter((line) => line.includes(fragment)).length;

export async function playWorkingLoop({ context, display = null, shots = null, seen = [], audited = null }) {
  const folders = { pipe: hubFolder("zo_loop_", firstWorld), window: display ? hubFolder("zo_loop_window_", firstWorld) : null };
  const step = async (name, body) => {
    await body();
    seen.push(name);
  };
  const env = { ZELO_AR_SPACE_EXIT_AFTER_MESSAGES: String(messagesBeforeRendererLeaves) };
  let session = await startSession({ context, folders, env, display, shots, audited });
  try {
    await step("the splash page", async () => {
      if (audited) {
        const splash = await openPage(context, session.pipe.firstHtml, () => {});
        await auditPage(splash.page, "splash");
        audited.push("splash");
        await splash.page.close();
      }
      // The gate replaces the splash at once; its picture comes from the page's first rendering,
      // shown without the updates that follow.
      assert.match(session.pipe.firstHtml, /class="spinner"/);
      if (shots) {
        const splash = await openPage(context, session.pipe.firstHtml, () => {});
        await splash.page.setViewportSize({ width: 800, height: 600 });
        await delay(300);
        await splash.page.screenshot({ path: path.join(shots, "00-splash.png") });
        await splash.page.close();
      }
    });

    await step("the information page, screen recording missing", async () => {
      await session.sees("Grant ScreenRecording Permission");
      await session.sees("screen recording permission is required to capture display and present in virtual world");
      await session.logged("Recording permission not granted");
      await session.shot("user-screen-recording-missing");
      await session.clickButton("Grant ScreenRecording Permission");
      await session.sees("Failed to verify permission");
      await session.shot("user-grant-refused");
    });

    await step("the information page, accessibility missing", async () => {
      await session.machine({ cmd: "set_permission", permission: "screen_recording", answer: "granted" });
      await session.clickButton("Grant ScreenRecording Permission");
      await session.sees("Grant Accessibility Permission");
      await session.sees("Accessibility permission required to move your mouse from virtual world to the desktop");
      await session.seesNo("Failed to verify permission", 10000);
      await session.shot("user-accessibility-missing");
    });

    await step("the information page with the instructions", async () => {
      await session.clickButton("Grant Accessibility Permission");
      await session.sees("Setup Instructions:");
      await session.sees("Control Instructions:");
      await session.shot("user-instructions");
      await session.clickButton("Continue");
    });

    await step("the home page waiting for glasses", async () => {
      await session.sees("Waiting for smart glasses to connect...");
      await session.logged("App Initialized");
      await session.shot("home-waiting");
      await session.clickButton("Refresh");
      await session.sees("No Glasses Connected");
    });

    await step("1. glasses plugged in: listed, monitors refreshed, the only device selected", async () => {
      await session.machine({ cmd: "add_display", ...glassesDisplay });
      await session.machine({ cmd: "plug_usb", ...glassesUsb });
      await session.sees("Xreal (#1060) Connected");
      await session.logged('Devices: [ArDevice { id: "DeviceId(4294968306)", name: "Xreal (#1060)"');
      await session.sees("Disconnect");
    });

    await step("2. no desktop chosen yet: the page asks for one", async () => {
      await session.sees("Please select a desktop");
      await session.sees("Choose Desktop to use for Smart Glasses");
      await session.shot("glasses-choose-desktop");
      assert.equal(session.log.launches().length, 0);
      await session.clickText("Select: XREAL Air (1920x1080)");
      await session.sees("Extended Desktop: XREAL Air");
    });

    await step("3. the renderer connects: the desktop section", async () => {
      await session.logged("Connected to VuVuzev");
      await session.sees("Desktops");
      await session.until((log) => log.launches().length === 1, "the renderer's launch record");
      const launch = JSON.parse(session.log.launches()[0]);
      assert.equal(launch.monitor.id, 2);
      assert.equal(launch.ar_device, "13101");
      assert.deepEqual(launch.initial_rendering_monitors.map((m) => m.id), [1]);
      await session.shot("glasses-desktops");
    });

    await step("4. a desktop card switched off and on, its resolution and fps changed", async () => {
      const card = session.page.getByRole("switch");
      await session.click(card);
      await session.until((log) => received(log, '{"Deactivate":{"id":1,') === 1, "Deactivate for display 1");
      assert.match(session.log.received().at(-1), /"enabled":false/);
      await session.click(card);
      await session.until((log) => received(log, '{"Activate":{"id":1,') === 1, "Activate for display 1");
      await session.clickText("1080p");
      await session.audit("a card's resolution list open");
      await session.clickText("Captured");
      await session.until((log) => received(log, '"capture_resolution":"Captured"') === 1, "the Captured resolution");
      await session.clickText("60");
      await session.clickText("90");
      await session.until((log) => received(log, '"capture_fps":"F90"') === 1, "90 fps");
      await session.shot("glasses-card-changed");
    });

    await step("5. Add Desktop: a virtual display created, listed, marked virtual, activated", async () => {
      await session.clickButton("Add Desktop");
      await session.sees("Add New Desktop");
      await session.shot("add-desktop-form");
      await session.click(session.page.getByRole("button", { name: "Add Desktop", exact: true }).last());
      await session.logged("Adding virtual monitor: VirtualDisplayConfig { width: 1920, height: 1080, ppi: 110, hi_dpi: false, refresh_rate: 60, name: \"ZeloDesktop 3\" }");
      await session.logged("Display Added");
      await session.seesNo("Add New Desktop");
      await session.sees("ZeloDesktop 3");
      await session.until((log) => log.received().some((line) => line.startsWith('{"Activate"') && line.includes('"is_virtual":true')), "Activate for the new desktop");
      const state = await session.machine({ cmd: "state" });
      assert.equal(state.state.virtual_displays.length, 1);
      await session.shot("glasses-desktop-added");
    });

    await step("6. a middle click and Control+E send the pointer into the AR space", async () => {
      await session.machine({ cmd: "click_middle" });
      await session.until((log) => received(log, "MoveMouseToVuVuzev") === 1, "one MoveMouseToVuVuzev for the middle click");
      await session.machine({ cmd: "press_hot_key", key: "Control+E" });
      await session.until((log) => received(log, "MoveMouseToVuVuzev") === 3, "two more for one Control+E stroke");
      assert.equal(session.log.count("KeyboardShortcut called Called"), 2);
    });

    await step("the renderer leaves: Disconnected, then Connect starts it again", async () => {
      await session.sees("Disconnected");
      await session.sees("Connect");
      await session.shot("glasses-disconnected");
      await session.clickButton("Connect");
      await session.sees("Desktops");
      await session.until((log) => log.launches().length === 2, "a second launch");
    });

    await step("the device list: Disconnect, then Connect on the listed glasses", async () => {
      await session.clickButton("Disconnect");
      await session.sees("Select a device to connect:");
      await session.logged("Disconnect Glasses");
      await session.shot("home-devices");
      await session.clickButton("Connect");
      await session.sees("Desktops");
    });

    await step("7. glasses unplugged: selection cleared, renderer killed, Disconnected", async () => {
      // The glasses' display stays listed here, so that the next start finds the kept desktop.
      await session.machine({ cmd: "unplug_usb", registry_id: glassesUsb.registry_id });
      await session.sees("Waiting for smart glasses to connect...");
      await session.logged("Process terminated via shutdown signal");
      await session.logged("ClientMessage Events: Disconnected");
      // Every page state above drew in the page without a warning: no icon without its drawing,
      // nothing asked of a server outside the hub.
      assert.deepEqual(session.pipe.problems, []);
    });
  } finally {
    await session.close();
  }

  // The next start: the chosen desktop was kept. The renderer is told not to connect, so the page
  // stays at "Connecting..." and Retry starts nothing new.
  folders.pipe.setWorld(laterWorld);
  folders.window?.setWorld(laterWorld);
  session = await startSession({ context, folders, env: { ZELO_AR_SPACE_NO_CONNECT: "1" }, display, shots, audited });
  try {
    await step("2. the next start: the renderer starts at once on the kept desktop", async () => {
      await session.sees("Xreal (#1060) Connected");
      await session.sees("Extended Desktop: XREAL Air");
      await session.until((log) => log.launches().length === 1, "the renderer's launch record");
      assert.equal(JSON.parse(session.log.launches()[0]).monitor.id, 2);
      await session.logged("[stdout] args: ");
      await session.sees("Connecting...");
      await session.shot("glasses-connecting");
      await session.clickButton("Retry");
      await session.logged("VuVuzev is already running");
      assert.equal(session.log.launches().length, 1);
    });

    await step("the layout comes back: the card changed in step 4 and the desktop added in step 5 are in the launch record", async () => {
      await session.logged('Making the remembered virtual desktop again: VirtualDisplayConfig { width: 1920, height: 1080, ppi: 110, hi_dpi: false, refresh_rate: 60, name: "ZeloDesktop 3" }');
      const others = JSON.parse(session.log.launches()[0]).initial_rendering_monitors;
      const panel = others.find((monitor) => monitor.id === 1);
      assert.ok(panel, JSON.stringify(others));
      assert.equal(panel.properties.enabled, true);
      assert.equal(panel.properties.capture_resolution, "Captured");
      assert.equal(panel.properties.capture_fps, "F90");
      const desk = others.find((monitor) => monitor.friendly_name === "ZeloDesktop 3");
      assert.ok(desk, JSON.stringify(others));
      assert.equal(desk.properties.is_virtual, true);
      assert.equal(desk.width, 1920);
      const state = await session.machine({ cmd: "state" });
      assert.deepEqual(state.state.virtual_displays.map((display) => display.id), [desk.id]);
    });
  } finally {
    await session.close();
    folders.pipe.remove();
    folders.window?.remove();
  }
  return seen;
}
