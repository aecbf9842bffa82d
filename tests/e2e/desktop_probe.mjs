// The loops' probe of a Wayland desktop (renderer/tests/desktop_probe.cpp) in a process of its own on
// the test's desktop session: one command a line, one answer a line.
import { spawn } from "node:child_process";
import { LineReader } from "../../web/tests/harness.mjs";

export function startProbe(env) {
  const child = spawn(process.env.ZO_DESKTOP_PROBE, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = new LineReader(child.stdout);
  let queue = Promise.resolve();
  const ask = (command) => {
    const answer = queue.then(async () => {
      const from = lines.lines.length;
      child.stdin.write(command + "\n");
      return lines.next(() => true, 20000, from);
    });
    queue = answer.catch(() => {});
    return answer;
  };
  // Commands that must be carried out: an "error: " answer throws with the probe's reason.
  const must = async (command) => {
    const answer = await ask(command);
    if (answer.startsWith("error: ")) throw new Error(`${command}: ${answer}`);
    return answer;
  };
  const colour = (text) => (/^\d+,\d+,\d+$/.test(text) ? text.split(",").map(Number) : null);
  return {
    show: (name, output, left, right) => must(`show ${name} ${output} ${left.join(",")} ${right.join(",")}`),
    paint: (name, left, right) => must(`paint ${name} ${left.join(",")} ${right.join(",")}`),
    record: (name, connector) => must(`record ${name} ${connector}`),
    pixel: async (name, x, y) => colour(await must(`pixel ${name} ${x} ${y}`)),
    find: async (name, wanted) => {
      const answer = await must(`find ${name} ${wanted.join(",")}`);
      return answer === "none" ? null : answer.slice(3).split(",").map(Number);
    },
    cursor: async (name) => {
      const answer = await must(`cursor ${name}`);
      return answer === "none" ? null : answer.split(",").map(Number);
    },
    move: (x, y) => must(`move ${x} ${y}`),
    save: (name, file) => ask(`save ${name} ${file}`),
    async stop() {
      child.stdin.end();
      await new Promise((resolve) => (child.exitCode === null && child.signalCode === null ? child.on("exit", resolve) : resolve()));
    },
  };
}
