// Injected into the bare window by shell_bare_window: reports the first contentful paint, and
// measures postMessage -> native -> JavaScript round trips when asked.
(() => {
  "use strict";
  const post = (message) => window.webkit.messageHandlers.bench.postMessage(message);

  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === "first-contentful-paint") post({ type: "painted", time: performance.timeOrigin + entry.startTime });
    }
  }).observe({ type: "paint", buffered: true });

  let pending = null;
  window.zoBenchPong = () => {
    if (pending) pending(performance.now());
  };

  // Called by the native side: `count` round trips, one at a time; resolves to their durations in ms.
  window.zoBenchRoundTrips = async (count) => {
    const samples = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      const end = await new Promise((resolve) => {
        pending = resolve;
        post({ type: "ping" });
      });
      samples.push(end - start);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return samples;
  };
})();
