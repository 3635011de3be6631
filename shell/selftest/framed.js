// Runs only if a document of the app's scheme loads inside a frame, which it never may.
window.parent.postMessage('qv-selftest-framed', '*');
if (window.top.qv) window.top.qv.call('SelfTest.Report', 'frame-refused', false, 'framed document ran');
