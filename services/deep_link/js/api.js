// The deep-link part of the page-side API object: `window.__VORDA__.deepLink`.
(function (api) {
    'use strict';
    if (!api || api.deepLink) return;

    const NEW_URL = 'deep-link://new-url';

    api.deepLink = Object.freeze({
        // Calls `handler` with the array of links of each later start that carries one.
        // Answers a promise of the unlisten function.
        onOpenUrl(handler) {
            return api.event.listen(NEW_URL, (event) => handler(event.payload));
        },
        getCurrent() {
            return api.invoke('plugin:deep-link|get_current');
        },
        register(scheme) {
            return api.invoke('plugin:deep-link|register', { scheme });
        },
    });
})(window.__VORDA__);
