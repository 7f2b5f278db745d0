'use strict';

// The PIN flow against a server started with a PIN, and the PIN on every link and request.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

// The PIN holds an ampersand so that a missing URI encoding shows.
const PIN = '12&34';
const PIN_QUERY = '&pin=12%2634';

let browser;
let server;
let fixture;
let files;
let single;

before(async function () {
    fixture = h.makeFixture();
    server = await h.startServer({ shareDir: fixture.files, pin: PIN });
    await server.share(fixture.single);
    const shares = await server.shares();
    files = h.shareNamed(shares, 'files');
    single = h.shareNamed(shares, 'single.txt');
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

async function dialogState(page) {
    return page.evaluate(function () {
        return {
            dialog: !document.getElementById('pinModal').classList.contains('hidden'),
            error: !document.getElementById('pinError').classList.contains('hidden'),
            stored: window.localStorage.getItem('zent_pin')
        };
    });
}

async function waitForPinDialog(page, withError) {
    await page.waitForFunction(function (error) {
        return !document.getElementById('pinModal').classList.contains('hidden') &&
            document.getElementById('pinError').classList.contains('hidden') !== error;
    }, withError);
}

test('a server with a PIN asks for it; blanks and an empty field keep the dialog open',
    async function () {
        const page = await h.openPage(browser, server);
        // The dialog asks; nothing was typed yet, so nothing is said to be wrong, and no
        // list claims that nothing is shared.
        await waitForPinDialog(page, false);
        assert.deepEqual(await h.cardTitles(page), []);
        assert.ok(await h.isHidden(page, '#emptyState'));
        assert.ok(await h.isHidden(page, '#pinTries'));
        await h.screenshot(page, 'pin-dialog.png');

        await page.click('#pinForm button[type="submit"]');
        assert.deepEqual(await dialogState(page), { dialog: true, error: false, stored: null });
        assert.equal(await page.locator('#pinInput').evaluate(function (input) {
            return input.validity.valueMissing;
        }), true);

        await page.fill('#pinInput', '    ');
        await page.click('#pinForm button[type="submit"]');
        await page.waitForTimeout(300);
        assert.deepEqual(await dialogState(page), { dialog: true, error: false, stored: null });
        assert.equal(new URL(page.url()).pathname, '/', 'the form never navigates');
        await page.context().close();
    });

test('an accepted PIN is stored, closes the dialog and opens the root view',
    async function () {
        const page = await h.openPage(browser, server);
        await waitForPinDialog(page, false);
        await page.fill('#pinInput', '  ' + PIN + ' ');
        await page.click('#pinForm button[type="submit"]');
        await h.card(page, 'files').waitFor();
        assert.deepEqual(await dialogState(page), { dialog: false, error: false, stored: PIN });
        assert.equal(await page.locator('#pinInput').inputValue(), '  ' + PIN + ' ');

        await page.reload();
        await h.waitForStatus(page);
        await h.card(page, 'files').waitFor();
        assert.deepEqual(await dialogState(page), { dialog: false, error: false, stored: PIN });

        // A PIN accepted while a folder is open stays in that folder.
        await h.card(page, 'files').click();
        await h.card(page, 'docs').waitFor();
        // The PIN check and the listing, in that order (the grid's thumbnails and the
        // browser's own fetch of the page's icon come on their own time and are not
        // counted).
        const requests = [];
        page.on('request', function (request) {
            const pathname = new URL(request.url()).pathname;
            if (pathname.startsWith('/api/') && pathname !== '/api/thumbnail') {
                requests.push(pathname);
            }
        });
        const browsed = page.waitForRequest(function (request) {
            return new URL(request.url()).pathname === '/api/browse';
        });
        await page.evaluate(function (pin) {
            document.getElementById('pinInput').value = pin;
            document.getElementById('pinForm').requestSubmit();
        }, PIN);
        await page.waitForFunction(function () {
            return document.getElementById('pinModal').classList.contains('hidden');
        });
        await browsed;
        await h.card(page, 'docs').waitFor();
        assert.deepEqual(requests.slice(0, 2), ['/api/pin', '/api/browse']);
        assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files']);
        await page.context().close();
    });

test('a stored PIN that the server refuses is dropped and the dialog shows the error line',
    async function () {
        const page = await h.openPage(browser, server, { storage: { zent_pin: '9999' } });
        await waitForPinDialog(page, true);
        assert.deepEqual(await dialogState(page), { dialog: true, error: true, stored: null });
        // A wrong PIN typed in is not kept either.
        await page.fill('#pinInput', '9998');
        await page.click('#pinForm button[type="submit"]');
        await page.waitForTimeout(300);
        assert.deepEqual(await dialogState(page), { dialog: true, error: true, stored: null });
        await page.fill('#pinInput', PIN);
        await page.click('#pinForm button[type="submit"]');
        await h.card(page, 'files').waitFor();
        assert.deepEqual(await dialogState(page), { dialog: false, error: false, stored: PIN });
        await page.context().close();
    });

test('every link, element source and request carries the PIN', async function () {
    const page = await h.openPage(browser, server, { storage: { zent_pin: PIN } });
    const requests = [];
    page.on('request', function (request) {
        if (new URL(request.url()).pathname.startsWith('/api/')) {
            requests.push({ url: request.url().slice(server.url.length),
                method: request.method(), pin: request.headers()['x-pin'] });
        }
    });
    await h.card(page, 'files').waitFor();
    assert.equal(await h.card(page, 'files').locator('a').getAttribute('href'),
        '/api/zip?share_id=' + files.id + PIN_QUERY);
    assert.equal(await h.card(page, 'single.txt').locator('a').getAttribute('href'),
        '/api/download?share_id=' + single.id + PIN_QUERY);

    await h.card(page, 'files').click();
    await h.card(page, 'docs').waitFor();
    assert.equal(await h.card(page, 'docs').locator('a').getAttribute('href'),
        '/api/zip?share_id=' + files.id + '&subpath=docs' + PIN_QUERY);
    assert.equal(await h.card(page, 'README').locator('a').getAttribute('href'),
        '/api/download?share_id=' + files.id + '&subpath=README' + PIN_QUERY);
    const [download] = await Promise.all([
        page.waitForEvent('download'),
        h.card(page, 'README').locator('a').click()
    ]);
    assert.equal(download.suggestedFilename(), 'README');
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'Read me first.\n');

    await h.card(page, 'photo.png').click();
    await page.waitForFunction(function () {
        const image = document.querySelector('#previewBody img');
        return image && image.complete && image.naturalWidth === 480;
    });
    assert.equal(await page.locator('#previewBody img').getAttribute('src'),
        '/api/preview?share_id=' + files.id + '&subpath=photo.png' + PIN_QUERY);
    assert.equal(await page.locator('#previewDownloadBtn').getAttribute('href'),
        '/api/download?share_id=' + files.id + '&subpath=photo.png' + PIN_QUERY);
    await page.click('#closePreviewBtn');

    await h.card(page, 'README').click();
    await page.locator('#previewBody pre').waitFor();
    assert.equal(await page.locator('#previewBody pre').textContent(), 'Read me first.\n');
    await page.click('#closePreviewBtn');

    await page.click('#qrBtn');
    await page.waitForFunction(function () {
        const image = document.getElementById('qrImage');
        return image.complete && image.naturalWidth === 256;
    });
    assert.match(await page.locator('#qrImage').getAttribute('src'),
        /^\/api\/qrcode\?t=\d+&pin=12%2634$/);
    await page.click('#closeQrBtn');

    const [chooser] = await Promise.all([
        page.waitForEvent('filechooser'),
        page.click('#uploadBtn')
    ]);
    await chooser.setFiles([{ name: 'with-pin.txt', mimeType: 'text/plain',
        buffer: Buffer.from('sent with a PIN\n') }]);
    await h.card(page, 'with-pin.txt').waitFor();
    assert.equal(fs.readFileSync(path.join(fixture.files, 'with-pin.txt'), 'utf8'),
        'sent with a PIN\n');

    const seen = function (prefix) {
        return requests.filter(function (request) {
            return request.url.startsWith(prefix);
        });
    };
    for (const request of [].concat(seen('/api/status'), seen('/api/shares'),
        seen('/api/browse'))) {
        assert.equal(request.pin, PIN, request.url);
        assert.ok(!request.url.includes('pin='), request.url);
    }
    for (const request of [].concat(seen('/api/upload'), seen('/api/preview?share_id=' +
        files.id + '&subpath=README'))) {
        assert.equal(request.pin, PIN, request.url);
        assert.ok(request.url.endsWith(PIN_QUERY) ||
            request.url.endsWith('?' + PIN_QUERY.slice(1)), request.url);
    }
    // One upload: its creation and its one piece.
    assert.deepEqual(seen('/api/upload').map(function (request) {
        return request.method;
    }), ['POST', 'PATCH']);
    assert.equal(seen('/api/preview?share_id=' + files.id + '&subpath=README').length, 1);
    await page.context().close();
});

test('a locked-out address gets the lockout message in the PIN dialog',
    async function () {
        const locked = await h.startServer({ shareDir: fixture.files, pin: PIN });
        try {
            let last = 0;
            for (let i = 0; i < 11; i++) {
                const response = await fetch(locked.url + '/api/shares',
                    { headers: { 'X-PIN': 'wrong' + i } });
                last = response.status;
            }
            assert.equal(last, 429);
            const page = await h.openPage(browser, locked);
            const line = page.locator('#pinLockout');
            await line.waitFor({ state: 'visible' });
            assert.match(await line.textContent(),
                /^Too many wrong PINs, try again (later|in \d+ (minutes?|seconds?))$/);
            // The lockout does not claim that a PIN was wrong.
            assert.deepEqual(await dialogState(page), { dialog: true, error: false, stored: null });
            await page.context().close();
        } finally {
            await locked.stop();
        }
    });

test('a PIN beyond ASCII travels in the URL, where a header cannot carry it',
    async function () {
        const wide = 'cl\u00e9-\u043a\u043b\u044e\u0447';
        const other = await h.startServer({ shareDir: fixture.files, pin: wide });
        try {
            const page = await h.openPage(browser, other);
            await waitForPinDialog(page, false);
            await page.fill('#pinInput', wide);
            await page.click('#pinForm button[type="submit"]');
            await h.card(page, 'files').waitFor();
            await h.card(page, 'files').click();
            await h.card(page, 'docs').waitFor();
            await h.card(page, 'README').click();
            await page.locator('#previewBody pre').waitFor();
            assert.equal(await page.locator('#previewBody pre').textContent(),
                'Read me first.\n');
            assert.deepEqual(page.errors, []);
            await page.context().close();
        } finally {
            await other.stop();
        }
    });

test('a link to a file asks for the PIN first and then opens that file', async function () {
    const page = await h.openPage(browser, server, { goto: false });
    await page.goto(server.url + '/#share=' + files.id + '&path=docs&file=docs/notes.txt');
    await waitForPinDialog(page, false);
    assert.ok(await h.isHidden(page, '#emptyState'));
    await page.fill('#pinInput', PIN);
    await page.click('#pinForm button[type="submit"]');
    await page.locator('#previewBody pre').waitFor();
    assert.equal(await page.locator('#previewTitle').textContent(), 'notes.txt');
    assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files', '/', 'docs']);
    await page.context().close();
});

test('the tenth wrong PIN says at once how long the lockout lasts', async function () {
    const locked = await h.startServer({ shareDir: fixture.files, pin: PIN });
    try {
        const page = await h.openPage(browser, locked);
        await waitForPinDialog(page, false);
        for (let i = 0; i < 10; i++) {
            await page.fill('#pinInput', 'wrong' + i);
            await page.click('#pinForm button[type="submit"]');
            await page.waitForFunction(function (left) {
                const tries = document.getElementById('pinTries');
                return left > 0 ? tries.textContent === left + (left === 1 ? ' try' : ' tries') +
                    ' left.' : !document.getElementById('pinLockout').classList
                    .contains('hidden');
            }, 9 - i);
        }
        assert.equal(await page.locator('#pinLockout').textContent(),
            'Too many wrong PINs, try again in 10 minutes');
        assert.ok(await page.locator('#pinInput').isDisabled());
        await page.context().close();
    } finally {
        await locked.stop();
    }
});
