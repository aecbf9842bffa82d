// Debian's Chromium driven by playwright-core, showing the hub's page the way the desktop host does:
// the page and its assets are answered from the bundle by request interception (no server, no
// network), and window.webkit.messageHandlers.zo is bridged to the hub's UI core over a pipe.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { assetsDir, requireWebModule, startHub, temporaryFolder } from "./harness.mjs";

export const chromiumPath = "/usr/bin/chromium";
// An address that can never resolve: every request to it is answered by the route below.
export const origin = "http://hub.invalid";

const contentSecurityPolicy = readFileSync(path.join(assetsDir, "index.html"), "utf8").match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];

const types = { ".css": "text/css", ".js": "text/javascript", ".ico": "image/x-icon", ".png": "image/png", ".svg": "image/svg+xml", ".html": "text/html" };

export async function launchChromium(viewport = { width: 800, height: 600 }) {
  const { chromium } = requireWebModule("playwright-core");
  const profile = temporaryFolder("zo_chromium_");
  const context = await chromium.launchPersistentContext(profile.folder, {
    executablePath: chromiumPath,
    headless: true,
    viewport,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    async close() {
      await context.close();
      profile.remove();
    },
  };
}

// Opens `html` as the page at `origin`, with the bundle's assets. Records what the page must never
// do: load from elsewhere, break its policy, or log errors.
export async function openPage(context, html, postMessage) {
  const page = await context.newPage();
  const problems = [];
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) {
      problems.push(`request outside the hub: ${url}`);
      return route.abort();
    }
    const headers = { "Content-Security-Policy": contentSecurityPolicy, "X-Content-Type-Options": "nosniff" };
    if (url.pathname === "/") return route.fulfill({ status: 200, contentType: "text/html", headers, body: html });
    const file = path.join(assetsDir, decodeURIComponent(url.pathname.replace(/^\/assets\//, "")));
    if (!url.pathname.startsWith("/assets/") || !file.startsWith(assetsDir + path.sep) || !existsSync(file)) {
      problems.push(`missing asset: ${url.pathname}`);
      return route.fulfill({ status: 404, headers, body: "" });
    }
    return route.fulfill({ status: 200, contentType: types[path.extname(file)] || "application/octet-stream", headers, body: readFileSync(file) });
  });
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(`console ${message.type()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.exposeBinding("zoPost", (_source, message) => postMessage(message));
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { zo: { postMessage: (message) => window.zoPost(message) } } };
    window.zoViolations = [];
    document.addEventListener("securitypolicyviolation", (event) => window.zoViolations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  await page.goto(`${origin}/`);
  return { page, problems };
}

// The hub in pipe mode with its page open in `context`; the hub's renderings are applied in order.
export async function openHubPage(context) {
  const hub = startHub({ ZELO_ORBYX_HOST: "pipe", DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  const first = JSON.parse((await hub.stdout.next((line) => line.startsWith('{"type":"page"'), 30000)).toString());
  const messages = [];
  const opened = await openPage(context, first.html, (message) => {
    messages.push(message);
    hub.child.stdin.write(JSON.stringify(message) + "\n");
  });
  let applied = Promise.resolve();
  let updates = 0;
  hub.stdout.subscribe((line) => {
    if (!line.startsWith("{")) return;
    const message = JSON.parse(line);
    if (message.type === "body") applied = applied.then(() => opened.page.evaluate((body) => window.zoRuntime.update(body), message.body)).then(() => updates++);
    if (message.type === "patch") applied = applied.then(() => opened.page.evaluate((patches) => window.zoRuntime.patch(patches), message.patches)).then(() => updates++);
    if (message.type === "head") applied = applied.then(() => opened.page.evaluate((head) => window.zoRuntime.setHead(head), message.head));
  });
  return {
    ...opened,
    hub,
    messages,
    updates: () => updates,
    async close() {
      await opened.page.close();
      hub.child.stdin.end();
      await hub.exited;
      await hub.stop();
    },
  };
}

// Something on the hub's first page whose click changes the page through the hub, whatever page
// that is: a collapsible section's title row (its chevron turns), else the frame's user button (the
// back button appears). Returns the element and a check that the change has arrived.
export async function findToggle(page) {
  const chevron = page.locator('[data-zo-click]:has(> span > svg[data-lucide="chevron-down"])').first();
  if (await chevron.count()) {
    return {
      target: chevron,
      changed: () => page.waitForFunction(() => document.querySelector('[data-zo-click] > span > svg[data-lucide="chevron-up"]')?.childElementCount > 0),
      undone: () => page.waitForFunction(() => !document.querySelector('[data-zo-click] > span > svg[data-lucide="chevron-up"]')),
    };
  }
  const user = page.locator('button:has(svg[data-lucide="user"])').first();
  if (await user.count()) {
    return {
      target: user,
      changed: () => page.waitForFunction(() => document.querySelector('svg[data-lucide="step-back"]')?.childElementCount > 0),
      undone: null,
    };
  }
  throw new Error("the first page has nothing to click that changes it");
}
