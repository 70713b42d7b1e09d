// Camera, microphone, location and clipboard reading belong to the site's top document: the
// window asks the user for them only on its behalf. In a frame (of any origin) these calls are
// refused here, the way a user's "deny" would refuse them, before the engine sees them.
(function () {
    'use strict';
    if (window === window.top) return;

    const denied = () => new DOMException('Permission denied', 'NotAllowedError');
    const refuse = function () {
        return Promise.reject(denied());
    };
    // The shape of a GeolocationPositionError, which pages cannot construct.
    const positionError = () => ({
        code: 1,
        message: 'User denied Geolocation',
        PERMISSION_DENIED: 1,
        POSITION_UNAVAILABLE: 2,
        TIMEOUT: 3,
    });
    const refusePosition = function (success, error) {
        if (typeof error === 'function') setTimeout(() => error(positionError()), 0);
        return 0;
    };
    const replace = (owner, name, value) => {
        if (!owner || !(name in owner)) return;
        try {
            Object.defineProperty(owner, name, { value: value, writable: false, configurable: false });
        } catch (e) {
            // Left as the engine made it; its own policy still applies.
        }
    };

    replace(window.MediaDevices && MediaDevices.prototype, 'getUserMedia', refuse);
    replace(window.MediaDevices && MediaDevices.prototype, 'getDisplayMedia', refuse);
    replace(window.Geolocation && Geolocation.prototype, 'getCurrentPosition', refusePosition);
    replace(window.Geolocation && Geolocation.prototype, 'watchPosition', refusePosition);
    replace(window.Clipboard && Clipboard.prototype, 'read', refuse);
    replace(window.Clipboard && Clipboard.prototype, 'readText', refuse);

    // The engine answers a frame's notifications query for the top document's origin; the
    // frame's own permission is what its Notification class says (only the site's origin holds
    // one), and the answer says that instead.
    const query = window.Permissions && Permissions.prototype.query;
    if (typeof query === 'function' && window.Notification) {
        const own = Notification.permission;
        replace(Permissions.prototype, 'query', function (descriptor) {
            const asked = query.apply(this, arguments);
            if (!descriptor || descriptor.name !== 'notifications') return asked;
            const state = own === 'granted' ? 'granted' : own === 'denied' ? 'denied' : 'prompt';
            return asked.then((status) => {
                try {
                    Object.defineProperty(status, 'state', { value: state });
                } catch (e) {
                    // Left as the engine answered.
                }
                return status;
            });
        });
    }
})();
