// The page side of the command bridge: `__VORDA_IPC__.invoke(command, args)` and the callback
// registry through which the host delivers events.
(function () {
    'use strict';
    if (window.__VORDA_IPC__) return;
    const TAG = '__IPC_TAG__';
    const post = window.postMessage.bind(window);
    // Requests go to this document only: to its own origin, or to any where it has none to name.
    const ownOrigin = () => (window.origin && window.origin !== 'null' ? window.origin : '*');
    const pending = new Map();
    const callbacks = new Map();
    let nextRequest = 1;
    // Callback numbers start at a random point in each document, so that an event meant for the
    // previous document of the window cannot land on an unrelated callback of this one.
    let nextCallback = 1 + Math.floor(Math.random() * 0x3fffffff);

    window.addEventListener('message', (event) => {
        const data = event.data;
        if (!data || typeof data !== 'object') return;
        if (data[TAG] === 'event') {
            // A host event, posted by the bridge world only after it checked this
            // document's origin.
            event.stopImmediatePropagation();
            if (event.source === window && typeof data.handler === 'number') deliver(data.handler, data.message);
            return;
        }
        if (data[TAG] !== 'answer') return;
        event.stopImmediatePropagation();
        if (event.source !== window) return;
        const entry = pending.get(data.id);
        if (!entry) return;
        pending.delete(data.id);
        let answer;
        try {
            answer = JSON.parse(data.answer);
        } catch (e) {
            entry.reject('malformed answer from the host');
            return;
        }
        if (answer && answer.ok === true) entry.resolve(answer.value);
        else entry.reject(answer && typeof answer.error === 'string' ? answer.error : 'unknown error');
    }, true);

    function invoke(cmd, args) {
        return new Promise((resolve, reject) => {
            let payload;
            try {
                payload = JSON.stringify(args === undefined ? {} : args);
            } catch (e) {
                reject(String(e && e.message || e));
                return;
            }
            const id = nextRequest++;
            pending.set(id, { resolve, reject });
            post({ [TAG]: 'request', id, cmd: String(cmd), payload }, ownOrigin());
        });
    }

    // Registers `fn` and answers its number; host events for it arrive as 'event' messages.
    function transformCallback(fn, once) {
        const id = nextCallback++;
        callbacks.set(id, { fn, once: !!once });
        return id;
    }

    function unregisterCallback(id) {
        callbacks.delete(id);
    }

    function deliver(id, value) {
        const entry = callbacks.get(id);
        if (!entry) return;
        if (entry.once) callbacks.delete(id);
        try {
            entry.fn(value);
        } catch (e) {
            setTimeout(() => { throw e; });
        }
    }

    Object.defineProperty(window, '__VORDA_IPC__', {
        value: Object.freeze({ invoke, transformCallback, unregisterCallback }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})();
