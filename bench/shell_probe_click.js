// Injected into the hub's window by shell_click_bench: clicks a collapsible section's title row (or
// else the first element that carries a click handler) and times each click until the runtime has
// morphed the new rendering in.
(() => {
  "use strict";
  window.zoBenchClicks = async (count) => {
    if (!window.zoRuntime) throw new Error(`the page runtime is not running (Idiomorph: ${typeof Idiomorph}, icons: ${typeof window.zoIcons}, style sheets: ${document.styleSheets.length})`);
    const samples = [];
    for (let i = 0; i < count; i++) {
      const target = document.querySelector('[data-zo-click]:has(> span > svg[data-lucide^="chevron-"])') || document.querySelector("[data-zo-click]");
      if (!target) throw new Error("nothing to click");
      const updated = new Promise((resolve) => document.addEventListener("zo:updated", () => resolve(performance.now()), { once: true }));
      const start = performance.now();
      target.click();
      samples.push((await updated) - start);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return samples;
  };
})();
