// The command line of a later start against the hub already running (the real hub binary on the
// simulated machine, its page in Chromium through the pipe host): --status prints its state,
// --enter-ar reaches the renderer as Control+E does, --quit ends it, and with no hub running the
// requests say so and fail while --show starts one.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchChromium } from "../../web/tests/browser.mjs";
import { hubPath, LineReader } from "../../web/tests/harness.mjs";
import { hubFolder, startSession, viewport } from "./session.mjs";
import { laterWorld } from "./working_loop.mjs";

// A later start with the same home as the running hub; resolves to its status and output.
function later(folder, args) {
  return new Promise((resolve) => {
    const env = { ...process.env, HOME: folder.home, XDG_DATA_HOME: path.join(folder.home, "data"), ZELO_ORBYX_PLATFORM: "sim" };
    execFile(hubPath(), args, { env, timeout: 20000 }, (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stdout, stderr }));
  });
}

// A hub of its own in pipe mode with the same home; resolves `exited` with its code and signal.
function spawnPipeHub(folder, args) {
  const env = { ...process.env, HOME: folder.home, XDG_DATA_HOME: path.join(folder.home, "data"), ZELO_ORBYX_PLATFORM: "sim", ZELO_ORBYX_HOST: "pipe", ZELO_ORBYX_SOCKET_DIR: folder.root };
  const child = spawn(hubPath(), args, { env, stdio: ["pipe", "pipe", "pipe"] });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, exited };
}

describe("the command line of a later start", () => {
  let chromium;
  before(async () => {
    chromium = await launchChromium(viewport);
  });
  after(async () => {
    await chromium?.close();
  });

  test("status_enter_ar_and_quit_reach_the_running_hub", async () => {
    const folder = hubFolder("zo_cli_", laterWorld);
    const session = await startSession({ context: chromium.context, folders: { pipe: folder } });
    try {
      await session.sees("Xreal (#1060) Connected");
      const before = await later(folder, ["--status"]);
      assert.equal(before.status, 0, before.stderr);
      assert.deepEqual(JSON.parse(before.stdout), {
        glasses: [{ id: "DeviceId(4294968306)", name: "Xreal (#1060)" }],
        desktop: null,
        renderer: "stopped",
        virtual_desktops: [],
      });
      const early = await later(folder, ["--enter-ar"]);
      assert.deepEqual([early.status, early.stderr], [1, "ZeloOrbyx refused --enter-ar: the AR space is not running\n"]);
      // Control+E is the home page's: without a desktop chosen the page still follows it.
      await session.clickText("Select: XREAL Air (1920x1080)");
      await session.sees("Desktops");
      await session.log.until(() => session.log.has("Connected to VuVuzev"), "the renderer's connection");

      const status = JSON.parse((await later(folder, ["--status"])).stdout);
      assert.equal(status.renderer, "connected");
      assert.equal(status.desktop.id, 2);
      assert.equal(status.desktop.name, "XREAL Air");

      const entered = await later(folder, ["--enter-ar"]);
      assert.deepEqual([entered.status, entered.stdout], [0, ""], entered.stderr);
      await session.log.until(() => session.log.received().some((line) => line.includes("MoveMouseToVuVuzev")), "MoveMouseToVuVuzev at the renderer");
      assert.ok(session.log.has("Shortcut Called"), "the request took Control+E's path");

      const quit = await later(folder, ["--quit"]);
      assert.equal(quit.status, 0, quit.stderr);
      assert.deepEqual(await session.pipe.hub.exited, { code: 0, signal: null });

      const none = await later(folder, ["--status"]);
      assert.equal(none.status, 1);
      assert.equal(none.stderr, "ZeloOrbyx is not running\n");
    } finally {
      await session.close().catch(() => {});
      folder.remove();
    }
  });

  test("show_starts_a_hub_when_none_runs_and_a_second_show_raises_it", async () => {
    const folder = hubFolder("zo_cli_show_", laterWorld);
    const { child: first, exited } = spawnPipeHub(folder, ["--show"]);
    try {
      await new LineReader(first.stdout).next((line) => line.startsWith('{"type":"page"'), 60000);
      const second = await later(folder, ["--show"]);
      assert.equal(second.status, 0, second.stderr);
      assert.match(second.stdout, /^ZeloOrbyx is already running/);
      const quit = await later(folder, ["--quit"]);
      assert.equal(quit.status, 0, quit.stderr);
      assert.deepEqual(await exited, { code: 0, signal: null });
    } finally {
      first.kill("SIGKILL");
      folder.remove();
    }
  });

  // A FIFO as update.json once held the start-up for ever, and a later start then claimed to have
  // raised the stuck hub's window.
  test("a_fifo_in_the_settings_folder_holds_nothing_and_a_hub_that_does_not_answer_is_reported", async () => {
    const folder = hubFolder("zo_cli_stuck_", laterWorld);
    const settings = path.join(folder.home, "data", "zelo_orbyx");
    mkdirSync(settings, { recursive: true, mode: 0o700 });
    execFileSync("mkfifo", [path.join(settings, "update.json")]);
    const { child: first, exited } = spawnPipeHub(folder, []);
    try {
      const output = new LineReader(first.stdout);
      await output.next((line) => line.startsWith('{"type":"page"'), 60000);
      await output.next((line) => line.includes("update.json: it is not a regular file"), 10000);

      first.kill("SIGSTOP");
      for (const args of [[], ["--show"], ["--status"]]) {
        const stuck = await later(folder, args);
        assert.equal(stuck.status, 1, `${args}: ${stuck.stdout}`);
        assert.match(stuck.stderr, /the running hub did not answer\n$/, `${args}`);
        assert.equal(stuck.stdout, "");
      }
      first.kill("SIGCONT");
      const quit = await later(folder, ["--quit"]);
      assert.equal(quit.status, 0, quit.stderr);
      assert.deepEqual(await exited, { code: 0, signal: null });
    } finally {
      first.kill("SIGKILL");
      folder.remove();
    }
  });
});
