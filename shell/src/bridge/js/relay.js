// Runs in the bridge's own script world, in the top frame only. The page cannot see this
// world: it holds the message handlers and the per-run key, and it is the only sender the host
// accepts. It carries requests from the page world to the host and the answers back, and host
// events from the host to the page.
(function () {
    'use strict';
    const KEY = '__BRIDGE_KEY__';
    const TAG = '__IPC_TAG__';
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
        // The address, the origin and the secure-context flag are read here, where the page
        // cannot redefine them: a sandboxed document on a site address has the opaque origin.
        // The answer goes to the document that asked: to its origin, when it has one to name.
        const target = window.origin && window.origin !== 'null' ? String(window.origin) : '*';
        const request = JSON.stringify({
            key: KEY,
            url: location.href,
            origin: String(window.origin),
            secure: window.isSecureContext === true,
            cmd: data.cmd,
            payload: data.payload,
        });
        handler.postMessage(request).then(
            (answer) => post({ [TAG]: 'answer', id, answer: String(answer) }, target),
            (error) => post({ [TAG]: 'answer', id, answer: JSON.stringify({ ok: false, error: String(error && error.message || error) }) }, target));
    }, true);

    // Navigations that this document starts itself are announced before the engine asks the
    // host about them: that is how the host tells the top document's own moves from a frame's.
    const navigation = window.navigation;
    const announce = window.webkit.messageHandlers.__NAVIGATE_HANDLER__;
    // A link click is announced as it happens too: WebKitGTK 2.54 (Debian 13) fires the navigate
    // event of a link click only after it has asked the host, which then took the click for a
    // frame's. In the bubble phase on the window, after the page's own handlers: a click one of
    // them cancelled, a click for another window (a target, a modifier key) or a download is
    // none of the top document's moves.
    if (announce) {
        window.addEventListener('click', (event) => {
            if (event.defaultPrevented || event.button !== 0) return;
            if (event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
            const start = event.target;
            const link = start && typeof start.closest === 'function' ? start.closest('a[href], area[href]') : null;
            if (!link || link.hasAttribute('download')) return;
            const target = (link.getAttribute('target') || '').toLowerCase();
            if (target && target !== '_self' && target !== '_top' && target !== '_parent') return;
            try {
                announce.postMessage(String(link.href));
            } catch (e) {
                // Nothing announced: the navigate event may still announce it.
            }
        });
    }
    if (navigation && announce && typeof navigation.addEventListener === 'function') {
        navigation.addEventListener('navigate', (event) => {
            try {
                announce.postMessage(String(event.destination.url));
            } catch (e) {
                // Nothing announced: the navigation is treated as a frame's.
            }
        });
    }
})();
