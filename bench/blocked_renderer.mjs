// A renderer that connects and then stops reading, while the hub keeps sending to it: the page must
// go on answering. The real hub (simulated machine, pipe host, its page in Chromium) with the
// stand-in renderer told to stop reading; each click on a desktop card's switch sends the renderer a
// message. Click -> page updated is measured before the renderer's socket is full, and again while
// the hub's write to it is blocked (after a flood of clicks), against the hub's own 5 s write
// time-out.
//
//   node bench/blocked_renderer.mjs <build folder> [clicks]
import path from "node:path";
import { launchChromium } from "../web/tests/browser.mjs";
import { delay } from "../web/tests/harness.mjs";
import { hubFolder, startSession, viewport } from "../tests/e2e/session.mjs";
import { laterWorld } from "../tests/e2e/working_loop.mjs";

const buildDir = path.resolve(process.argv[2] || "build-bench");
const clicks = Number(process.argv[3] || 30);
process.env.ZO_HUB = path.join(buildDir, "ZeloOrbyx.app/Contents/MacOS/zelo_orbyx");
process.env.ZO_BUNDLE_ASSETS = path.join(buildDir, "ZeloOrbyx.app/Contents/Resources/assets");
process.env.ZO_WEB_MODULES = path.join(buildDir, "web/node_modules");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const worst = (values) => Math.max(...values);

// Click -> the switch shows its new state, in milliseconds, timed inside the page.
async function clickTimes(page, count) {
  return page.evaluate(async (count) => {
    const times = [];
    for (let i = 0; i < count; i++) {
      const toggle = document.querySelector('[role="switch"]');
      const before = toggle.getAttribute("aria-checked");
      const start = performance.now();
      toggle.click();
      while (document.querySelector('[role="switch"]').getAttribute("aria-checked") === before) {
        if (performance.now() - start > 10000) return null;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      times.push(performance.now() - start);
    }
    return times;
  }, count);
}

const chromium = await launchChromium(viewport);
const folders = { pipe: hubFolder("zo_blocked_", laterWorld) };
const session = await startSession({ context: chromium.context, folders, env: { ZELO_AR_SPACE_STOP_READING: "1" } });
let status = 0;
try {
  await session.sees("Xreal (#1060) Connected");
  await session.clickText("Select: XREAL Air (1920x1080)");
  await session.sees("Desktops");
  const free = await clickTimes(session.page, clicks);
  // Flood: every click is one more message the renderer never reads, far beyond the socket's buffers.
  await session.page.evaluate(() => {
    for (let i = 0; i < 4000; i++) document.querySelector('[role="switch"]').click();
  });
  await delay(500);
  const blocked = await clickTimes(session.page, clicks);
  const timedOut = session.log.count("Error sending event: ");
  if (!free || !blocked) {
    console.log("blocked renderer: a click was not answered within 10 s");
    status = 1;
  } else {
    console.log(`blocked renderer: click -> page updated   socket not yet full: median ${median(free).toFixed(1)} ms, worst ${worst(free).toFixed(1)} ms   ` +
      `write blocked: median ${median(blocked).toFixed(1)} ms, worst ${worst(blocked).toFixed(1)} ms   (${clicks} clicks each; ` +
      `${timedOut} sends gave up at the write time-out)`);
    // The page must not wait for the renderer: a click answered within a second under the blocked write.
    if (worst(blocked) > 1000) status = 1;
  }
} finally {
  await session.close();
  folders.pipe.remove();
  await chromium.close();
}
process.exit(status);
