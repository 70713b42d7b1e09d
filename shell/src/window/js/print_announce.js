// Every frame's print() first announces itself to the bridge world in the same frame (an event on
// the frame's window), which tells the host which frame asks and whether the user just acted in
// it; then it prints as before. The announcement carries nothing the page chooses: a page that
// sends it without printing, or prints around it, only gets the stricter rule for a print the
// host cannot place.
(function () {
    'use strict';
    const realPrint = window.print;
    if (typeof realPrint !== 'function') return;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const PlainEvent = Event;
    const frameWindow = window;
    const print = function print() {
        dispatch.call(frameWindow, new PlainEvent('__PRINT_EVENT__'));
        return realPrint.call(frameWindow);
    };
    try {
        Object.defineProperty(window, 'print', { value: print, writable: true, configurable: true, enumerable: true });
    } catch (e) {
        // Left as the engine made it: its prints are placed by the stricter rule.
    }
})();
