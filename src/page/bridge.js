// The application's page script: runs at document start in the top frame of every page of the
// main window, before the page's own scripts. It marks the page as running in the desktop app.
// Outward links and window.open belong to the opener's link script
// (services/opener/js/link.js), the Notification class to the notification service's page
// script (services/notification/js/notification.js).
(function () {
    'use strict';

    const desktop = Object.freeze({ platform: '__PLATFORM__', version: '__VERSION__' });
    Object.defineProperty(window, '__VORDA_DESKTOP__', { value: desktop });

    // ---- Page mark --------------------------------------------------------------------------
    function mark() {
        const root = document.documentElement;
        if (!root) return false;
        root.dataset.desktop = desktop.platform;
        return typeof desktop.platform === 'string' && desktop.platform !== '';
    }
    if (!mark()) document.addEventListener('DOMContentLoaded', mark, { once: true });
})();
