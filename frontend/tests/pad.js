// A standard-mapping gamepad for the page's tests: window.__pad.buttons and .axes are what the
// page reads through navigator.getGamepads; window.__padConnect() announces it.
(() => {
  const pad = (window.__pad = { buttons: new Array(17).fill(false), axes: [0, 0, 0, 0], connected: false });
  navigator.getGamepads = () =>
    pad.connected
      ? [{
          id: "Test pad (STANDARD GAMEPAD)", index: 0, connected: true, mapping: "standard", timestamp: performance.now(),
          axes: pad.axes.slice(),
          buttons: pad.buttons.map((p) => ({ pressed: p, touched: p, value: p ? 1 : 0 })),
        }, null, null, null]
      : [null, null, null, null];
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Resolves once the page has read the pad at rest (buttons held at its first look do not act).
  window.__padConnect = async () => {
    pad.connected = true;
    window.dispatchEvent(new Event("gamepadconnected"));
    await frame();
    await frame();
  };
  /** Presses a button (or pushes the stick: axes) until the focus moves or a few frames pass, then lets go. */
  window.__padPress = async (button, axes = null) => {
    const before = document.activeElement;
    if (axes) pad.axes = axes.slice();
    if (button >= 0) pad.buttons[button] = true;
    for (let n = 0; n < 4 || (n < 20 && document.activeElement === before && (axes || button >= 12)); n++) {
      await frame();
      if (document.activeElement !== before) break;
    }
    if (button >= 0) pad.buttons[button] = false;
    pad.axes = [0, 0, 0, 0];
    await frame();
    await frame();
  };
})();
