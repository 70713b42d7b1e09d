// The notification part of the page-side API object. Sending and the permission questions go
// through window.Notification, looked up at each call, so that they use whichever class the
// page currently has there. The other operations are plain host commands.
(function (api) {
    'use strict';

    if (!api) return;

    function invoke(command, args) {
        try {
            return Promise.resolve(window.__VORDA_IPC__.invoke(command, args || {}));
        } catch (error) {
            return Promise.reject(error);
        }
    }

    api.notification = {
        sendNotification: function (options) {
            var Notification = window.Notification;
            if (typeof options === 'string') {
                new Notification(options);
            } else {
                new Notification(options.title, options);
            }
        },
        isPermissionGranted: function () {
            var permission = window.Notification.permission;
            if (permission !== 'default') return Promise.resolve(permission === 'granted');
            return invoke('plugin:notification|is_permission_granted');
        },
        requestPermission: function () {
            return Promise.resolve(window.Notification.requestPermission());
        },
        registerActionTypes: function (types) {
            return invoke('plugin:notification|register_action_types', { types: types });
        },
        pending: function () {
            return invoke('plugin:notification|get_pending');
        },
        active: function () {
            return invoke('plugin:notification|get_active');
        },
        cancel: function (notifications) {
            return invoke('plugin:notification|cancel', { notifications: notifications });
        },
        cancelAll: function () {
            return invoke('plugin:notification|cancel');
        },
        removeActive: function (notifications) {
            return invoke('plugin:notification|remove_active', { notifications: notifications });
        },
        removeAllActive: function () {
            return invoke('plugin:notification|remove_active');
        },
        createChannel: function (channel) {
            return invoke('plugin:notification|create_channel', channel);
        },
        removeChannel: function (id) {
            return invoke('plugin:notification|delete_channel', { id: id });
        },
        channels: function () {
            return invoke('plugin:notification|list_channels');
        },
    };
})(window.__VORDA__);
