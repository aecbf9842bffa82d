// The demo: the hub in its real window on a private X server (Xvfb), on the simulated machine with
// the stand-in renderer, playing the working loop through the machine's control channel. It saves
// a screenshot of each page state and the hub's log into the folder it names, and exits 0 when
// every step was seen.
//
//     node tests/e2e/demo.mjs [folder]      (scripts/demo.sh builds the hub and runs this)
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startX } from "../../web/tests/harness.mjs";
import { launchChromium } from "../../web/tests/browser.mjs";
import { viewport } from "./session.mjs";
import { playWorkingLoop } from "./working_loop.mjs";

const folder = path.resolve(process.argv[2] || `zelo-orbyx-demo-${new Date().toISOString().replace(/[:.]/g, "-")}`);
mkdirSync(folder, { recursive: true });
console.log(`Demo: screenshots and log go to ${folder}`);

const seen = [];
let x = null;
let chromium = null;
let failure = null;
try {
  x = await startX({ windowManager: true });
  chromium = await launchChromium(viewport);
  await playWorkingLoop({ context: chromium.context, display: x.display, shots: folder, seen });
} catch (error) {
  failure = error;
} finally {
  await chromium?.close();
  await x?.stop();
}

const report = [...seen.map((name) => `seen: ${name}`), failure ? `FAILED: ${failure.stack || failure}` : "every step was seen"];
writeFileSync(path.join(folder, "steps.txt"), report.join("\n") + "\n");
for (const line of report) console.log(line);
process.exit(failure ? 1 : 0);
