// The bridge world in every frame: when the frame's print() announces itself, tells the host
// what the page cannot change: whether this frame is of the top document's origin, and whether
// the user has just acted in it (its transient activation).
(function () {
    'use strict';
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__PRINT_HANDLER__;
    if (!handler) return;
    const post = handler.postMessage.bind(handler);
    const activation = navigator.userActivation;
    window.addEventListener(
        '__PRINT_EVENT__',
        function () {
            let topOrigin = window === window.top;
            if (!topOrigin) {
                try {
                    topOrigin = window.top.location.origin === window.location.origin;
                } catch (e) {
                    topOrigin = false;
                }
            }
            post({ topOrigin: topOrigin, active: activation ? activation.isActive : null });
        },
        true
    );
})();
