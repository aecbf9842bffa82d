// The hub's page and runtime in Debian's headless Chromium, connected to the hub's UI core over a
// pipe (the hub runs with ZELO_ORBYX_HOST=pipe).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { assetsDir } from "./harness.mjs";
import { findToggle, launchChromium, openHubPage, openPage } from "./browser.mjs";

// Classes that name an element for scripts and tests rather than style it.
const hookClasses = new Set(["toast", "toast-area"]);

let chromium;
before(async () => {
  chromium = await launchChromium();
});
after(async () => {
  await chromium?.close();
});

// Every class token in the page that no rule of the page's style sheets mentions.
function undefinedClasses(page) {
  return page.evaluate((hooks) => {
    const defined = new Set();
    const collect = (rules) => {
      for (const rule of rules) {
        if (rule.selectorText) {
          for (const match of rule.selectorText.matchAll(/\.((?:\\.|[\w-])+)/g)) defined.add(match[1].replace(/\\(.)/g, "$1"));
        }
        if (rule.cssRules) collect(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) collect(sheet.cssRules);
    const used = new Set();
    for (const element of document.querySelectorAll("[class]")) for (const name of element.classList) used.add(name);
    return [...used].filter((name) => !defined.has(name) && !hooks.includes(name)).sort();
  }, [...hookClasses]);
}

describe("the hub's page", () => {
  let hub;
  before(async () => {
    hub = await openHubPage(chromium.context);
    await hub.page.waitForFunction(() => window.zoRuntime !== undefined);
  });
  after(async () => {
    await hub?.close();
  });

  test("page_links_its_icon_and_both_style_sheets_and_loads_them", async () => {
    const links = await hub.page.evaluate(() => [...document.head.querySelectorAll("link")].map((link) => [link.rel, new URL(link.href).pathname, link.sheet ? link.sheet.cssRules.length : -1]));
    assert.deepEqual(links.map(([rel, href]) => [rel, href]), [
      ["icon", "/assets/favicon.ico"],
      ["stylesheet", "/assets/styling/main.css"],
      ["stylesheet", "/assets/tailwind.css"],
    ]);
    for (const [rel, href, rules] of links.slice(1)) assert.ok(rules > 0, `${rel} ${href} has no rules`);
    // The page frame's gradient comes from tailwind.css.
    const background = await hub.page.evaluate(() => getComputedStyle(document.querySelector(".bg-gradient-to-br")).backgroundImage);
    assert.match(background, /linear-gradient/);
    assert.ok(await hub.page.getByText("ZeloOrbyx", { exact: true }).isVisible());
  });

  test("every_icon_is_drawn", async () => {
    const icons = await hub.page.evaluate(() =>
      [...document.querySelectorAll("svg[data-lucide]")].map((svg) => ({ name: svg.dataset.lucide, parts: svg.childElementCount, width: svg.getBoundingClientRect().width })));
    assert.ok(icons.length > 0, "the page shows no icon");
    for (const icon of icons) {
      assert.ok(icon.parts > 0, `${icon.name} has no drawing`);
      assert.ok(icon.width > 0, `${icon.name} takes no room`);
    }
  });

  test("every_class_the_page_names_is_defined_by_its_style_sheets", async () => {
    assert.deepEqual(await undefinedClasses(hub.page), []);
  });

  test("click_goes_through_the_hub_and_changes_the_page", async () => {
    const toggle = await findToggle(hub.page);
    const before = hub.updates();
    await toggle.target.click();
    await toggle.changed();
    assert.ok(hub.updates() > before);
    assert.ok(hub.messages.some((message) => message.type === "event" && message.kind === "click" && Number.isInteger(message.id)));
    // The page in its new state names only defined classes too.
    assert.deepEqual(await undefinedClasses(hub.page), []);
    if (toggle.undone) {
      await toggle.target.click();
      await toggle.undone();
    }
  });

  test("page_breaks_no_policy_and_loads_nothing_from_outside", async () => {
    assert.deepEqual(await hub.page.evaluate(() => window.zoViolations), []);
    assert.deepEqual(hub.problems, []);
  });
});

// The runtime on its own, with a fixed body, so that its duties can be checked one by one.
describe("the page runtime", () => {
  let page;
  let problems;
  const posted = [];
  const shell = readFileSync(path.join(assetsDir, "index.html"), "utf8");
  const head = '<link rel="stylesheet" href="/assets/styling/main.css"><link rel="stylesheet" href="/assets/tailwind.css">';
  const body = (label) => `
    <div class="p-4"><p id="label">${label}</p>
      <input id="name" value="Coding" data-zo-input="5">
      <button id="save" data-zo-click="7"><span>Save</span><svg data-lucide="glasses" width="20" height="20" viewBox="0 0 24 24"></svg></button>
      <svg id="unknown" data-lucide="no-such-icon" width="20" height="20"></svg>
      <div id="box" tabindex="0" data-zo-keydown="9" data-zo-keys="ArrowDown Enter Space Escape"><span id="inside">720p</span></div>
    </div>`;

  before(async () => {
    ({ page, problems } = await openPage(chromium.context, shell.replace("<!--zo:head-->", head).replace("<!--zo:body-->", body("first")), (message) => posted.push(message)));
    await page.waitForFunction(() => window.zoRuntime !== undefined);
  });
  after(async () => {
    await page?.close();
  });

  test("runtime_announces_itself_and_reports_the_first_paint", async () => {
    await page.waitForFunction(() => true);
    const deadline = Date.now() + 5000;
    while (!posted.some((m) => m.type === "painted") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(posted.some((m) => m.type === "ready"));
    const painted = posted.find((m) => m.type === "painted");
    assert.ok(painted && painted.time > Date.now() - 60000 && painted.time <= Date.now(), JSON.stringify(painted));
  });

  test("events_carry_the_handler_id_of_the_nearest_element_and_the_value", async () => {
    posted.length = 0;
    await page.click("#save span");
    await page.fill("#name", "Gaming");
    await page.waitForFunction(() => true);
    assert.deepEqual(posted.filter((m) => m.type === "event")[0], { type: "event", id: 7, kind: "click", value: "" });
    assert.deepEqual(posted.filter((m) => m.type === "event" && m.kind === "input").at(-1), { type: "event", id: 5, kind: "input", value: "Gaming" });
    await page.click("#label");
    assert.equal(posted.filter((m) => m.type === "event" && m.kind === "click").length, 1, "an element without a handler posts nothing");
  });

  test("keys_reach_the_hub_only_where_asked_for_and_do_nothing_else_there", async () => {
    posted.length = 0;
    await page.focus("#box");
    await page.evaluate(() => {
      window.zoPrevented = [];
      document.addEventListener("keydown", (event) => window.zoPrevented.push([event.key, event.defaultPrevented]));
    });
    for (const key of ["ArrowDown", "Space", "a", "Tab"]) await page.keyboard.press(key);
    assert.deepEqual(await page.evaluate(() => window.zoPrevented), [["ArrowDown", true], [" ", true], ["a", false], ["Tab", false]]);
    // A key with a modifier is the desktop's, and a key outside any asking element goes nowhere.
    await page.focus("#box");
    await page.keyboard.press("Control+ArrowDown");
    await page.focus("#name");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => true);
    assert.deepEqual(posted.filter((m) => m.type === "event" && m.kind === "keydown"), [
      { type: "event", id: 9, kind: "keydown", value: "ArrowDown" },
      { type: "event", id: 9, kind: "keydown", value: "Space" },
    ]);
  });

  // Typing faster than the hub answers: each rendering echoes a value the user has gone past.
  test("a_stale_value_never_overwrites_the_input_being_typed_into_but_reaches_it_once_it_is_left", async () => {
    await page.fill("#name", "");
    await page.focus("#name");
    await page.keyboard.type("Keys Desk");
    for (const stale of ["K", "Ke", "Keys D"]) {
      await page.evaluate((html) => window.zoRuntime.update(html), body("typing").replace('value="Coding"', `value="${stale}"`));
      await page.evaluate((patches) => window.zoRuntime.patch(patches), [{ path: [0, 1], html: `<input id="name" value="${stale}" data-zo-input="5">` }]);
    }
    assert.equal(await page.inputValue("#name"), "Keys Desk");
    await page.focus("#save");
    await page.evaluate((html) => window.zoRuntime.update(html), body("left").replace('value="Coding"', 'value="Cleared"'));
    assert.equal(await page.inputValue("#name"), "Cleared");
    await page.evaluate((html) => window.zoRuntime.update(html), body("first"));
  });

  test("update_keeps_the_focused_input_and_its_caret", async () => {
    await page.fill("#name", "Coding Desktop");
    await page.evaluate(() => document.querySelector("#name").setSelectionRange(3, 3));
    const input = await page.$("#name");
    await page.evaluate((html) => window.zoRuntime.update(html), body("second").replace('value="Coding"', 'value="Coding Desktop"'));
    const state = await page.evaluate(() => ({
      label: document.querySelector("#label").textContent,
      focused: document.activeElement?.id,
      caret: document.querySelector("#name").selectionStart,
      value: document.querySelector("#name").value,
    }));
    assert.deepEqual(state, { label: "second", focused: "name", caret: 3, value: "Coding Desktop" });
    assert.ok(await input.evaluate((element) => element.isConnected), "the input element was replaced");
  });

  test("update_sets_the_value_the_hub_renders_over_what_was_typed", async () => {
    await page.fill("#name", "typed");
    await page.evaluate((html) => window.zoRuntime.update(html), body("third"));
    assert.equal(await page.inputValue("#name"), "Coding");
  });

  test("patch_morphs_only_the_named_elements_and_keeps_the_focused_input", async () => {
    await page.evaluate((html) => window.zoRuntime.update(html), body("patched"));
    await page.fill("#name", "Coding Desktop");
    await page.evaluate(() => document.querySelector("#name").setSelectionRange(3, 3));
    const input = await page.$("#name");
    const unknown = await page.$("#unknown");
    const button = '<button id="save" data-zo-click="8"><span>Saved</span><svg data-lucide="glasses" width="20" height="20" viewBox="0 0 24 24"></svg></button>';
    await page.evaluate((button) => window.zoRuntime.patch([{ path: [0, 0], html: '<p id="label">one</p>' }, { path: [0, 2], html: button }]), button);
    const state = await page.evaluate(() => ({
      label: document.querySelector("#label").textContent,
      button: document.querySelector("#save").textContent,
      handler: document.querySelector("#save").getAttribute("data-zo-click"),
      drawn: document.querySelector("#save svg").childElementCount > 0,
      focused: document.activeElement?.id,
      caret: document.querySelector("#name").selectionStart,
    }));
    assert.deepEqual(state, { label: "one", button: "Saved", handler: "8", drawn: true, focused: "name", caret: 3 });
    assert.ok(await input.evaluate((element) => element.isConnected), "the input outside the patches was replaced");
    assert.ok(await unknown.evaluate((element) => element.isConnected), "an element outside the patches was replaced");
  });

  test("a_patch_that_does_not_fit_the_page_asks_for_the_whole_body_and_changes_nothing", async () => {
    for (const patches of [
      [{ path: [0, 9], html: "<p>lost</p>" }],
      [{ path: [0, 0], html: "<div>another tag</div>" }],
      [{ path: [], html: "<div>the root</div>" }],
      [{ path: [0, 0], html: '<p id="label">fits</p>' }, { path: [0, 0, 0, 0], html: "<b>does not</b>" }],
      [{ path: [0, 0], tag: "div", attributes: [["class", "another tag"]] }],
      [{ path: [0, 0], tag: "p" }],
    ]) {
      posted.length = 0;
      await page.evaluate((patches) => window.zoRuntime.patch(patches), patches);
      assert.deepEqual(posted, [{ type: "resync" }], JSON.stringify(patches));
      assert.equal(await page.textContent("#label"), "one");
    }
  });

  test("icons_are_drawn_from_the_shipped_set_and_unknown_ones_stay_blank", async () => {
    assert.ok((await page.$eval('svg[data-lucide="glasses"]', (svg) => svg.childElementCount)) > 0);
    assert.equal(await page.$eval("#unknown", (svg) => svg.childElementCount), 0);
    assert.ok(problems.some((problem) => problem.includes('No drawing for the icon "no-such-icon"')));
  });

  test("a_patch_of_attributes_sets_exactly_those_and_keeps_the_element_its_children_and_the_focus", async () => {
    await page.evaluate((html) => window.zoRuntime.update(html), body("attributes"));
    await page.focus("#name");
    const button = await page.$("#save");
    const label = await page.$("#save span");
    await page.evaluate(() =>
      window.zoRuntime.patch([
        { path: [0, 2], tag: "button", attributes: [["id", "save"], ["class", "on"], ["data-zo-click", "11"]] },
        // An icon that becomes another one is drawn again.
        { path: [0, 3], tag: "svg", attributes: [["id", "unknown"], ["data-lucide", "glasses"], ["width", "20"], ["height", "20"]] },
      ]),
    );
    const state = await page.evaluate(() => ({
      attributes: [...document.querySelector("#save").attributes].map(({ name, value }) => [name, value]),
      text: document.querySelector("#save").textContent,
      drawn: document.querySelector("#unknown").childElementCount > 0,
      focused: document.activeElement?.id,
    }));
    assert.deepEqual(state, { attributes: [["id", "save"], ["data-zo-click", "11"], ["class", "on"]], text: "Save", drawn: true, focused: "name" });
    assert.ok(await button.evaluate((element) => element.isConnected), "the button was replaced");
    assert.ok(await label.evaluate((element) => element.isConnected), "the button's child was replaced");
  });

  test("set_head_keeps_links_that_stay_and_swaps_the_others", async () => {
    const kept = await page.$('link[href="/assets/tailwind.css"]');
    await page.evaluate(() => window.zoRuntime.setHead('<link rel="icon" href="/assets/favicon.ico"><link rel="stylesheet" href="/assets/tailwind.css">'));
    const links = await page.evaluate(() => [...document.head.querySelectorAll("link")].map((link) => link.getAttribute("href")));
    assert.deepEqual(links.sort(), ["/assets/favicon.ico", "/assets/tailwind.css"]);
    assert.ok(await kept.evaluate((link) => link.isConnected), "a link that stayed was replaced");
  });

  test("inline_script_in_the_body_never_runs", async () => {
    await page.evaluate((html) => window.zoRuntime.update(html), body("fourth") + '<img src="data:,x" onerror="window.zoInjected = 1"><script>window.zoInjected = 2</script>');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.zoInjected), undefined);
  });
});

// The connection dot's pulse comes in steps from the hub's own sheet, written by the runtime on a
// timer: every frame of a smooth pulse is a whole rendering update of the web view, and a running
// CSS animation keeps WebKit's display link ticking at the screen's rate even in steps. With the
// pulse back on Tailwind's rule, the idle window costs a fifth of a core again (bench/idle_cpu.mjs
// measures it).
describe("the page's pulse", () => {
  let page;
  const shell = readFileSync(path.join(assetsDir, "index.html"), "utf8");
  const head = '<link rel="stylesheet" href="/assets/styling/main.css"><link rel="stylesheet" href="/assets/tailwind.css">';
  const dot = '<div id="dot" class="h-3 w-3 rounded-full bg-green-400 animate-pulse"></div>';

  before(async () => {
    ({ page } = await openPage(chromium.context, shell.replace("<!--zo:head-->", head).replace("<!--zo:body-->", dot), () => {}));
    await page.waitForFunction(() => window.zoRuntime !== undefined);
  });
  after(async () => {
    await page?.close();
  });

  // Tailwind's animate-pulse, and the hub's steps as its sheet lists them.
  const pulses = () =>
    page.evaluate(() => {
      const tailwind = [...document.styleSheets].find((sheet) => sheet.href.endsWith("/tailwind.css"));
      const rule = [...tailwind.cssRules].find((candidate) => candidate.selectorText === ".animate-pulse");
      const keyframes = [...[...tailwind.cssRules].find((candidate) => candidate.type === CSSRule.KEYFRAMES_RULE && candidate.name === rule.style.animationName).cssRules]
        .flatMap((frame) => frame.keyText.split(",").map((key) => ({ offset: parseFloat(key) / 100, opacity: Number(frame.style.opacity) })));
      const root = getComputedStyle(document.documentElement);
      return {
        tailwind: { duration: rule.style.animationDuration, easing: rule.style.animationTimingFunction, keyframes },
        steps: root.getPropertyValue("--zo-pulse-steps").trim().split(/\s+/).map(Number),
        period: Number(root.getPropertyValue("--zo-pulse-period-ms")),
      };
    });
  const dotNow = () =>
    page.evaluate(() => ({
      animation: getComputedStyle(document.getElementById("dot")).animationName,
      opacity: Number(getComputedStyle(document.getElementById("dot")).opacity),
      written: document.getElementById("dot").style.getPropertyValue("--zo-pulse"),
    }));

  // The value of a cubic-bezier(x1, y1, x2, y2) easing at progress x.
  function ease([x1, y1, x2, y2], x) {
    const at = (t, a, b) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t ** 2 * b + t ** 3;
    let [low, high] = [0, 1];
    for (let i = 0; i < 60; i++) {
      const middle = (low + high) / 2;
      if (at(middle, x1, x2) < x) low = middle;
      else high = middle;
    }
    return at((low + high) / 2, y1, y2);
  }

  test("pulse_steps_through_tailwinds_curve_on_a_timer_and_stops_when_the_desktop_reduces_motion_or_the_dot_goes", async () => {
    const { tailwind, steps, period } = await pulses();
    const curve = tailwind.easing.match(/cubic-bezier\(([^)]*)\)/)[1].split(",").map(Number);
    // Tailwind leaves 0 % and 100 % to the element's own opacity, 1.
    const frames = [{ offset: 0, opacity: 1 }, ...tailwind.keyframes, { offset: 1, opacity: 1 }].sort((a, b) => a.offset - b.offset);
    const smooth = (offset) => {
      const next = frames.findIndex((frame) => frame.offset >= offset);
      if (next === 0) return frames[0].opacity;
      const [from, to] = [frames[next - 1], frames[next]];
      return from.opacity + (to.opacity - from.opacity) * ease(curve, (offset - from.offset) / (to.offset - from.offset));
    };
    assert.equal(`${period / 1000}s`, tailwind.duration);
    assert.ok(steps.length >= 8, `only ${steps.length} steps`);
    for (const [i, opacity] of steps.entries()) {
      const offset = i / steps.length;
      assert.ok(Math.abs(opacity - smooth(offset)) < 0.005, `at ${offset}: ${opacity}, the curve says ${smooth(offset)}`);
      const next = steps[(i + 1) % steps.length];
      assert.ok(Math.abs(next - opacity) <= 0.15, `a jump of ${next - opacity} after ${offset}`);
    }

    // No CSS animation runs; the dot takes each step the runtime writes.
    await page.waitForFunction(() => Number(getComputedStyle(document.getElementById("dot")).opacity) < 1, null, { timeout: 5000 });
    const stepping = await dotNow();
    assert.equal(stepping.animation, "none");
    assert.ok(steps.includes(Number(stepping.written)), `--zo-pulse is ${stepping.written}`);
    assert.equal(stepping.opacity, Number(stepping.written));

    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.waitForFunction(() => document.getElementById("dot").style.getPropertyValue("--zo-pulse") === "", null, { timeout: 5000 });
    assert.equal((await dotNow()).opacity, 1);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    await page.waitForFunction(() => Number(getComputedStyle(document.getElementById("dot")).opacity) < 1, null, { timeout: 5000 });

    // A morph that rewrites the dot leaves it on the current step.
    const before = await dotNow();
    await page.evaluate(() => window.zoRuntime.update('<div id="dot" class="h-3 w-3 rounded-full bg-green-400 animate-pulse"></div><p>again</p>'));
    const after = await dotNow();
    assert.ok(after.written !== "" && (after.written === before.written || steps.includes(Number(after.written))), JSON.stringify({ before, after }));

    // A page without the dot runs no timer: the next step finds nothing and stops.
    await page.evaluate(() => {
      window.zoTimers = 0;
      const setTimer = window.setTimeout;
      window.setTimeout = (...args) => {
        window.zoTimers += 1;
        return setTimer(...args);
      };
      window.zoRuntime.update('<p id="still">nothing pulses</p>');
    });
    await new Promise((resolve) => setTimeout(resolve, 2 * (period / steps.length)));
    const timers = await page.evaluate(() => window.zoTimers);
    await new Promise((resolve) => setTimeout(resolve, 3 * (period / steps.length)));
    assert.equal(await page.evaluate(() => window.zoTimers), timers);
  });
});

// A toast naming a long path ("Diagnostics saved" and the archive's path) pushed its close button
// out of the toast, and toasts let the buttons under them show through.
describe("the hub's toasts", () => {
  let hub;
  before(async () => {
    hub = await openHubPage(chromium.context);
    await hub.page.waitForFunction(() => window.zoRuntime !== undefined);
  });
  after(async () => {
    await hub?.close();
  });

  test("a_long_path_wraps_inside_an_opaque_toast_and_its_close_button_stays_inside_and_closes_it", async () => {
    // The button is on the information page, behind the frame's user button when the hub opens at home.
    const save = hub.page.getByRole("button", { name: "Save diagnostics", exact: true });
    if (!(await save.count())) await hub.page.getByRole("button", { name: "Permissions and information" }).click();
    await save.click();
    const toast = hub.page.locator(".toast", { hasText: "Diagnostics saved" });
    await toast.waitFor({ timeout: 30000 });
    const measured = await toast.evaluate((element) => {
      const box = (node) => node.getBoundingClientRect();
      const close = element.querySelector('button[aria-label="Close"]');
      const text = [...element.querySelectorAll("p")].at(-1);
      return {
        toast: box(element).toJSON(),
        close: box(close).toJSON(),
        text: { ...box(text).toJSON(), scrollWidth: text.scrollWidth, clientWidth: text.clientWidth, content: text.textContent },
        background: getComputedStyle(element).backgroundColor,
        viewport: { width: window.innerWidth, height: window.innerHeight },
      };
    });
    const { toast: outer, close, text, background, viewport } = measured;
    assert.ok(text.content.length > 40 && !text.content.includes(" "), `the text is no long path: ${text.content}`);
    const inside = (inner) => inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top && inner.bottom <= outer.bottom;
    assert.ok(inside(close), `the close button ${JSON.stringify(close)} is outside the toast ${JSON.stringify(outer)}`);
    assert.ok(inside(text) && text.scrollWidth <= text.clientWidth, `the text runs out of the toast: ${JSON.stringify(measured)}`);
    assert.ok(outer.left >= 0 && outer.right <= viewport.width && outer.bottom <= viewport.height, `the toast leaves the window: ${JSON.stringify(measured)}`);
    // rgb(...) is opaque; rgba(..., a) carries its alpha.
    const alpha = background.startsWith("rgba(") ? Number(background.slice(5, -1).split(",")[3]) : 1;
    assert.equal(alpha, 1, `the toast's background is ${background}`);

    // The button at its centre is the close button itself, and a click there closes the toast.
    const hit = await hub.page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button[aria-label="Close"]') !== null, {
      x: close.left + close.width / 2,
      y: close.top + close.height / 2,
    });
    assert.ok(hit, "something covers the close button");
    await hub.page.mouse.click(close.left + close.width / 2, close.top + close.height / 2);
    await toast.waitFor({ state: "detached", timeout: 10000 });
  });
});

// A list opened with the keyboard ran past the window's bottom edge, and the option the arrows
// reached went out of sight below it.
describe("an open select's list", () => {
  let page;
  const shell = readFileSync(path.join(assetsDir, "index.html"), "utf8");
  const head = '<link rel="stylesheet" href="/assets/styling/main.css"><link rel="stylesheet" href="/assets/tailwind.css">';
  const options = Array.from({ length: 30 }, (_, i) => `${(i + 1) * 10} Hz`);
  // The select as src/components/select.cpp renders it, below `spacers` rows of 32 pixels, open at
  // `active` (or closed).
  const body = (spacers, active) => {
    const rows = '<div class="h-8"></div>'.repeat(spacers);
    const open = active !== null;
    const trigger = `<div id="zo-7" role="combobox" tabindex="0" aria-haspopup="listbox" aria-expanded="${open}"${open ? ` aria-controls="zo-7-list" aria-activedescendant="zo-7-${active}"` : ""} class="cursor-pointer px-3 py-2 rounded border text-left bg-violet-700/50 border-violet-500 text-violet-100" data-zo-keys="ArrowDown ArrowUp Home End Enter Space Escape" data-zo-click="1" data-zo-keydown="2">${options[0]}</div>`;
    const items = options
      .map((option, i) => `<div id="zo-7-${i}" role="option" aria-selected="${i === 0}" class="cursor-pointer px-3 py-2 hover:bg-violet-700/30${i === active ? " bg-violet-700/50" : ""}">${option}</div>`)
      .join("");
    const panel = open
      ? `<div class="absolute mt-1 w-full z-10 rounded shadow-lg bg-violet-900 border border-violet-700 text-violet-100"><div class="absolute z-10 mt-1 w-full overflow-y-auto rounded shadow-lg bg-violet-900 border border-violet-700 text-violet-100" role="listbox" id="zo-7-list">${items}</div></div>`
      : "";
    return `<div class="p-4">${rows}<div class="relative inline-block w-full">${trigger}${panel}</div></div>`;
  };
  const measure = () =>
    page.evaluate(() => {
      const list = document.getElementById("zo-7-list").getBoundingClientRect();
      const trigger = document.getElementById("zo-7");
      const active = document.getElementById(trigger.getAttribute("aria-activedescendant")).getBoundingClientRect();
      return { list: list.toJSON(), active: active.toJSON(), trigger: trigger.getBoundingClientRect().toJSON(), height: window.innerHeight };
    });
  const inside = (inner, outer) => inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

  before(async () => {
    ({ page } = await openPage(chromium.context, shell.replace("<!--zo:head-->", head).replace("<!--zo:body-->", body(0, null)), () => {}));
    await page.waitForFunction(() => window.zoRuntime !== undefined);
  });
  after(async () => {
    await page?.close();
  });

  test("the_list_stays_inside_the_window_and_scrolls_with_the_active_option", async () => {
    const cases = [
      // Near the window's bottom edge: the list opens above the select.
      { spacers: 14, steps: [0, 1, 12, 29, 3, 0] },
      // Near the top: below it, and never past the bottom edge.
      { spacers: 0, steps: [0, 20, 29, 5] },
    ];
    for (const { spacers, steps } of cases) {
      for (const active of steps) {
        await page.evaluate((html) => window.zoRuntime.update(html), body(spacers, active));
        const shown = await measure();
        const where = `${spacers} rows down, option ${active}: ${JSON.stringify(shown)}`;
        assert.ok(shown.list.top >= 0 && shown.list.bottom <= shown.height, `the list leaves the window; ${where}`);
        assert.ok(shown.list.bottom <= shown.trigger.top || shown.list.top >= shown.trigger.bottom, `the list covers the select; ${where}`);
        assert.ok(inside(shown.active, shown.list), `the active option is out of sight; ${where}`);
      }
      await page.evaluate((html) => window.zoRuntime.update(html), body(spacers, null));
    }
    // A window made smaller while the list is open keeps it inside too.
    await page.evaluate((html) => window.zoRuntime.update(html), body(14, 29));
    await page.setViewportSize({ width: 800, height: 520 });
    await page.waitForFunction(() => document.getElementById("zo-7-list").getBoundingClientRect().bottom <= window.innerHeight);
    const shrunk = await measure();
    assert.ok(shrunk.list.top >= 0 && inside(shrunk.active, shrunk.list), JSON.stringify(shrunk));
    await page.setViewportSize({ width: 800, height: 600 });
  });
});
