// Exercises window.qv and the navigation rules, then hands what it saw to the test's Report.
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const seen = { hasQv: typeof window.qv === 'object' && window.qv !== null };
  // The page is up: the window's own splash gives way to it (the clicks below land on the page).
  qv.window.shown();
  const frameReports = new Map();
  window.addEventListener('message', (e) => {
    if (e.data && e.data.frame) frameReports.set(e.data.frame.name, e.data.frame);
  });
  const frame = async (name, src, sandbox) => {
    const f = document.createElement('iframe');
    f.name = name;
    if (sandbox !== undefined) f.setAttribute('sandbox', sandbox);
    f.src = src;
    document.body.appendChild(f);
    for (let i = 0; i < 200 && !frameReports.has(name); i++) await sleep(50);
    return frameReports.get(name) || null;
  };
  try {
    const cfg = await qv.call('Config');
    seen.echo = await qv.call('Echo', 'hello', 42, { a: [1, 2] });
    try {
      await qv.call('Fail');
      seen.fail = 'resolved';
    } catch (e) {
      seen.fail = e instanceof Error ? e.message : 'not an Error';
    }
    try {
      await qv.call('NoSuchOperation');
      seen.unknown = 'resolved';
    } catch (e) {
      seen.unknown = e.message;
    }

    const got = [];
    const off = qv.on('tick', (v) => got.push(v));
    const first = new Promise((resolve) => {
      const once = qv.on('tick', (v) => {
        once();
        resolve(v);
      });
    });
    await qv.call('EmitFromThread', 'tick', 1);
    seen.event = await first;
    off();
    await qv.call('EmitFromThread', 'tick', 2);
    await sleep(300);
    seen.eventsAfterOff = got.map((v) => v.n);

    const part = await fetch('media/clip.bin', { headers: { Range: 'bytes=2-5' } });
    seen.range = {
      status: part.status,
      body: await part.text(),
      contentRange: part.headers.get('Content-Range'),
    };
    const whole = await fetch('media/clip.bin');
    seen.whole = { status: whole.status, type: whole.headers.get('Content-Type'), size: (await whole.text()).length };
    seen.missing = (await fetch('nothing-here.js')).status;
    seen.climb = (await fetch('media/%2e%2e/%2e%2e/etc/passwd')).status;

    // The content policy: inline scripts and handlers run only when the window names them.
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = 1;';
    document.head.appendChild(inline);
    const hashed = document.createElement('script');
    hashed.textContent = 'window.__hashedRan = 1;';
    document.head.appendChild(hashed);
    const holder = document.createElement('div');
    holder.innerHTML = '<img src="nothing-here.png" onerror="window.__handlerRan = 1">';
    document.body.appendChild(holder);
    await sleep(500);
    seen.policy = { inline: !!window.__inlineRan, hashed: !!window.__hashedRan, handler: !!window.__handlerRan };

    await qv.call('SetClip');
    seen.crossFrame = await frame('cross', cfg.frameURL);
    seen.webviewFrame = await frame('webview', cfg.frameURL + '?attack', 'allow-scripts allow-same-origin allow-forms allow-popups');
    seen.sandboxFrame = await frame('sandboxed', 'frame.html', 'allow-scripts');

    // Writing the clipboard from a click in the top frame still works.
    const copy = document.createElement('button');
    copy.textContent = 'copy';
    copy.style.cssText = 'position:fixed;left:260px;top:200px;width:200px;height:60px';
    document.body.appendChild(copy);
    const copied = new Promise((resolve) =>
      copy.addEventListener('click', () =>
        navigator.clipboard.writeText('copied by a click').then(() => resolve('written'), (e) => resolve(String(e))),
      ),
    );
    await qv.call('Click', 360, 230);
    seen.copyClick = await Promise.race([copied, sleep(5000).then(() => 'no click')]);
    seen.clipboard = await qv.call('ReadClip');

    // window.open from a real click (the test clicks through the X server).
    const button = document.createElement('button');
    button.textContent = 'open';
    button.style.cssText = 'position:fixed;left:20px;top:200px;width:200px;height:60px';
    document.body.appendChild(button);
    const clicked = new Promise((resolve) =>
      button.addEventListener('click', () => {
        window.open('https://example.invalid/opened-by-window-open');
        resolve(true);
      }),
    );
    await qv.call('Click', 120, 230);
    seen.clicked = await Promise.race([clicked, sleep(5000).then(() => false)]);
    const a = document.createElement('a');
    a.href = cfg.awayURL;
    a.textContent = 'away';
    document.body.appendChild(a);
    a.click();
    await sleep(300);
    // A call made while a navigation is pending comes from this page and is answered.
    location.href = cfg.awayURL + '?by=location';
    seen.duringNavigation = await Promise.race([
      qv.call('Echo', 'pending').then((r) => r[0], (e) => 'rejected: ' + e.message),
      sleep(5000).then(() => 'unsettled'),
    ]);
    await sleep(2500);
    location.href = 'ftp://example.invalid/refused';
    await sleep(300);
    location.href = 'mailto:someone@example.invalid';
    await sleep(800);
    seen.location = location.href;
  } catch (e) {
    seen.error = String(e && e.stack ? e.stack : e);
  }
  document.getElementById('status').textContent = 'reported';
  await qv.call('Report', seen);
  qv.window.close();
})();
