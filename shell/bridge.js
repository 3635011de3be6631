// window.qv for the page, the same in every window: a function of the window's transport,
// which bridgeScript() (shell/bridge.h) calls at document start in the top frame only. post(text)
// hands a message to the application; listen(fn) makes fn receive the answers and events, each a
// JSON text.
(post, listen) => {
  if (window.qv) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;

  const send = (msg) => post(JSON.stringify(msg));

  const deliver = (text) => {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (typeof msg.event === 'string') {
      for (const fn of [...(listeners.get(msg.event) || [])]) {
        try {
          fn(msg.value);
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
      return;
    }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.ok) p.resolve(msg.result);
    else p.reject(new Error(String(msg.error)));
  };

  const qv = {
    call(name, ...args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        send({ id, method: 'call', name: String(name), args });
      });
    },
    on(event, fn) {
      if (typeof fn !== 'function') throw new TypeError('qv.on needs a function');
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      const entry = (v) => fn(v);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    window: Object.freeze({
      minimise: () => send({ method: 'minimise' }),
      close: () => send({ method: 'close' }),
      drag: (event) => {
        if (event && typeof event.button === 'number' && event.button !== 0) return;
        send({ method: 'drag' });
      },
      // The page's first frame is on screen: the window's own splash may give way to it.
      shown: () => send({ method: 'shown' }),
    }),
  };
  // A link to a web address opens in the user's browser straight away, without the window
  // loading it first (which fails when the site is slow or unreachable from here).
  document.addEventListener(
    'click',
    (e) => {
      if (e.defaultPrevented || e.button !== 0) return;
      const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a) return;
      const target = (a.getAttribute('target') || '').toLowerCase();
      if (target && !['_self', '_top', '_parent', '_blank'].includes(target)) return;
      if (a.protocol !== 'http:' && a.protocol !== 'https:') return;
      e.preventDefault();
      send({ method: 'open', url: a.href });
    },
    true,
  );
  listen(deliver);
  Object.defineProperty(window, 'qv', { value: Object.freeze(qv), enumerable: true });
}
