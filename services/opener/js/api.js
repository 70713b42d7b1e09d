// The opener's part of the page-side API object. Every call is a host command and passes the
// host's access check; of these only openUrl is granted to the site.
(function (api) {
    'use strict';

    if (!api) {
        return;
    }

    // Looked up at each call, so that the bridge in force at that moment carries it.
    function invoke(command, args) {
        return window.__VORDA_IPC__.invoke(command, args);
    }

    api.opener = Object.freeze({
        openUrl: function (url, openWith) {
            return invoke('plugin:opener|open_url', { url: url, with: openWith });
        },
        openPath: function (path, openWith) {
            return invoke('plugin:opener|open_path', { path: path, with: openWith });
        },
        revealItemInDir: function (path) {
            return invoke('plugin:opener|reveal_item_in_dir', { path: path });
        },
    });
})(window.__VORDA__);
