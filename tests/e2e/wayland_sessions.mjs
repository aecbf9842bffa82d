// The desktops the Wayland loops run the hub on, each in a desktop session of the test's own
// (desktop_session.mjs): a headless Mutter, and a copy of KWin on its virtual back end.
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startDesktopSession, waitFor } from "./desktop_session.mjs";

export const installedKwin = "/usr/bin/kwin_wayland";

// A GNOME session of the test's own: Mutter with a monitor of each size of `monitors`, after PipeWire
// (Mutter offers ScreenCast only when PipeWire runs before it).
export async function startGnomeSession({ monitors = ["1920x1080"], waylandName = "zo-e2e-wayland" } = {}) {
  const desktop = await startDesktopSession("zo_gnome_loop_");
  const mutter = desktop.start("mutter", ["--headless", "--wayland", "--no-x11", `--wayland-display=${waylandName}`, ...monitors.flatMap((size) => ["--virtual-monitor", size])]);
  try {
    await waitFor(async () => (await desktop.hasOwner("org.gnome.Mutter.DisplayConfig")) && (await desktop.hasOwner("org.gnome.Mutter.ScreenCast")), "Mutter's DisplayConfig and ScreenCast");
  } catch (error) {
    error.message += `\nmutter said:\n${desktop.log("mutter")}`;
    throw error;
  }

  return {
    // What the hub needs to join this session.
    hubEnv: { XDG_RUNTIME_DIR: desktop.folder, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress, WAYLAND_DISPLAY: waylandName, XDG_SESSION_TYPE: "wayland" },
    // What a program of the test's own needs to join it.
    env: { ...desktop.env, WAYLAND_DISPLAY: waylandName },
    // Mutter's monitors, from DisplayConfig's GetCurrentState: connector and current mode of each.
    async monitors() {
      const reply = await desktop.busctl(["--json=short", "call", "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.gnome.Mutter.DisplayConfig", "GetCurrentState"]);
      const [, physical] = JSON.parse(reply.stdout).data;
      return physical.map(([[connector], modes]) => {
        const current = modes.find((mode) => mode[6]["is-current"]?.data === true);
        return { connector, width: current?.[1], height: current?.[2], refresh: current?.[3] };
      });
    },
    // Mutter stopped as a stalled compositor is, and let go again.
    pause: () => mutter.kill("SIGSTOP"),
    resume: () => mutter.kill("SIGCONT"),
    log: desktop.log,
    stop: async () => {
      mutter.kill("SIGCONT");
      await desktop.stop();
    },
  };
}

// A KDE session of the test's own: KWin with two 1920x1080 outputs. KWin grants its restricted
// globals to the programs whose launcher entries, `entries` by file name, are installed before it
// starts.
export async function startKdeSession({ entries = {}, waylandName = "zo-e2e-kwin" } = {}) {
  const desktop = await startDesktopSession("zo_kde_loop_");
  const applications = path.join(desktop.env.XDG_DATA_HOME, "applications");
  mkdirSync(applications, { recursive: true });
  for (const [name, text] of Object.entries(entries)) writeFileSync(path.join(applications, name), text);
  const kwin = path.join(desktop.folder, "kwin_wayland");
  copyFileSync(installedKwin, kwin);
  // A script's print() is a debug line of KWin's scripting, which `evaluate` reads.
  desktop.env.QT_LOGGING_RULES = "kwin_scripting.debug=true";
  desktop.start(kwin, ["--virtual", "--width", "1920", "--height", "1080", "--output-count", "2", "--socket", waylandName]);
  try {
    // KWin takes its own name on the bus after the shortcut service's.
    await waitFor(async () => existsSync(path.join(desktop.folder, waylandName)) && (await desktop.hasOwner("org.kde.kglobalaccel")) && (await desktop.hasOwner("org.kde.KWin")),
      "KWin and its global shortcuts");
  } catch (error) {
    error.message += `\nKWin said:\n${desktop.log("kwin_wayland")}`;
    throw error;
  }
  let scripts = 0;
  const session = {
    hubEnv: { XDG_RUNTIME_DIR: desktop.folder, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress, WAYLAND_DISPLAY: waylandName, XDG_SESSION_TYPE: "wayland" },
    env: { ...desktop.env, WAYLAND_DISPLAY: waylandName },
    // KWin's outputs as its supportInformation tells them: "Virtual-0 0,0,1920x1080".
    async outputs() {
      const reply = await desktop.busctl(["--json=short", "call", "org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation"]);
      const text = JSON.parse(reply.stdout).data[0];
      return [...text.matchAll(/^Name: (\S+)\nEnabled: 1\nGeometry: (\S+)$/gm)].map(([, name, geometry]) => `${name} ${geometry}`);
    },
    // What KWin alone knows (where the pointer is, where a window is): `expression` evaluated by a
    // script KWin runs, which prints it into KWin's log.
    async evaluate(expression) {
      const name = `zo_probe_${++scripts}`;
      const file = path.join(desktop.folder, `${name}.js`);
      writeFileSync(file, `print("${name} " + (${expression}));\n`);
      await desktop.busctl(["call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss", file, name]);
      await desktop.busctl(["call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start"]);
      let value = null;
      const marker = `js: ${name} `;
      await waitFor(() => {
        const line = desktop.log("kwin_wayland").split("\n").find((each) => each.startsWith(marker));
        value = line === undefined ? null : line.slice(marker.length);
        return value !== null;
      }, `KWin running the script ${name}`, 5000);
      await desktop.busctl(["call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "s", name]);
      return value;
    },
    // Where KWin has the pointer, in its logical space.
    async pointer() {
      return (await session.evaluate("workspace.cursorPos.x + ',' + workspace.cursorPos.y")).split(",").map(Number);
    },
    // What pressing the shortcut does: the service tells the action's component.
    invoke(action) {
      return desktop.busctl(["call", "org.kde.kglobalaccel", "/component/zelo_orbyx", "org.kde.kglobalaccel.Component", "invokeShortcut", "s", action]);
    },
    async shortcuts() {
      const reply = await desktop.busctl(["--json=short", "call", "org.kde.kglobalaccel", "/component/zelo_orbyx", "org.kde.kglobalaccel.Component", "allShortcutInfos"]);
      return JSON.parse(reply.stdout).data[0].map(([, actionName, , componentName]) => `${componentName}: ${actionName}`);
    },
    log: desktop.log,
    stop: desktop.stop,
  };
  return session;
}
