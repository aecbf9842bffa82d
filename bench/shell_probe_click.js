// Injected into the hub's window by shell_click_bench. Waits for the glasses page, chooses the
// glasses' desktop if the page asks for one, waits for the expected number of desktop cards, then
// flips the last card's switch `perSample` times in a row for each sample, each click waiting until
// the runtime has put the new rendering in. A sample is the mean of its clicks, in milliseconds: the
// page's clock counts whole milliseconds, a run of clicks makes it fine enough.
(() => {
  "use strict";
  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function until(check, what, timeoutMs = 60000) {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      const found = check();
      if (found) return found;
      if (performance.now() > deadline) throw new Error(`the page never showed ${what}; it shows: ${document.body.innerText.slice(0, 400)}`);
      await delay(50);
    }
  }

  const switches = () => document.querySelectorAll('[role="switch"]');

  window.zoBenchClicks = async (count, perSample, cards) => {
    if (!window.zoRuntime) throw new Error(`the page runtime is not running (Idiomorph: ${typeof Idiomorph})`);
    const choice = await until(
      () => [...document.querySelectorAll("[data-zo-click]")].find((element) => element.textContent.startsWith("Select: XREAL Air")) || (switches().length > 0 && "chosen"),
      "the glasses' desktop to choose",
    );
    if (choice !== "chosen") choice.click();
    await until(() => switches().length === cards, `${cards} desktop cards (it has ${switches().length})`);
    await delay(500);

    // A click of the user's looks nothing up: the switch is found again only when the page replaced it.
    let target = null;
    const clickOnce = () => {
      const updated = new Promise((resolve) => document.addEventListener("zo:updated", resolve, { once: true }));
      if (!target || !target.isConnected) {
        const all = switches();
        target = all[all.length - 1];
      }
      target.click();
      return updated;
    };
    const samples = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      for (let k = 0; k < perSample; k++) await clickOnce();
      samples.push((performance.now() - start) / perSample);
      await delay(5);
    }
    return samples;
  };
})();
