// The opener's link script: a click that reaches the window unhandled, on a link that asks
// for a new browsing context (target "_blank", or Ctrl/Shift held), opens web, mail and
// telephone links in the user's own programs instead of inside the window.
(function () {
    'use strict';

    var OUTWARD_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];

    // The innermost anchor the click went through, shadow roots included.
    function anchorOf(event) {
        var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
        for (var i = 0; i < path.length; i++) {
            var node = path[i];
            if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
                return node;
            }
        }
        return null;
    }

    // The anchor's own target, else the one a <base target> gives the document.
    function targetOf(anchor) {
        if (anchor.hasAttribute('target')) {
            return anchor.getAttribute('target');
        }
        var base = document.querySelector('base[target]');
        return base ? base.getAttribute('target') : null;
    }

    function openOutside(href) {
        try {
            var pending = window.__VORDA_IPC__.invoke('plugin:opener|open_url', { url: href });
            if (pending && typeof pending.catch === 'function') {
                pending.catch(function () {});
            }
        } catch (error) {
            // No bridge in this page: nothing can be opened, and the click is already ours.
        }
    }

    window.addEventListener('click', function (event) {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
            return;
        }
        var anchor = anchorOf(event);
        // An SVG anchor's href is not a string; such links are left to the page.
        if (!anchor || typeof anchor.href !== 'string' || anchor.href === '') {
            return;
        }
        if (targetOf(anchor) !== '_blank' && !event.ctrlKey && !event.shiftKey) {
            return;
        }
        var parsed;
        try {
            parsed = new URL(anchor.href);
        } catch (error) {
            return;
        }
        if (OUTWARD_PROTOCOLS.indexOf(parsed.protocol) === -1) {
            return;
        }
        event.preventDefault();
        openOutside(parsed.href);
    }, false);
})();
