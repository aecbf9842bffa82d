// The hub's working loop on GNOME and on KDE Plasma with the renderer the bundle ships, glasses on USB
// from umockdev's test bed, and the desktop seen from outside through the test's probe
// (desktop_probe.mjs): on GNOME the first monitor shows a picture of two colours and the glasses'
// monitor is read back through a ScreenCast stream of the test's own; on KDE, whose virtual back end
// sends no frames of its outputs, KWin's own account of the renderer's window and of the pointer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { assetsDir } from "../../web/tests/harness.mjs";
import { launchChromium } from "../../web/tests/browser.mjs";
import { startProbe } from "./desktop_probe.mjs";
import { missingPrograms, waitFor } from "./desktop_session.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { asanOptions, glassesPath, startPlugger } from "./usb_plugger.mjs";
import { installedKwin, startGnomeSession, startKdeSession } from "./wayland_sessions.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const red = [255, 0, 0];
const blue = [0, 0, 255];
const green = [0, 255, 0];
const magenta = [255, 0, 255];
const near = (colour, [r, g, b]) => colour && Math.abs(colour[0] - r) < 40 && Math.abs(colour[1] - g) < 40 && Math.abs(colour[2] - b) < 40;

const missingCommon = missingPrograms(["dbus-daemon", "pipewire", "wireplumber", "busctl", "umockdev-wrapper"]);
if (!process.env.ZO_DESKTOP_PROBE || !existsSync(process.env.ZO_DESKTOP_PROBE)) missingCommon.push("the desktop probe (ZO_DESKTOP_PROBE, built as zo_desktop_probe)");
const missingGnome = [...missingCommon, ...missingPrograms(["mutter"])];
const missingKde = [...missingCommon, ...(existsSync(installedKwin) ? [] : ["kwin_wayland"])];

// The hub on `desktop` with the glasses plugged in and the monitor `choice` picked for them.
async function connectGlasses({ chromium, plugger, desktop, platform, choice, prefix, arSpace }) {
  const folders = { pipe: hubFolder(prefix, {}) };
  if (arSpace) {
    const settings = path.join(folders.pipe.home, "data", "zelo_orbyx");
    mkdirSync(settings, { recursive: true });
    writeFileSync(path.join(settings, "ar_space.json"), JSON.stringify(arSpace));
  }
  const env = {
    ZELO_ORBYX_PLATFORM: platform,
    ...desktop.hubEnv,
    UMOCKDEV_DIR: plugger.folder,
    LD_PRELOAD: "libumockdev-preload.so.0",
    ASAN_OPTIONS: asanOptions,
    // The bundled renderer, not the stand-in the other loops name; Mesa draws in software here.
    ZELO_ORBYX_RENDERER: undefined,
    LIBGL_ALWAYS_SOFTWARE: "1",
  };
  const session = await startSession({ context: chromium.context, folders, env });
  try {
    await session.sees("Waiting for smart glasses to connect...");
    await plugger.send(`plug ${glassesPath} 3318 0424 XREAL Air`, "plugged");
    await session.sees("Choose Desktop to use for Smart Glasses");
    await session.click(choice(session.page));
    await session.logged("Connected to VuVuzev");
    await session.sees("Desktops");
  } catch (error) {
    error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
    await endSession({ session, folders, plugger });
    throw error;
  }
  return { session, folders };
}

// The hub closed and the glasses unplugged, for the next test to plug them in again.
async function endSession({ session, folders, plugger }) {
  await session.close();
  folders.pipe.remove();
  await plugger.send(`unplug ${glassesPath}`, "unplugged").catch(() => {});
}

// The renderer's own lines, as the hub logged them.
const rendererSaid = (session, stream) => session.log.lines().filter((line) => line.includes(`[${stream}] `)).map((line) => line.slice(line.indexOf(`[${stream}] `) + stream.length + 3));

describe("the AR space on GNOME", { skip: missingGnome.length ? `not installed: ${missingGnome.join(", ")}` : false }, () => {
  let chromium;
  let gnome;
  let plugger;
  let probe;
  before(async () => {
    chromium = await launchChromium(viewport);
    // The desktop first, the glasses' monitor beside it.
    gnome = await startGnomeSession({ monitors: ["1920x1080", "1280x720"] });
    plugger = await startPlugger();
    probe = startProbe(gnome.env);
  });
  after(async () => {
    await probe?.stop();
    await plugger?.stop();
    await gnome?.stop();
    await chromium?.close();
  });

  test("the_glasses_monitor_shows_the_desktop_and_a_desktop_made_in_the_hub_and_enter_puts_the_pointer_on_the_desktop_in_view", async () => {
    const before = await gnome.monitors();
    assert.deepEqual(before.map((monitor) => monitor.connector), ["Meta-0", "Meta-1"]);
    await probe.show("desktop", "Meta-0", red, blue);
    // The wall far enough away that the desktop and the one made beside it are both in view.
    const { session, folders } = await connectGlasses({
      chromium, plugger, desktop: gnome, platform: "gnome", prefix: "zo_ar_space_gnome_", choice: (page) => page.getByText(/^Select: .* \(1280x720\)$/), arSpace: { distance: 6 },
    });
    // What was last read on the glasses' monitor goes into a failure's message.
    let seen = null;
    const found = async (colour) => (seen = await probe.find("glasses", colour));
    try {
      assert.ok(session.log.has("[stdout] AR space on the glasses' monitor Meta-1"), "the renderer on the glasses' monitor");
      await probe.record("glasses", "Meta-1");
      // The picture is painted again while the test waits: Mutter now and then leaves a client's
      // single repaint out of its screen casts. Red left of blue: the panel is upright, not mirrored.
      let left = null;
      let right = null;
      await waitFor(async () => {
        await probe.paint("desktop", red, blue);
        left = await found(red);
        right = await found(blue);
        return left !== null && right !== null && left[0] < right[0];
      }, "the desktop's red left of its blue on the glasses' monitor", 60000);
      await waitFor(async () => {
        await probe.paint("desktop", green, green);
        return (await found(green)) !== null && (await found(red)) === null && (await found(blue)) === null;
      }, "the desktop turned green, on the glasses' monitor", 30000);

      // A desktop made in the hub: Mutter lists it, and a picture shown on it comes to the wall,
      // right of the first desktop as it is right of it in Mutter's layout.
      await session.clickButton("Add Desktop");
      await session.sees("Add New Desktop");
      await session.click(session.page.getByRole("button", { name: "Add Desktop", exact: true }).last());
      let made = [];
      await waitFor(async () => (made = (await gnome.monitors()).filter((monitor) => !before.some((was) => was.connector === monitor.connector))).length === 1,
        "Mutter listing the desktop made in the hub", 30000);
      await probe.show("made", made[0].connector, magenta, magenta);
      await waitFor(async () => {
        await probe.paint("made", magenta, magenta);
        const panel = await found(magenta);
        return panel !== null && panel[0] > right[0];
      }, `the made desktop ${made[0].connector} as a panel right of the first on the glasses' monitor`, 60000);

      // The pointer into the AR space: onto the middle of the desktop in view, as Mutter reports it.
      await probe.record("desktop", "Meta-0");
      assert.notDeepEqual(await probe.cursor("desktop"), [960, 540]);
      await session.clickButton("Enter VuVuzev");
      await waitFor(async () => JSON.stringify(seen = await probe.cursor("desktop")) === "[960,540]", "the pointer at the middle of the desktop in view");
    } catch (error) {
      // The glasses' monitor as last seen, kept beside the test's output.
      const picture = path.join(os.tmpdir(), "zo_ar_space_gnome_glasses.ppm");
      if ((await probe.save("glasses", picture)) === "saved") error.message += `\nthe glasses' monitor as last seen: ${picture}`;
      error.message += `\nlast read: ${JSON.stringify(seen)}`;
      error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
      throw error;
    } finally {
      await endSession({ session, folders, plugger });
    }
  });
});

// The package's launcher entry for the renderer with its Exec pointed at the bundled renderer, as
// installing the package points it at the installed one; and one granting the probe fake input.
function grantingEntries() {
  const bundled = readdirSync(assetsDir).find((name) => name.startsWith("zelo_ar_space-"));
  const entry = readFileSync(path.join(here, "../../packaging/org.zeloorbyx.ArSpace.desktop"), "utf8");
  return {
    "org.zeloorbyx.ArSpace.desktop": entry.replace(/\nExec=[^\n]*/, `\nExec=${realpathSync(path.join(assetsDir, bundled))}`),
    "org.zeloorbyx.Probe.desktop": `[Desktop Entry]\nType=Application\nName=Desktop probe\nExec=${realpathSync(process.env.ZO_DESKTOP_PROBE)}\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n`,
  };
}

// The renderer's window as KWin has it: app id, whether fullscreen, and its place and size.
const windowsOfKwin = "(workspace.windowList ? workspace.windowList() : workspace.clientList()).filter((w) => w.resourceClass.indexOf('zeloorbyx') >= 0)"
  + ".map((w) => w.resourceClass + ' ' + w.fullScreen + ' ' + w.frameGeometry.x + ',' + w.frameGeometry.y + ' ' + w.frameGeometry.width + 'x' + w.frameGeometry.height).join(';')";

describe("the AR space on KDE Plasma", { skip: missingKde.length ? `not installed: ${missingKde.join(", ")}` : false }, () => {
  let chromium;
  let plugger;
  before(async () => {
    chromium = await launchChromium(viewport);
    plugger = await startPlugger();
  });
  after(async () => {
    await plugger?.stop();
    await chromium?.close();
  });

  test("granted_by_the_packages_entry_the_renderer_covers_the_glasses_output_records_the_other_and_enter_puts_the_pointer_there", async () => {
    const kde = await startKdeSession({ entries: grantingEntries() });
    const probe = startProbe(kde.env);
    let session;
    let folders;
    try {
      ({ session, folders } = await connectGlasses({
        chromium, plugger, desktop: kde, platform: "linux", prefix: "zo_ar_space_kde_", choice: (page) => page.getByText(/^Select: .* \(1920x1080\)$/).last(),
      }));
      const glasses = session.log.lines().find((line) => line.includes("[stdout] AR space on the glasses' monitor "));
      assert.match(glasses ?? "", /AR space on the glasses' monitor Virtual-1; panels: "Virtual-0" \(id \d+, 1920x1080 at 0,0\).*; capture: KWin's screencast global through PipeWire/);
      await waitFor(async () => (await kde.evaluate(windowsOfKwin)) === "org.zeloorbyx.ArSpace true 1920,0 1920x1080", "the renderer's window fullscreen on the glasses' output, as KWin has it");
      await session.log.until(() => rendererSaid(session, "stdout").some((line) => /panel \d+: recording Virtual-0 through PipeWire node \d+/.test(line)), "the desktop's output recorded");

      // The pointer away from the middle of the desktop in view, then into the AR space: there.
      await probe.move(300, 200);
      await waitFor(async () => JSON.stringify(await kde.pointer()) === "[300,200]", "the pointer where the probe put it");
      await session.clickButton("Enter VuVuzev");
      await waitFor(async () => JSON.stringify(await kde.pointer()) === "[960,540]", "the pointer at the middle of the desktop in view, as KWin has it");
      assert.deepEqual(rendererSaid(session, "stderr"), []);
    } catch (error) {
      if (session) error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
      throw error;
    } finally {
      if (session) await endSession({ session, folders, plugger });
      await probe.stop();
      await kde.stop();
    }
  });

  test("without_the_packages_entry_the_renderer_says_in_one_line_what_kde_refused_and_the_hub_shows_it", async () => {
    const kde = await startKdeSession();
    let session;
    let folders;
    try {
      ({ session, folders } = await connectGlasses({
        chromium, plugger, desktop: kde, platform: "linux", prefix: "zo_ar_space_kde_refused_", choice: (page) => page.getByText(/^Select: .* \(1920x1080\)$/).last(),
      }));
      // Still fullscreen on the glasses' output, without the panels KWin would not let it record.
      await waitFor(async () => (await kde.evaluate(windowsOfKwin)) === "org.zeloorbyx.ArSpace true 1920,0 1920x1080", "the renderer's window fullscreen on the glasses' output, as KWin has it");
      await session.log.until(() => rendererSaid(session, "stderr").some((line) => line.includes("portal: xdg-desktop-portal is not on the session bus")), "the portal's refusal");
      const refused = rendererSaid(session, "stderr").filter((line) => line.includes("kde: KDE grants screen capture only to the installed package"));
      assert.equal(refused.length, 1, rendererSaid(session, "stderr").join("\n"));
      assert.ok(refused[0].includes(realpathSync(path.join(assetsDir, readdirSync(assetsDir).find((name) => name.startsWith("zelo_ar_space-"))))), refused[0]);
      assert.ok(!rendererSaid(session, "stdout").some((line) => line.includes("recording Virtual-0")));
      // The page shows the refusal and still has the renderer connected.
      await session.page.getByText(/^kde: KDE grants screen capture only to the installed package/).first().waitFor({ timeout: 10000 });
      assert.equal(await session.page.getByText("Disconnected", { exact: true }).count(), 0);
    } catch (error) {
      if (session) error.message += `\nthe hub's log:\n${session.log.lines().slice(-60).join("\n")}`;
      throw error;
    } finally {
      if (session) await endSession({ session, folders, plugger });
      await kde.stop();
    }
  });
});
