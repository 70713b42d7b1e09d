// A click on a desktop notification, told to the site's document from the bridge world. The
// notification class of the page (services/notification/js/notification.js) listens for it.
(function (note) {
    'use strict';
    window.dispatchEvent(new CustomEvent('vorda:note-click', { detail: note.id }));
})
