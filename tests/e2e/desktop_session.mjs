// A desktop session of the test's own for the loops on the Wayland back ends, as the back ends' own
// tests start it: a temporary runtime folder with the desktop's settings and state inside it, a
// session bus with no activatable services (nothing of the desktop starts on it), PipeWire and
// WirePlumber; the loop then starts its compositor with `start`.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { delay, run, temporaryFolder } from "../../web/tests/harness.mjs";

// The programs of `programs` this machine lacks, for a loop to skip saying which.
export function missingPrograms(programs) {
  return programs.filter((program) => spawnSync("sh", ["-c", `command -v ${program}`]).status !== 0);
}

export async function waitFor(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await delay(50);
  }
}

export async function startDesktopSession(prefix) {
  const root = temporaryFolder(prefix);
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
  const logOf = (name) => (existsSync(path.join(folder, `${name}.log`)) ? readFileSync(path.join(folder, `${name}.log`), "utf8") : "");
  const session = {
    folder,
    env,
    busAddress,
    log: logOf,
    // Starts a program of the session, its output in "<name>.log".
    start(command, args, name = path.basename(command)) {
      const log = openSync(path.join(folder, `${name}.log`), "a");
      const child = spawn(command, args, { env, stdio: ["ignore", log, log] });
      children.push(child);
      return child;
    },
    busctl(args) {
      return run("busctl", ["--address=" + busAddress, ...args]);
    },
    async hasOwner(name) {
      const reply = await session.busctl(["call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s", name]).catch(() => null);
      return reply?.stdout.trim() === "b true";
    },
    async stop() {
      for (const child of children.reverse()) {
        if (child.exitCode !== null || child.signalCode !== null) continue;
        child.kill("SIGTERM");
        await Promise.race([new Promise((resolve) => child.once("exit", resolve)), delay(10000).then(() => child.kill("SIGKILL"))]);
      }
      root.remove();
    },
  };

  session.start("dbus-daemon", ["--nofork", `--config-file=${path.join(folder, "bus.conf")}`]);
  await waitFor(() => existsSync(path.join(folder, "bus")), "the session bus");
  session.start("pipewire", []);
  await waitFor(() => existsSync(path.join(folder, "pipewire-0")), "PipeWire's socket");
  session.start("wireplumber", []);
  return session;
}
