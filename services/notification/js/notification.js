// The Web Notification API backed by the host's notification service: `window.Notification`
// becomes a class whose objects are shown as desktop notifications and hear their clicks.
//
// - Permission is always "granted", without asking; assigning it, or window.Notification, is
//   ignored.
// - A notification sends its title (as text), its body and a random number to the host; the
//   host refuses a body that is not a string. Other options stay in the page.
// - A click on the desktop notification comes back as the window event "vorda:note-click",
//   whose detail is that number: onclick first, then the click listeners, once per notification.
// - The page keeps the newest 200 notifications; close() forgets one. A new document starts
//   with none.
//
// This is the only notification class. The app's page script (src/page/bridge.js) used to
// define this one and put it in place last, over an earlier class of this service that asked
// the host for the permission state, sent every member of the options and had no click route.
(function () {
    'use strict';

    const KEPT = 200;
    const notes = new Map();

    // The bridge's invoke function is looked up at each call, never kept.
    const invoke = (cmd, args) => window.__VORDA_IPC__.invoke(cmd, args);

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
