// The shell's page-side API object, `window.__VORDA__`. Services attach their parts to it in
// the scripts that follow this one. Every call is a host command and passes the access check.
(function () {
    'use strict';
    if (window.__VORDA__) return;
    const invoke = (cmd, args) => window.__VORDA_IPC__.invoke(cmd, args);

    const event = {
        // Subscribes `handler` to the host event `name`; answers a promise of the unlisten
        // function. `options.target` is a window or webview label to hear only that emitter.
        async listen(name, handler, options) {
            const target = options && options.target
                ? { kind: 'AnyLabel', label: String(options.target) }
                : { kind: 'Any' };
            const callback = window.__VORDA_IPC__.transformCallback(handler, false);
            let eventId;
            try {
                eventId = await invoke('plugin:event|listen', { event: name, target, handler: callback });
            } catch (e) {
                window.__VORDA_IPC__.unregisterCallback(callback);
                throw e;
            }
            return async () => {
                window.__VORDA_IPC__.unregisterCallback(callback);
                await invoke('plugin:event|unlisten', { event: name, eventId });
            };
        },
        async once(name, handler, options) {
            let unlisten = null;
            unlisten = await event.listen(name, (e) => {
                if (unlisten) unlisten().catch(() => {});
                handler(e);
            }, options);
            return unlisten;
        },
        emit(name, payload) {
            return invoke('plugin:event|emit', { event: name, payload });
        },
    };

    const windowCommand = (name) => (label) =>
        invoke('plugin:window|' + name, label === undefined ? {} : { label });
    const windowApi = {
        close: windowCommand('close'),
        minimize: windowCommand('minimize'),
        toggleMaximize: windowCommand('toggle_maximize'),
        internalToggleMaximize: windowCommand('internal_toggle_maximize'),
        isMaximized: windowCommand('is_maximized'),
        startDragging: windowCommand('start_dragging'),
        maximize: windowCommand('maximize'),
        unmaximize: windowCommand('unmaximize'),
        setTitle: (title, label) => invoke('plugin:window|set_title', label === undefined ? { value: title } : { value: title, label }),
    };

    window.__VORDA__ = { invoke, event, window: windowApi };
})();
