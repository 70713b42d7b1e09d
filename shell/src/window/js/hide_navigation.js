// The engine's navigation interface is switched on for the host's own use (see relay.js). Pages
// keep the platform they would have without it.
(function () {
    'use strict';
    try {
        delete window.navigation;
    } catch (e) {
        // Already absent.
    }
})();
