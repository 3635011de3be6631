// The window's self-test page: each check reports to the launcher through the bridge, which
// prints one line per check; the launcher's own checks (the byte ranges it served) follow.
const qv = window.qv;
const report = (name, ok, detail = '') =>
  qv.call('SelfTest.Report', name, Boolean(ok), String(detail)).catch(() => {});
const timeout = (ms, what) =>
  new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms));
const check = (name, run, ms = 8000) =>
  Promise.race([run(), timeout(ms, name)]).then(
    ([ok, detail]) => report(name, ok, detail),
    (e) => report(name, false, e && e.message ? e.message : String(e)),
  );

const checks = [];
checks.push(report('module', true, import.meta.url));
checks.push(
  check('import', async () => {
    const m = await import('./dyn.js');
    return [m.answer === 42, `answer ${m.answer}`];
  }),
);
checks.push(
  check('style', async () => {
    const color = getComputedStyle(document.getElementById('styled')).color;
    return [color === 'rgb(1, 2, 3)', color];
  }),
);
checks.push(
  check('font', async () => {
    const faces = await document.fonts.load('16px QvSelfTest');
    return [faces.length > 0 && document.fonts.check('16px QvSelfTest'), `${faces.length} faces`];
  }),
);
checks.push(
  check('picture', async () => {
    const img = document.getElementById('picture');
    await img.decode();
    return [img.naturalWidth === 2 && img.naturalHeight === 2, `${img.naturalWidth}x${img.naturalHeight}`];
  }),
);
checks.push(
  check('bridge', async () => {
    const r = await qv.call('SelfTest.Echo', 'привет', 2);
    return [JSON.stringify(r) === '["привет",2]', JSON.stringify(r)];
  }),
);
checks.push(
  check('event', () =>
    new Promise((resolve) => {
      qv.on('selftest.ping', (v) => resolve([v && v.n === 42, JSON.stringify(v)]));
      qv.call('SelfTest.Ping');
    }),
  ),
);
// A document of the app's scheme never runs in a frame: no word from it for a while.
checks.push(
  check('frame-refused', () =>
    new Promise((resolve) => {
      let ran = false;
      window.addEventListener('message', (e) => {
        if (e.data === 'qv-selftest-framed') ran = true;
      });
      setTimeout(() => resolve([!ran, ran ? 'the framed document ran' : 'refused']), 3000);
    }),
  ),
);
// The video element reads by range (Chromium's always does), and so does the page itself (a
// web view whose media stack starts without one); the launcher checks what it served.
document.getElementById('clip').load();
checks.push(fetch('/selftest/clip.webm', { headers: { Range: 'bytes=100-199' } }).catch(() => {}));

Promise.allSettled(checks).then(() => setTimeout(() => qv.call('SelfTest.Done'), 1000));
