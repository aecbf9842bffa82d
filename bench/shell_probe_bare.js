// Injected into the bare window by shell_bare_window: reports the first contentful paint, and
// measures postMessage -> native -> JavaScript round trips when asked. A sample is the mean of
// `perSample` round trips in a row, in milliseconds, as the click benchmark's samples are.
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
    if (pending) pending();
  };
  const roundTrip = () =>
    new Promise((resolve) => {
      pending = resolve;
      post({ type: "ping" });
    });

  window.zoBenchRoundTrips = async (count, perSample) => {
    const samples = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      for (let k = 0; k < perSample; k++) await roundTrip();
      samples.push((performance.now() - start) / perSample);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return samples;
  };
})();
