// The working loop in the real hub binary (simulated machine, stand-in renderer, the real page
// runtime in Chromium through the pipe host), and the other paths of the home, glasses and monitor
// pages: what the user sees and what the renderer receives.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { launchChromium } from "../../web/tests/browser.mjs";
import { delay, processTree, startHub } from "../../web/tests/harness.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { firstWorld, glassesDisplay, glassesUsb, laterWorld, playWorkingLoop } from "./working_loop.mjs";

describe("the working loop", () => {
  let chromium;
  before(async () => {
    chromium = await launchChromium(viewport);
  });
  after(async () => {
    await chromium?.close();
  });

  // A hub whose glasses are plugged in at start; `chosen` starts it with the glasses' desktop chosen
  // (chosen once in a first run that this helper plays).
  async function glassesSession({ chosen = true, world = laterWorld, env = {} } = {}) {
    const folders = { pipe: hubFolder("zo_e2e_", world) };
    let session = await startSession({ context: chromium.context, folders, env });
    await session.sees("Xreal (#1060) Connected");
    if (chosen) {
      await session.clickText("Select: XREAL Air (1920x1080)");
      await session.sees("Desktops");
    }
    const close = session.close;
    session.close = async () => {
      await close();
      folders.pipe.remove();
    };
    return session;
  }

  const received = (session, fragment) => session.log.received().filter((line) => line.includes(fragment)).length;

  test("working_loop_plays_every_step_from_first_start_to_the_next_start_and_each_page_state_passes_axe", async () => {
    const audited = [];
    const seen = await playWorkingLoop({ context: chromium.context, audited });
    assert.equal(seen.length, 16, seen.join("\n"));
    // The splash, every page state that gets a picture, and an open list.
    assert.equal(audited.length, 15, audited.join("\n"));
  });

  // Tab until `locator`'s element has the focus, and check that the user can see where it is.
  async function tabTo(page, locator, limit = 60) {
    const target = await locator.first().elementHandle();
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press("Tab");
      if (await target.evaluate((element) => element === document.activeElement)) {
        const shown = await target.evaluate((element) => {
          const style = getComputedStyle(element);
          return (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none";
        });
        assert.ok(shown, `the focus on ${locator} has no visible ring`);
        return;
      }
    }
    throw new Error(`Tab never reached ${locator}`);
  }

  test("the_working_loop_plays_with_the_keyboard_only", async () => {
    const folders = { pipe: hubFolder("zo_keys_", firstWorld) };
    const session = await startSession({ context: chromium.context, folders });
    const { page } = session;
    const button = (name) => page.getByRole("button", { name, exact: true });
    const press = async (locator, key = "Enter") => {
      await tabTo(page, locator);
      await page.keyboard.press(key);
    };
    try {
      await session.sees("Grant ScreenRecording Permission");
      await session.machine({ cmd: "set_permission", permission: "screen_recording", answer: "granted" });
      await press(button("Grant ScreenRecording Permission"));
      await press(button("Grant Accessibility Permission"), "Space");
      // The instructions open and close from the keyboard, and say so.
      const instructions = page.getByRole("button", { name: "Setup Instructions:" });
      const expanded = await instructions.getAttribute("aria-expanded");
      await press(instructions);
      await page.waitForFunction(([was]) => document.querySelector("[aria-expanded]").getAttribute("aria-expanded") !== was, [expanded]);
      await press(button("Continue"));
      await session.sees("Waiting for smart glasses to connect...");

      await session.machine({ cmd: "add_display", ...glassesDisplay });
      await session.machine({ cmd: "plug_usb", ...glassesUsb });
      await press(button("Select: XREAL Air (1920x1080)"));
      await session.sees("Desktops");
      await session.until((log) => log.launches().length === 1, "the renderer's launch record");

      // A card switched off with Space.
      await press(page.getByRole("switch", { name: "Show Built-in Display in VuVuzev" }), "Space");
      await session.until((log) => received(session, '{"Deactivate":{"id":1,') === 1, "Deactivate for display 1");

      // Its resolution chosen from the list with the arrows: the list opens on Enter, End reaches
      // the last option, Escape closes without choosing, Enter chooses.
      const resolution = page.getByRole("combobox", { name: "Resolution of Built-in Display", exact: true });
      await press(resolution);
      await page.getByRole("listbox").waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("listbox").waitFor({ state: "detached" });
      await resolution.press("ArrowDown");
      await resolution.press("End");
      const last = await page.getByRole("option").last().textContent();
      await page.waitForFunction(() => {
        const box = document.querySelector("[role=combobox][aria-expanded=true]");
        return box && document.getElementById(box.getAttribute("aria-activedescendant"))?.getAttribute("aria-selected") !== null;
      });
      assert.equal(await page.evaluate(() => {
        const box = document.querySelector("[role=combobox][aria-expanded=true]");
        return document.getElementById(box.getAttribute("aria-activedescendant")).textContent;
      }), last);
      await resolution.press("Enter");
      await session.until((log) => received(session, `"capture_resolution":"${last}"`) === 1, `the ${last} resolution`);
      // The renderer may hear of the choice before the page is updated.
      await page.waitForFunction((text) => document.querySelector('[role=combobox][aria-label^="Resolution of "]').textContent === text, last);
      assert.equal(await resolution.textContent(), last);

      // A desktop added through the form.
      await press(button("Add Desktop"));
      await session.sees("Add New Desktop");
      await tabTo(page, page.getByLabel("Desktop Name"));
      await page.keyboard.press("Control+A");
      await page.keyboard.type("Keys Desk");
      await press(button("Add Desktop").last());
      await session.logged("Display Added");
      await session.sees("Keys Desk");

      // And the pointer sent into the AR space.
      await press(button("Enter VuVuzev"));
      await session.until((log) => received(session, "MoveMouseToVuVuzev") === 1, "MoveMouseToVuVuzev");
      assert.deepEqual(session.pipe.problems, []);
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });

  test("try_without_glasses_starts_the_renderer_for_no_device_until_the_next_usb_list", async () => {
    const folders = { pipe: hubFolder("zo_e2e_", { displays: laterWorld.displays }) };
    const session = await startSession({ context: chromium.context, folders });
    try {
      await session.sees("Waiting for smart glasses to connect...");
      await session.clickButton("Try Without Glasses");
      await session.sees("Virtual Device Connected");
      await session.clickText("Select: XREAL Air (1920x1080)");
      await session.log.until(() => session.log.launches().length === 1, "a launch");
      assert.equal(JSON.parse(session.log.launches()[0]).ar_device, "0");
      await session.sees("Desktops");
      await session.machine({ cmd: "plug_usb", ...glassesUsb });
      await session.sees("Select a device to connect:");
      await session.logged("Process terminated via shutdown signal");
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });

  test("pen_arrange_enter_and_the_user_button_do_what_they_say", async () => {
    const session = await glassesSession();
    try {
      await session.clickButton("Arrange");
      await session.clickButton("Enter VuVuzev");
      await session.log.until(() => received(session, "MoveMouseToVuVuzev") === 1, "MoveMouseToVuVuzev");
      const state = await session.machine({ cmd: "state" });
      assert.equal(state.state.display_settings_opened, 1);

      await session.click(session.page.locator('button:has(svg[data-lucide="pen"])'));
      await session.logged("Stopping AR Space");
      await session.sees("Choose Desktop to use for Smart Glasses");
      await session.logged("ClientMessage Events: Disconnected");

      // The header's user button opens the information page; its back button returns home, where
      // the glasses are picked up again from nothing selected.
      await session.click(session.page.locator('button:has(svg[data-lucide="user"])'));
      await session.sees("Continue");
      await session.click(session.page.locator('button:has(svg[data-lucide="step-back"])'));
      await session.sees("Xreal (#1060) Connected");
    } finally {
      await session.close();
    }
  });

  test("the_add_desktop_form_accepts_plain_numbers_and_refuses_the_rest_with_an_error_line_only", async () => {
    const session = await glassesSession();
    try {
      await session.clickButton("Add Desktop");
      const width = session.page.getByPlaceholder("e.g., 1920");
      const submit = session.page.getByRole("button", { name: "Add Desktop", exact: true }).last();
      // A number field hands over what the browser makes of the text: " 1920" reaches the hub as
      // "1920" (the headless page tests cover that text as typed).
      for (const refused of ["19.2", "-1", "", "4294967296"]) {
        await width.fill(refused);
        await session.click(submit);
      }
      await session.log.until(() => session.log.count("Invalid input for virtual monitor") === 4, "four refusals");
      assert.equal(session.log.count("Adding virtual monitor: "), 0);
      // Beside the form, the field and what it takes; no toast but the start's "Please select a desktop".
      await session.sees("Width (px) must be a whole number from 1 to 16384.");
      assert.equal(await session.page.locator(".toast").filter({ hasNotText: "Please select a desktop" }).count(), 0);
      await session.sees("Add New Desktop");

      await width.fill("01920");
      await session.click(submit);
      await session.logged("Adding virtual monitor: VirtualDisplayConfig { width: 1920,");
      await session.seesNo("Add New Desktop");
      await session.clickButton("Add Desktop");
      await session.page.getByPlaceholder("e.g., 1080").fill("+1200");
      await session.click(submit);
      await session.logged("Adding virtual monitor: VirtualDisplayConfig { width: 1920, height: 1200,");
      await session.seesNo("Add New Desktop");

      // Removing the first new desktop: Deactivate, then its card goes.
      await session.log.until(() => received(session, '"is_virtual":true') >= 2, "both new desktops activated");
      await session.click(session.page.locator('button:has(svg[data-lucide="minus"])'));
      await session.logged("Removing Monitor");
      await session.log.until(() => session.log.received().some((line) => line.startsWith('{"Deactivate"') && line.includes('"is_virtual":true')), "Deactivate of the removed desktop");
      await session.page.locator('button:has(svg[data-lucide="minus"])').nth(1).waitFor({ state: "detached" });
    } finally {
      await session.close();
    }
  });

  test("a_desktop_that_cannot_be_made_keeps_the_form_open_with_a_toast", async () => {
    const session = await glassesSession();
    try {
      await session.machine({ cmd: "set_failure", what: "display_is_null", on: true });
      await session.clickButton("Add Desktop");
      await session.sees("Add New Desktop");
      await session.click(session.page.getByRole("button", { name: "Add Desktop", exact: true }).last());
      await session.sees("Failed to add desktop, please try again", 30000);
      await session.logged("Error adding virtual display: Failed to add virtual display");
      await session.sees("Add New Desktop");
    } finally {
      await session.close();
    }
  });

  test("a_pointer_request_without_a_connected_renderer_is_logged_and_shows_nothing", async () => {
    const session = await glassesSession({ chosen: false });
    try {
      await session.sees("Please select a desktop");
      await session.machine({ cmd: "click_middle" });
      await session.logged("Shortcut Called");
      await session.logged("Error sending event: ");
      assert.equal(await session.page.getByRole("alert").count(), 1);
    } finally {
      await session.close();
    }
  });

  test("names_from_outside_are_shown_as_text_never_as_markup", async () => {
    const markup = '<img src="x" onerror="window.zoInjected=1">';
    const world = { displays: [laterWorld.displays[0], { ...glassesDisplay, name: markup }], usb_devices: [glassesUsb] };
    const session = await glassesSession({ chosen: false, world });
    try {
      await session.sees(`Select: ${markup} (1920x1080)`);
      assert.equal(await session.page.locator("img").count(), 0);
      assert.equal(await session.page.evaluate(() => window.zoInjected), undefined);
      assert.deepEqual(session.pipe.problems, []);
    } finally {
      await session.close();
    }
  });

  // One hub per user: a second start (a double click on the launcher, an autostart and a manual
  // start) must leave the running hub, its renderer link and its files alone.
  test("a_second_start_brings_the_running_hub_forward_and_leaves_its_renderer_link_alone", async () => {
    const folders = { pipe: hubFolder("zo_e2e_", laterWorld) };
    const session = await startSession({ context: chromium.context, folders });
    try {
      await session.sees("Xreal (#1060) Connected");
      await session.clickText("Select: XREAL Air (1920x1080)");
      await session.sees("Desktops");
      const home = folders.pipe.home;
      const second = startHub({ HOME: home, XDG_DATA_HOME: path.join(home, "data"), ZELO_ORBYX_HOST: "pipe", DISPLAY: undefined });
      await second.stdout.next(/^ZeloOrbyx is already running; its window was brought to the front$/);
      assert.deepEqual(await second.exited, { code: 0, signal: null });
      await second.stop();
      await session.logged("Another start asked for the window");

      await session.machine({ cmd: "click_middle" });
      await session.log.until(() => received(session, "MoveMouseToVuVuzev") === 1, "MoveMouseToVuVuzev through the first hub's link");
      assert.equal(session.log.count("Connected to VuVuzev"), 1);
    } finally {
      await session.close();
      folders.pipe.remove();
    }
  });

  // A hub killed outright takes its renderer with it, whether the renderer has connected yet or
  // not, and stands in the way of no later start.
  for (const connected of [true, false]) {
    test(`a_hub_killed_with_sigkill_leaves_no_renderer_${connected ? "connected" : "still_starting"}_and_a_new_start_works_at_once`, async () => {
      const folders = { pipe: hubFolder("zo_e2e_", laterWorld) };
      const env = connected ? {} : { ZELO_AR_SPACE_NO_CONNECT: "1" };
      let session = await startSession({ context: chromium.context, folders, env });
      try {
        await session.sees("Xreal (#1060) Connected");
        await session.clickText("Select: XREAL Air (1920x1080)");
        await session.log.until(() => session.log.launches().length === 1, "the renderer's launch");
        if (connected) await session.logged("Connected to VuVuzev");
        // The choice is saved off the window's thread; a kill before it is written would leave the
        // next start without a desktop, which is not what this case is about.
        const settings = path.join(folders.pipe.home, "data", "zelo_orbyx");
        const saved = () => existsSync(path.join(settings, "selected_monitor")) && !readdirSync(settings).some((name) => name.endsWith(".tmp"));
        for (let i = 0; i < 200 && !saved(); i++) await delay(25);
        assert.ok(saved(), "the chosen desktop was saved");
        const hub = session.pipe.hub.child;
        const renderers = processTree(hub.pid).filter((pid) => pid !== hub.pid && /zelo_ar_space/.test(readFileSync(`/proc/${pid}/cmdline`, "utf8")));
        assert.equal(renderers.length, 1);
        hub.stdin.on("error", () => {});
        hub.kill("SIGKILL");
        await session.pipe.hub.exited;
        const alive = (pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
        for (let i = 0; i < 100 && alive(renderers[0]); i++) await delay(50);
        assert.equal(alive(renderers[0]), false, "the renderer outlived the hub");
        await session.close();

        session = await startSession({ context: chromium.context, folders, env: {} });
        await session.sees("Desktops");
      } finally {
        await session.close();
        folders.pipe.remove();
      }
    });
  }
});
