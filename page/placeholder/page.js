// A stand-in page: shows the server's name and the launcher's state, so the application starts
// as it does with the full page.
(() => {
  const $ = (id) => document.getElementById(id);
  const busy = new Set(['working', 'retrying']);
  const bad = new Set(['error', 'offline', 'foreign']);

  const showState = (s) => {
    if (!s || typeof s !== 'object') return;
    const text = [s.message, s.warning].filter(Boolean).join(' · ');
    $('status').textContent = text || s.state;
    $('dot').className = 'dot ' + (busy.has(s.state) ? 'busy' : bad.has(s.state) ? 'error' : 'ready');
    if (!busy.has(s.state)) $('fill').style.width = '0';
  };

  const showProgress = (p) => {
    if (p && p.total > 0) $('fill').style.width = Math.min(100, (100 * p.done) / p.total) + '%';
  };

  if (!window.qv) {
    $('status').textContent = 'This page runs inside the launcher window.';
    return;
  }
  $('min').addEventListener('click', () => qv.window.minimise());
  $('close').addEventListener('click', () => qv.window.close());
  $('bar').addEventListener('mousedown', (e) => {
    if (!e.target.closest('button')) qv.window.drag(e);
  });
  qv.on('state', showState);
  qv.on('progress', showProgress);
  qv.call('GetInfo')
    .then((info) => {
      const name = info.serverName || 'QvLauncher';
      $('name').textContent = name;
      $('bar-title').textContent = name;
      $('tagline').textContent = info.tagline || '';
      document.title = name;
    })
    .catch((e) => {
      $('status').textContent = e.message;
    });
  qv.call('Ready').then(showState, (e) => {
    $('status').textContent = e.message;
  });
})();
