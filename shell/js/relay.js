// Runs in the bridge's own script world, in the top frame only. The page cannot see this
// world: it holds the message handler and the per-run key, and it is the only sender the host
// accepts. It carries requests from the page world to the host and the answers back.
(function () {
    'use strict';
    const KEY = '__BRIDGE_KEY__';
    const TAG = '__vorda_ipc__';
    const handler = window.webkit.messageHandlers.__HANDLER_NAME__;
    const post = window.postMessage.bind(window);

    window.addEventListener('message', (event) => {
        const data = event.data;
        if (!data || typeof data !== 'object' || data[TAG] !== 'request') return;
        // Requests are ours alone: no listener of the page sees them.
        event.stopImmediatePropagation();
        // Only the top-level document itself may ask; a frame posting to its parent is not it.
        if (event.source !== window) return;
        const id = data.id;
        if (typeof id !== 'number' || typeof data.cmd !== 'string' || typeof data.payload !== 'string') return;
        const request = JSON.stringify({ key: KEY, url: location.href, cmd: data.cmd, payload: data.payload });
        handler.postMessage(request).then(
            (answer) => post({ [TAG]: 'answer', id, answer: String(answer) }, '*'),
            (error) => post({ [TAG]: 'answer', id, answer: JSON.stringify({ ok: false, error: String(error && error.message || error) }) }, '*'));
    }, true);
})();
