// The sign-in exchange. Runs in the bridge world of the main window, and only in a document of
// exactly the site's origin, so the page's own replacements of fetch, JSON or location are not
// the ones used here. Trades the code and its verifier for a session at the site, then moves
// the page to the return path, or to the sign-in failure page.
(function (exchange) {
    'use strict';
    const failed = () => location.assign('/login?error=desktop');
    fetch(exchange.url, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code: exchange.code, verifier: exchange.verifier }),
    })
        .then((res) => (res.ok ? location.assign(exchange.next) : failed()))
        .catch(failed);
})
