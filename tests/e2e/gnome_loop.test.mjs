// The working loop on the GNOME back end, with no simulated part in the hub: its monitors come from a
// private headless Mutter, its virtual desktops are Mutter's ScreenCast monitors with the hub's own
// PipeWire consumer (PipeWire and WirePlumber run beside Mutter, on a session bus of the test's
// own), and its USB from umockdev's test bed, which the plugger fills from outside the hub. What
// Mutter lists is read from DisplayConfig with busctl, never through the hub.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchChromium } from "../../web/tests/browser.mjs";
import { delay, run, temporaryFolder } from "../../web/tests/harness.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { asanOptions, startPlugger } from "./usb_plugger.mjs";

const glassesPath = "/devices/pci0000:00/0000:00:14.0/usb3/3-1";
const waylandName = "zo-e2e-wayland";

function installed(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
}
const missing = ["dbus-daemon", "pipewire", "wireplumber", "mutter", "busctl", "umockdev-wrapper"].filter((program) => !installed(program));

async function waitFor(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await delay(50);
  }
}

// A GNOME session of the test's own, as the back end's tests start it: the bus first, then PipeWire
// (Mutter offers ScreenCast only when PipeWire runs before it), then Mutter with one monitor.
async function startGnomeSession() {
  const root = temporaryFolder("zo_gnome_loop_");
  const folder = root.folder;
  const home = path.join(folder, "home");
  for (const name of ["config", "data", "state", "cache"]) mkdirSync(path.join(home, name), { recursive: true });
  const busAddress = `unix:path=${path.join(folder, "bus")}`;
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: folder,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_STATE_HOME: path.join(home, "state"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    GSETTINGS_BACKEND: "memory",
  };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE"]) delete env[name];
  // No activatable services: nothing of the desktop starts on this bus.
  writeFileSync(path.join(folder, "bus.conf"), `<busconfig>
  <type>session</type>
  <listen>${busAddress}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const children = [];
  const start = (command, args) => {
    const log = openSync(path.join(folder, `${command}.log`), "a");
    const child = spawn(command, args, { env, stdio: ["ignore", log, log] });
    children.push(child);
    return child;
  };
  const logOf = (command) => (existsSync(path.join(folder, `${command}.log`)) ? readFileSync(path.join(folder, `${command}.log`), "utf8") : "");
  const hasOwner = async (name) => {
    const reply = await run("busctl", ["--address=" + busAddress, "call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s", name]).catch(() => null);
    return reply?.stdout.trim() === "b true";
  };

  start("dbus-daemon", ["--nofork", `--config-file=${path.join(folder, "bus.conf")}`]);
  await waitFor(() => existsSync(path.join(folder, "bus")), "the session bus");
  start("pipewire", []);
  await waitFor(() => existsSync(path.join(folder, "pipewire-0")), "PipeWire's socket");
  start("wireplumber", []);
  start("mutter", ["--headless", "--wayland", "--no-x11", `--wayland-display=${waylandName}`, "--virtual-monitor", "1920x1080"]);
  try {
    await waitFor(async () => (await hasOwner("org.gnome.Mutter.DisplayConfig")) && (await hasOwner("org.gnome.Mutter.ScreenCast")), "Mutter's DisplayConfig and ScreenCast");
  } catch (error) {
    error.message += `\nmutter said:\n${logOf("mutter")}`;
    throw error;
  }

  return {
    // What the hub needs to join this session.
    hubEnv: { XDG_RUNTIME_DIR: folder, DBUS_SESSION_BUS_ADDRESS: busAddress, WAYLAND_DISPLAY: waylandName, XDG_SESSION_TYPE: "wayland" },
    // Mutter's monitors, from DisplayConfig's GetCurrentState: connector and current mode of each.
    async monitors() {
      const reply = await run("busctl", ["--address=" + busAddress, "--json=short", "call", "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.gnome.Mutter.DisplayConfig", "GetCurrentState"]);
      const [, physical] = JSON.parse(reply.stdout).data;
      return physical.map(([[connector], modes]) => {
        const current = modes.find((mode) => mode[6]["is-current"]?.data === true);
        return { connector, width: current?.[1], height: current?.[2], refresh: current?.[3] };
      });
    },
    log: logOf,
    async stop() {
      for (const child of children.reverse()) {
        if (child.exitCode !== null || child.signalCode !== null) continue;
        child.kill("SIGTERM");
        await Promise.race([new Promise((resolve) => child.once("exit", resolve)), delay(10000).then(() => child.kill("SIGKILL"))]);
      }
      root.remove();
    },
  };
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

      // Removed from its card: gone from Mutter.
      await session.log.until(() => session.log.received().some((line) => line.startsWith('{"Activate"') && line.includes('"is_virtual":true')), "Activate for the new desktop");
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
