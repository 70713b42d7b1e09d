// The application's page script: runs at document start in the top frame of every page of the
// main window, before the page's own scripts. It marks the page as running in the desktop app,
// sends outward links and window.open calls to the user's default handler, and replaces the
// Web Notification API with desktop notifications whose clicks come back to the page.
(function () {
    'use strict';

    const desktop = Object.freeze({ platform: '__PLATFORM__', version: '__VERSION__' });
    Object.defineProperty(window, '__VORDA_DESKTOP__', { value: desktop });

    // The bridge's invoke function is looked up at each call, never kept.
    const invoke = (cmd, args) => window.__VORDA_IPC__.invoke(cmd, args);

    // ---- Page mark --------------------------------------------------------------------------
    function mark() {
        const root = document.documentElement;
        if (!root) return false;
        root.dataset.desktop = desktop.platform;
        return typeof desktop.platform === 'string' && desktop.platform !== '';
    }
    if (!mark()) document.addEventListener('DOMContentLoaded', mark, { once: true });

    // ---- Outward links ----------------------------------------------------------------------
    const SCHEMES = /^(https?|mailto|tel):$/;

    function outward(anchor) {
        if (anchor.hasAttribute('download')) return null;
        const url = new URL(anchor.href, location.href);
        if (!SCHEMES.test(url.protocol)) return null;
        if (url.origin !== location.origin || anchor.getAttribute('target') === '_blank') return url;
        return null;
    }

    function openExternal(url) {
        try {
            invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
        } catch (e) {
            // No bridge on this page: nothing to open with.
        }
    }

    function onClick(event) {
        if (event.button > 1) return;
        let anchor = null;
        for (const node of event.composedPath()) {
            if (node instanceof HTMLAnchorElement && node.href !== '') {
                anchor = node;
                break;
            }
        }
        if (!anchor) return;
        const url = outward(anchor);
        if (!url) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        openExternal(url);
    }
    window.addEventListener('click', onClick, true);
    window.addEventListener('auxclick', onClick, true);

    // ---- window.open ------------------------------------------------------------------------
    const nativeOpen = window.open.bind(window);
    window.open = function (target, name, features) {
        if (target === undefined || target === '') return nativeOpen(target, name, features);
        const url = new URL(String(target), location.href);
        if (SCHEMES.test(url.protocol)) {
            openExternal(url);
            return null;
        }
        return nativeOpen(target, name, features);
    };

    // ---- Notifications ----------------------------------------------------------------------
    const KEPT = 200;
    const notes = new Map();

    class DesktopNotification extends EventTarget {
        constructor(title, options = {}) {
            super();
            this.title = String(title);
            this.body = options.body ?? '';
            this.tag = options.tag ?? '';
            this.onclick = null;
            this.onclose = null;
            const id = Math.floor(Math.random() * 0x7fffffff);
            this.close = () => {
                notes.delete(id);
            };
            notes.delete(id);
            notes.set(id, this);
            if (notes.size > KEPT) notes.delete(notes.keys().next().value);
            try {
                invoke('plugin:notification|notify', { options: { id, title: this.title, body: this.body } })
                    .catch(() => {});
            } catch (e) {
                // No bridge on this page: the object exists, nothing is shown.
            }
        }

        static get permission() {
            return 'granted';
        }

        static set permission(value) {}

        static requestPermission(callback) {
            if (typeof callback === 'function') callback('granted');
            return Promise.resolve('granted');
        }
    }
    Object.freeze(DesktopNotification);

    window.addEventListener('vorda:note-click', (event) => {
        const note = notes.get(event.detail);
        if (!note) return;
        notes.delete(event.detail);
        const click = new Event('click');
        if (typeof note.onclick === 'function') note.onclick.call(note, click);
        note.dispatchEvent(click);
    });

    Object.defineProperty(window, 'Notification', {
        configurable: true,
        enumerable: true,
        get: () => DesktopNotification,
        set: () => {},
    });
})();
