// The Web Notification API backed by the host's notification service.
//
// Runs at document start, before the page bridge script. That script replaces
// window.Notification with its own class, so in the main window this one is only briefly in
// place; its permission answer below then lands on the replacement, which ignores it.
(function () {
    'use strict';

    // Looked up at each call, never captured: the bridge is the shell's to install.
    function invoke(command, args) {
        try {
            return Promise.resolve(window.__VORDA_IPC__.invoke(command, args));
        } catch (error) {
            return Promise.reject(error);
        }
    }

    var permission = 'default';
    // Set only while this script itself stores a permission: the page cannot assign one.
    var storing = false;

    function storePermission(value) {
        storing = true;
        try {
            window.Notification.permission = value;
        } finally {
            storing = false;
        }
    }

    // Every member of the options travels to the host together with the title; the host
    // decides what it understands and refuses a notification whose members have wrong types.
    function Notification(title, options) {
        var fields = Object.assign({}, options);
        fields.title = String(title);
        this.title = fields.title;
        this.body = fields.body === undefined || fields.body === null ? '' : fields.body;
        invoke('plugin:notification|notify', { options: fields }).catch(function () {});
    }

    Object.defineProperty(Notification, 'permission', {
        enumerable: true,
        get: function () {
            return permission;
        },
        set: function (value) {
            if (storing) permission = String(value);
        },
    });

    Notification.requestPermission = function (callback) {
        return invoke('plugin:notification|request_permission', {}).then(function (answer) {
            storing = true;
            try {
                Notification.permission = answer;
            } finally {
                storing = false;
            }
            if (typeof callback === 'function') callback(answer);
            return answer;
        });
    };

    window.Notification = Notification;

    // Asked once and not awaited: the page's scripts start meanwhile.
    invoke('plugin:notification|is_permission_granted', {})
        .then(function (granted) {
            if (granted === true) storePermission('granted');
        })
        .catch(function () {});
})();
