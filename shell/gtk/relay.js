// Runs in an isolated world of the top frame: the only place the application's message handler
// exists. Passes the page's requests on as text.
document.addEventListener('qv-bridge', (e) => {
  if (typeof e.detail === 'string') window.webkit.messageHandlers.qv.postMessage(e.detail);
});
