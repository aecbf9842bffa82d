// The page's runtime. The hub renders the page as HTML text; this script morphs each new text into
// the page and posts the page's events back. It talks through window.webkit.messageHandlers, the
// bridge that both WebKitGTK and WKWebView offer, so every host uses it unchanged.
//
// Messages posted to the host:
//   { type: "event", id, kind, value }   a DOM event on an element that carries data-zo-<kind>="<id>";
//                                        for "keydown" only the keys listed in the element's
//                                        data-zo-keys, the value being the key ("Space" for " ")
//   { type: "ready" }                    the runtime is listening; the host sends what changed since
//   { type: "resync" }                   a patch did not fit the page; the host sends the whole body
//   { type: "painted", time }            the first contentful paint, in milliseconds since the epoch
//
// The host calls window.zoRuntime.update(body) with a new body, window.zoRuntime.patch(patches)
// with the elements that changed ([{ path, html }], path being element-child indices from the page
// root; { path, tag, attributes: [[name, value], ...] } for an element whose attributes alone
// changed), and window.zoRuntime.setHead(head) when the head links change.
//
// The runtime also steps the pulse of .animate-pulse elements, as main.css describes, and keeps an
// open select's list inside the window.
(() => {
  "use strict";

  const SVG_NS = "http://www.w3.org/2000/svg";
  const EVENT_KINDS = ["click", "input", "change"];

  function post(message) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zo;
    if (handler) handler.postMessage(message);
  }

  function pageRoot() {
    return document.getElementById("zo-root");
  }

  // Icons arrive as empty <svg data-lucide="name"> elements. Drawing them into the new content
  // before the morph keeps the live page's drawings untouched when nothing else changed.
  function drawIcon(svg) {
    const name = svg.getAttribute("data-lucide");
    const parts = (window.zoIcons || {})[name];
    if (!parts) {
      console.warn(`No drawing for the icon "${name}"`);
      return;
    }
    for (const [tag, attributes] of parts) {
      const part = document.createElementNS(SVG_NS, tag);
      for (const [attribute, value] of Object.entries(attributes)) part.setAttribute(attribute, value);
      svg.appendChild(part);
    }
  }

  function drawIcons(container) {
    for (const svg of container.querySelectorAll("svg[data-lucide]")) {
      if (!svg.firstElementChild) drawIcon(svg);
    }
  }

  function parse(html) {
    const template = document.createElement("template");
    template.innerHTML = html;
    drawIcons(template.content);
    return template.content;
  }

  // The values each input sent to the hub, oldest first, that the hub may still echo.
  const sent = new WeakMap();

  // A rendering echoes a value the page sent, and by then the user may have typed more: writing the
  // echo into the input being typed into would drop those keystrokes. A value the page never sent
  // is the hub's own, and it wins.
  function keepTyping(oldNode, newNode) {
    if (oldNode !== document.activeElement || !(oldNode instanceof HTMLInputElement) || !(newNode instanceof HTMLInputElement)) return true;
    const values = sent.get(oldNode);
    const rendered = newNode.getAttribute("value") ?? "";
    const echoed = values ? values.lastIndexOf(rendered) : -1;
    if (echoed < 0) {
      sent.delete(oldNode);
      return true;
    }
    values.splice(0, echoed);
    newNode.setAttribute("value", oldNode.value);
    return true;
  }
  const morphOptions = { callbacks: { beforeNodeMorphed: keepTyping } };

  // An open select's list (the listbox its combobox's aria-controls names) stays inside the window:
  // below the combobox where it fits, else on the side with more room, and never taller than that
  // room; it scrolls to keep the option the keys have reached (aria-activedescendant) in view. Its
  // place is written on the list itself after each change of the page, since a morph takes back
  // what the hub did not render.
  const LIST_GAP = 4;
  const WINDOW_MARGIN = 8;

  function fitList(combobox, list) {
    // Everything measured first, with the list as it is laid out now: a list laid out without its
    // cap in between would lose its scroll position.
    const anchor = combobox.getBoundingClientRect();
    const content = list.scrollHeight + list.offsetHeight - list.clientHeight;
    const container = list.offsetParent ? list.offsetParent.getBoundingClientRect().top + list.offsetParent.clientTop : 0;
    list.style.removeProperty("max-height");
    const cap = parseFloat(getComputedStyle(list).maxHeight);
    const wanted = Number.isFinite(cap) ? Math.min(content, cap) : content;
    const below = window.innerHeight - anchor.bottom - LIST_GAP - WINDOW_MARGIN;
    const above = anchor.top - LIST_GAP - WINDOW_MARGIN;
    const downwards = wanted <= below || below >= above;
    const height = Math.max(0, Math.min(wanted, downwards ? below : above));
    const top = downwards ? anchor.bottom + LIST_GAP : anchor.top - LIST_GAP - height;
    list.style.setProperty("max-height", `${height}px`);
    list.style.setProperty("margin-top", "0px");
    list.style.setProperty("top", `${top - container}px`);
  }

  function showActiveOption(combobox, list) {
    const option = document.getElementById(combobox.getAttribute("aria-activedescendant") || "");
    if (!option || !list.contains(option)) return;
    const shown = list.getBoundingClientRect();
    const from = shown.top + list.clientTop;
    const to = from + list.clientHeight;
    const { top, bottom } = option.getBoundingClientRect();
    if (top < from) list.scrollTop -= from - top;
    else if (bottom > to) list.scrollTop += bottom - to;
  }

  function fitLists() {
    for (const combobox of document.querySelectorAll('[role="combobox"][aria-expanded="true"][aria-controls]')) {
      const list = document.getElementById(combobox.getAttribute("aria-controls"));
      if (!list) continue;
      fitList(combobox, list);
      showActiveOption(combobox, list);
    }
  }

  function update(body) {
    // Idiomorph keeps the focused input and its caret, and writes an input's value only when it differs.
    Idiomorph.morph(pageRoot(), parse(body), { ...morphOptions, morphStyle: "innerHTML" });
    fitLists();
    startPulse();
    document.dispatchEvent(new CustomEvent("zo:updated"));
  }

  // The element takes exactly the attributes the hub rendered. An icon that became another one is
  // drawn again.
  function setAttributes(element, attributes) {
    const icon = element.getAttribute("data-lucide");
    const wanted = new Set();
    for (const [name, value] of attributes) {
      wanted.add(name);
      if (element.getAttribute(name) !== value) element.setAttribute(name, value);
    }
    for (const { name } of [...element.attributes]) {
      if (!wanted.has(name)) element.removeAttribute(name);
    }
    if (element.getAttribute("data-lucide") !== icon) {
      element.replaceChildren();
      if (element.hasAttribute("data-lucide")) drawIcon(element);
    }
  }

  // Each patch replaces one element in place, or sets its attributes, so the paths of the others
  // stay valid. A path that leads nowhere, or to an element of another tag, means the page is not
  // what the hub thinks it shows: the hub is asked for the whole body instead.
  function patch(patches) {
    const targets = [];
    for (const { path, html, tag, attributes } of patches) {
      let element = pageRoot();
      for (const index of path) element = element && element.children[index];
      if (html === undefined) {
        if (!element || path.length === 0 || !Array.isArray(attributes) || element.localName !== tag) {
          post({ type: "resync" });
          return;
        }
        targets.push({ element, attributes });
        continue;
      }
      const content = parse(html);
      const replacement = content.firstElementChild;
      if (!element || path.length === 0 || !replacement || content.childElementCount !== 1 || replacement.tagName !== element.tagName) {
        post({ type: "resync" });
        return;
      }
      targets.push({ element, replacement });
    }
    // A change of attributes, a switch flipped, costs no parse and no morph.
    for (const { element, replacement, attributes } of targets) {
      if (attributes) setAttributes(element, attributes);
      else Idiomorph.morph(element, replacement, { ...morphOptions, morphStyle: "outerHTML" });
    }
    fitLists();
    if (pulse.timer === null) startPulse();
    else for (const { element } of targets) writePulse(element);
    document.dispatchEvent(new CustomEvent("zo:updated"));
  }

  // The head's links all come from the hub; a link that stays is kept, so style sheets never reload.
  function setHead(head) {
    const template = document.createElement("template");
    template.innerHTML = head;
    const wanted = [...template.content.children];
    const current = [...document.head.querySelectorAll("link")];
    for (const link of current) {
      if (!wanted.some((candidate) => candidate.isEqualNode(link))) link.remove();
    }
    const firstScript = document.head.querySelector("script");
    for (const candidate of wanted) {
      if (!current.some((link) => link.isConnected && link.isEqualNode(candidate))) document.head.insertBefore(candidate, firstScript);
    }
  }

  function listen() {
    for (const kind of EVENT_KINDS) {
      const attribute = `data-zo-${kind}`;
      document.addEventListener(kind, (event) => {
        const target = event.target instanceof Element ? event.target.closest(`[${attribute}]`) : null;
        if (!target) return;
        // The page never navigates by itself: every action goes through the hub.
        if (kind === "click" && target.closest("a[href]")) event.preventDefault();
        const value = typeof target.value === "string" ? target.value : "";
        if (kind === "input") {
          const values = sent.get(target) ?? [];
          values.push(value);
          if (values.length > 256) values.shift();
          sent.set(target, values);
        }
        post({ type: "event", id: Number(target.getAttribute(attribute)), kind, value });
      });
    }
    // Keys go to the hub only where a component asked for them, and then do nothing else: an arrow
    // in a list must not scroll the page, nor Space press a button twice.
    document.addEventListener("keydown", (event) => {
      const target = event.target instanceof Element ? event.target.closest("[data-zo-keydown]") : null;
      if (!target || event.altKey || event.ctrlKey || event.metaKey) return;
      const key = event.key === " " ? "Space" : event.key;
      const wanted = (target.getAttribute("data-zo-keys") || "").split(" ");
      if (!wanted.includes(key)) return;
      event.preventDefault();
      post({ type: "event", id: Number(target.getAttribute("data-zo-keydown")), kind: "keydown", value: key });
    });
  }

  // The pulse of .animate-pulse elements (main.css): each one's --zo-pulse steps through the
  // samples the sheet lists, on a timer that runs only while such an element is on the page, the
  // page is visible and the desktop does not reduce motion. Written on the elements themselves, a
  // step restyles only them; a morph that rewrote one gets the current step back at once.
  const reducedMotion = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  const pulse = { timer: null, step: 0, value: null };

  function pulseSteps() {
    const style = getComputedStyle(document.documentElement);
    const steps = style.getPropertyValue("--zo-pulse-steps").trim().split(/\s+/).map(Number).filter((value) => Number.isFinite(value));
    const period = Number(style.getPropertyValue("--zo-pulse-period-ms"));
    return { steps, period };
  }

  // Only elements that lack the current step are written: after each update of the page this runs
  // on the click path, where a write of the same value would still cost a restyle. A patch can only
  // have rewritten the elements it names, so after one only those are looked at, not the page.
  function writePulse(root = document.documentElement) {
    const wanted = pulse.value ?? "";
    const write = (element) => {
      if (element.style.getPropertyValue("--zo-pulse") === wanted) return;
      if (pulse.value === null) element.style.removeProperty("--zo-pulse");
      else element.style.setProperty("--zo-pulse", pulse.value);
    };
    if (root.classList.contains("animate-pulse")) write(root);
    for (const element of root.getElementsByClassName("animate-pulse")) write(element);
  }

  function stepPulse() {
    pulse.timer = null;
    const { steps, period } = pulseSteps();
    const still = document.visibilityState === "hidden" || (reducedMotion && reducedMotion.matches);
    if (still || steps.length < 2 || !(period > 0) || !document.querySelector(".animate-pulse")) {
      pulse.step = 0;
      pulse.value = null;
      writePulse();
      return;
    }
    pulse.step = (pulse.step + 1) % steps.length;
    pulse.value = String(steps[pulse.step]);
    writePulse();
    pulse.timer = setTimeout(stepPulse, period / steps.length);
  }

  function startPulse() {
    if (pulse.timer !== null) {
      writePulse();
      return;
    }
    if (!document.querySelector(".animate-pulse")) return;
    const { steps, period } = pulseSteps();
    // Before the sheet has loaded, a second look comes soon.
    pulse.timer = setTimeout(stepPulse, steps.length > 1 && period > 0 ? period / steps.length : 100);
  }

  function reportFirstPaint() {
    let reported = false;
    const report = (startTime) => {
      if (reported) return;
      reported = true;
      post({ type: "painted", time: performance.timeOrigin + startTime });
    };
    if (typeof PerformanceObserver === "function" && (PerformanceObserver.supportedEntryTypes || []).includes("paint")) {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (entry.name === "first-contentful-paint") report(entry.startTime);
        }
      }).observe({ type: "paint", buffered: true });
    } else {
      // Two animation frames after the content is in place, the first frame with it has been drawn.
      requestAnimationFrame(() => requestAnimationFrame(() => report(performance.now())));
    }
  }

  window.zoRuntime = Object.freeze({ update, patch, setHead });

  function start() {
    drawIcons(pageRoot());
    listen();
    window.addEventListener("resize", fitLists);
    fitLists();
    document.addEventListener("visibilitychange", startPulse);
    if (reducedMotion) reducedMotion.addEventListener("change", startPulse);
    startPulse();
    reportFirstPaint();
    post({ type: "ready" });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start, { once: true });
  else start();
})();
