// umockdev's test bed in a process of its own, into which the Linux loops plug USB devices from
// outside the hub; the hub joins it through UMOCKDEV_DIR.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { LineReader } from "../../web/tests/harness.mjs";

// Where the loops plug the glasses in, as the kernel names a device on a USB port.
export const glassesPath = "/devices/pci0000:00/0000:00:14.0/usb3/3-1";

// umockdev's library is preloaded before AddressSanitizer's runtime in the sanitizer build.
export const asanOptions = [process.env.ASAN_OPTIONS, "verify_asan_link_order=0"].filter(Boolean).join(":");

export async function startPlugger() {
  const child = spawn("umockdev-wrapper", [process.env.ZO_USB_PLUGGER], { env: { ...process.env, ASAN_OPTIONS: asanOptions }, stdio: ["pipe", "pipe", "inherit"] });
  const lines = new LineReader(child.stdout);
  const folder = (await lines.next(/^UMOCKDEV_DIR=(.+)$/, 15000))[1];
  return {
    folder,
    // One reply line per command: `answer` and, after a plug or an unplug, when its uevent went out
    // (CLOCK_MONOTONIC, in nanoseconds), which the call returns in milliseconds.
    async send(command, answer) {
      const from = lines.lines.length;
      child.stdin.write(command + "\n");
      const reply = await lines.next(() => true, 15000, from);
      const [word, announced] = reply.split(" ");
      assert.equal(word, answer, `${command}: ${reply}`);
      return Number(announced) / 1e6;
    },
    async stop() {
      child.stdin.end();
      await new Promise((resolve) => (child.exitCode === null ? child.on("exit", resolve) : resolve()));
    },
  };
}
