// Runs in the bridge world of a top-level document whose origin the host has just checked:
// hands one host event to the page's callback registry (ipc.js). The message is posted to the
// document itself with its origin as the target, so the engine too drops it if another
// document has taken the window's place by the time it is delivered.
(function (event) {
    'use strict';
    window.postMessage({ [event.tag]: 'event', handler: event.handler, message: event.message }, event.origin);
})
