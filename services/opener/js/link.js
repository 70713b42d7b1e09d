// The opener's link script: sends web, mail and telephone addresses that the page would take
// out of the window to the user's own programs instead.
//
// - Outward links: a primary or middle click on a link whose address is http(s), mailto or tel
//   and either has another origin than the page or target="_blank" opens it outside. The click
//   is taken before any page listener (a capturing listener on the window, placed at document
//   start) and goes no further.
// - New browsing contexts: a primary click that reaches the window unhandled, on such a link
//   that asks for a new browsing context (target "_blank" of its own or from <base target>, or
//   Ctrl/Shift held; not with Alt or Meta), opens it outside as well.
// - window.open with such an address opens it outside and answers null.
//
// This is the only script that does this. The app's page script (src/page/bridge.js) used to
// carry its own copy of the outward-link rule and the window.open replacement; both live here
// alone now.
(function () {
    'use strict';

    var OUTWARD_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];

    function isOutwardProtocol(protocol) {
        return OUTWARD_PROTOCOLS.indexOf(protocol) !== -1;
    }

    // The bridge's invoke function is looked up at each call, never kept.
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

    // ---- Outward links ------------------------------------------------------------------------

    // The innermost HTML anchor with an address that the click went through, shadow roots included.
    function linkOf(event) {
        var path = event.composedPath();
        for (var i = 0; i < path.length; i++) {
            if (path[i] instanceof HTMLAnchorElement && path[i].href !== '') {
                return path[i];
            }
        }
        return null;
    }

    // The link's address when it leaves the page: another origin, or target="_blank" exactly.
    // Links to download are left to the navigation rules.
    function outwardUrl(anchor) {
        if (anchor.hasAttribute('download')) {
            return null;
        }
        var url = new URL(anchor.href, location.href);
        if (!isOutwardProtocol(url.protocol)) {
            return null;
        }
        if (url.origin !== location.origin || anchor.getAttribute('target') === '_blank') {
            return url;
        }
        return null;
    }

    function onOutwardClick(event) {
        if (event.button > 1) {
            return;
        }
        var anchor = linkOf(event);
        if (!anchor) {
            return;
        }
        var url = outwardUrl(anchor);
        if (!url) {
            return;
        }
        event.preventDefault();
        event.stopImmediatePropagation();
        openOutside(url.href);
    }
    window.addEventListener('click', onOutwardClick, true);
    window.addEventListener('auxclick', onOutwardClick, true);

    // ---- New browsing contexts ----------------------------------------------------------------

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
        if (!isOutwardProtocol(parsed.protocol)) {
            return;
        }
        event.preventDefault();
        openOutside(parsed.href);
    }, false);

    // ---- window.open --------------------------------------------------------------------------

    // Without an address, or with another scheme, the request goes to the engine, which never
    // opens a second window. A text that is not an address throws, as URL parsing does.
    var nativeOpen = window.open.bind(window);
    window.open = function (target, name, features) {
        if (target === undefined || target === '') {
            return nativeOpen(target, name, features);
        }
        var url = new URL(String(target), location.href);
        if (isOutwardProtocol(url.protocol)) {
            openOutside(url.href);
            return null;
        }
        return nativeOpen(target, name, features);
    };
})();
