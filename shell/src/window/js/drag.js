// Drag regions for a title bar that the page draws itself. A primary-button press on an
// element marked `data-vorda-drag-region` moves the window; the second press of a double
// press toggles maximization. Marker values: "" or "true" (presses on the element itself),
// "deep" (presses anywhere inside it), "false" (never from here or its ancestors).
(function () {
    'use strict';
    const ATTRIBUTE = 'data-vorda-drag-region';
    const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
    const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

    function clickable(element) {
        if (CLICKABLE_TAGS.has(element.tagName)) return true;
        const editable = element.getAttribute('contenteditable');
        if (editable !== null && editable !== 'false') return true;
        const tabindex = element.getAttribute('tabindex');
        if (tabindex !== null && tabindex !== '-1') return true;
        const role = element.getAttribute('role');
        return role !== null && CLICKABLE_ROLES.has(role);
    }

    function dragTarget(event) {
        const path = event.composedPath();
        const pressed = path[0];
        for (const node of path) {
            if (!(node instanceof Element)) continue;
            const marker = node.getAttribute(ATTRIBUTE);
            if (marker === 'false') return false;
            if (marker === 'deep') return true;
            if (marker === '' || marker === 'true') {
                if (node === pressed) return true;
                continue;
            }
            if (marker !== null) continue;
            if (clickable(node)) return false;
        }
        return false;
    }

    window.addEventListener('mousedown', (event) => {
        if (event.button !== 0 || event.detail > 2 || !dragTarget(event)) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        const cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
        window.__VORDA_IPC__.invoke(cmd).catch(() => {});
    }, true);
})();
