'use strict';

// Uploading by drop and by the Upload button, the progress bar, and unsharing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let browser;
let server;
let fixture;

before(async function () {
    fixture = h.makeFixture();
    server = await h.startServer({ shareDir: fixture.files });
    await server.share(fixture.single);
    await server.share(fixture.another);
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

async function openDocs(page) {
    await h.card(page, 'files').click();
    await h.card(page, 'docs').click();
    await h.card(page, 'notes.txt').waitFor();
}

// Records every look of the upload queue from now on: shown or not, and its rows' text.
async function watchProgress(page) {
    await page.evaluate(function () {
        const bar = document.getElementById('uploadProgress');
        window.progressLooks = [];
        const record = function () {
            window.progressLooks.push([!bar.classList.contains('hidden'),
                Array.from(bar.querySelectorAll('.upload-row-text')).map(function (row) {
                    return row.textContent;
                }).join('|')]);
        };
        new MutationObserver(record).observe(bar, {
            attributes: true, subtree: true, childList: true, characterData: true
        });
    });
}

async function progressLooks(page) {
    return page.evaluate(function () {
        return window.progressLooks;
    });
}

// Drags files over the page and drops them on the drop zone, as a file manager would.
async function dropFiles(page, entries, options) {
    return page.evaluate(function (args) {
        const transfer = new DataTransfer();
        args.entries.forEach(function (entry) {
            const content = entry.size ? new Uint8Array(entry.size).fill(120) : entry.content;
            transfer.items.add(new File([content], entry.name, { type: 'text/plain' }));
        });
        const area = document.querySelector('.content-area');
        const fire = function (target, type) {
            const event = new DragEvent(type, {
                dataTransfer: transfer, bubbles: true, cancelable: true
            });
            target.dispatchEvent(event);
            return event.defaultPrevented;
        };
        const allowed = fire(area, 'dragover');
        const zone = document.getElementById('dropZone');
        const shown = !zone.classList.contains('hidden');
        if (args.leave) {
            fire(zone, 'dragleave');
        }
        const afterLeave = !zone.classList.contains('hidden');
        fire(zone, 'drop');
        return { allowed: allowed, shown: shown, afterLeave: afterLeave,
            afterDrop: !zone.classList.contains('hidden') };
    }, { entries: entries, leave: Boolean(options && options.leave) });
}

test('files dropped on the drop zone land in the open folder with a progress bar',
    async function () {
        const page = await h.openPage(browser, server);
        await openDocs(page);
        await watchProgress(page);
        const uploads = [];
        const pieces = [];
        page.on('request', function (request) {
            if (new URL(request.url()).pathname.startsWith('/api/upload')) {
                (request.method() === 'PATCH' ? pieces : uploads).push(request);
            }
        });

        const left = await dropFiles(page, [], { leave: true });
        assert.deepEqual(left, { allowed: true, shown: true, afterLeave: false,
            afterDrop: false });

        const size = 8 * 1024 * 1024;
        const dropped = await dropFiles(page, [
            { name: 'dropped.txt', content: 'dropped here\n' },
            { name: 'large.bin', size: size }
        ]);
        assert.deepEqual(dropped, { allowed: true, shown: true, afterLeave: true,
            afterDrop: false });
        await h.waitForToast(page, 'Uploading 2 file(s)...');
        await h.waitForToast(page, 'Files uploaded successfully!');
        await h.card(page, 'large.bin').waitFor();
        assert.deepEqual(await h.cardTitles(page), ['deep', 'dropped.txt', 'large.bin',
            'notes.txt']);
        assert.equal(fs.readFileSync(path.join(fixture.files, 'docs', 'dropped.txt'), 'utf8'),
            'dropped here\n');
        assert.equal(fs.statSync(path.join(fixture.files, 'docs', 'large.bin')).size, size);
        // Each file is an upload of its own, made in the folder on screen, and each
        // piece carries its checksum.
        const filesId = (await server.shares()).find(function (share) {
            return share.name === 'files';
        }).id;
        assert.deepEqual(uploads.map(function (request) {
            const meta = h.uploadMetadata(request);
            return [request.method(), meta.share_id, meta.subpath, meta.filename, meta.conflict];
        }).sort(), [['POST', filesId, 'docs', 'dropped.txt', 'rename'],
            ['POST', filesId, 'docs', 'large.bin', 'rename']]);
        assert.ok(pieces.length >= 2);
        for (const piece of pieces) {
            assert.match(piece.headers()['upload-checksum'], /^sha1 [A-Za-z0-9+/]{27}=$/);
        }

        await page.waitForFunction(function () {
            return document.getElementById('uploadProgress').classList.contains('hidden');
        });
        const looks = await progressLooks(page);
        const shown = looks.filter(function (look) {
            return look[0];
        });
        assert.ok(shown.length > 0, 'the bar showed: ' + JSON.stringify(looks));
        for (const look of shown) {
            assert.match(look[1],
                /^Uploading 2 files to docs: [\d.]+ [KMG]?B of [\d.]+ [KMG]?B \(\d{1,3}%\)$/);
        }
        assert.equal(looks[looks.length - 1][0], false, 'the bar went');
        await page.context().close();
    });

test('the Upload button shows in folders only and uploads the chosen files',
    async function () {
        const page = await h.openPage(browser, server);
        await h.card(page, 'files').waitFor();
        assert.ok(await h.isHidden(page, '#uploadBtn'));
        await openDocs(page);
        assert.ok(!(await h.isHidden(page, '#uploadBtn')));
        assert.equal(await page.locator('#uploadBtn').textContent().then(function (text) {
            return text.trim();
        }), 'Upload');
        await watchProgress(page);
        const [chooser] = await Promise.all([
            page.waitForEvent('filechooser'),
            page.click('#uploadBtn')
        ]);
        assert.ok(chooser.isMultiple());
        await chooser.setFiles([
            { name: 'picked-1.txt', mimeType: 'text/plain', buffer: Buffer.from('one\n') },
            { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('replaced\n') }
        ]);
        // notes.txt is there already: the page asks, and Replace replaces it.
        await page.locator('#choiceButtons button', { hasText: 'Replace' }).click();
        await h.waitForToast(page, 'Uploading 2 file(s)...');
        await h.waitForToast(page, 'Files uploaded successfully!');
        await h.card(page, 'picked-1.txt').waitFor();
        assert.equal(fs.readFileSync(path.join(fixture.files, 'docs', 'notes.txt'), 'utf8'),
            'replaced\n');
        await page.waitForFunction(function () {
            return document.getElementById('uploadProgress').classList.contains('hidden');
        });
        assert.ok((await progressLooks(page)).some(function (look) {
            return look[0];
        }));

        await page.locator('#breadcrumbs a', { hasText: 'Root Shares' }).click();
        await page.locator('#uploadBtn').waitFor({ state: 'hidden' });
        await page.context().close();
    });

test('in the root view a drop shows no zone and uploads nothing', async function () {
    const page = await h.openPage(browser, server);
    await h.card(page, 'files').waitFor();
    let uploads = 0;
    page.on('request', function (request) {
        if (request.url().includes('/api/upload')) {
            uploads += 1;
        }
    });
    const result = await dropFiles(page, [{ name: 'nowhere.txt', content: 'x' }]);
    assert.deepEqual(result, { allowed: true, shown: false, afterLeave: false,
        afterDrop: false });
    await page.waitForTimeout(300);
    assert.equal(uploads, 0);
    assert.deepEqual(await h.toastTexts(page), []);
    await page.context().close();
});

test('an upload the server refuses names the file and why, with Retry, and keeps the view',
    async function () {
        const doomed = path.join(fixture.files, 'zz-doomed');
        fs.mkdirSync(doomed);
        const page = await h.openPage(browser, server);
        await h.card(page, 'files').click();
        await h.card(page, 'zz-doomed').click();
        await page.waitForFunction(function () {
            return document.querySelectorAll('#breadcrumbs a').length === 3;
        });
        fs.rmSync(doomed, { recursive: true });
        await dropFiles(page, [{ name: 'lost.txt', content: 'lost' }]);
        await h.waitForToast(page, 'Upload failed: nothing was stored: lost.txt');
        const toast = page.locator('#toastContainer .toast', { hasText: 'Upload failed' });
        assert.match(await toast.getAttribute('class'), /toast-error/);
        const row = page.locator('#uploadProgress .upload-row');
        assert.equal(await row.locator('.upload-row-text').textContent(),
            'Not stored: 1 file to zz-doomed');
        assert.equal(await row.locator('.upload-file-text').textContent(),
            'lost.txt: failed: Upload destination must be a directory');
        assert.ok(await row.locator('.upload-retry').isVisible());
        await row.locator('.upload-cancel', { hasText: 'Dismiss' }).click();
        await page.waitForFunction(function () {
            return document.getElementById('uploadProgress').classList.contains('hidden');
        });
        assert.ok(!fs.existsSync(doomed));
        await page.context().close();
    });

test('Unshare removes the card; a refused one says so; no shares shows the empty state',
    async function () {
        const page = await h.openPage(browser, server);
        await h.waitForTitles(page, (await server.shares()).map(function (share) {
            return share.name;
        }));
        const confirm = function () {
            return page.locator('#choiceButtons button', { hasText: 'Unshare' }).click();
        };
        await h.card(page, 'another').locator('.unshare-btn').click();
        await confirm();
        await h.waitForToast(page, 'Unshared item');
        await h.waitForTitles(page, ['files', 'single.txt']);
        assert.deepEqual((await server.shares()).map(function (share) {
            return share.name;
        }), ['files', 'single.txt']);
        assert.ok(await h.isHidden(page, '#previewModal'), 'the card did not open');

        // Removed behind the page's back: the server refuses the stale card's request.
        assert.equal((await server.unshare(fixture.single)).status, 200);
        await h.card(page, 'single.txt').locator('.unshare-btn').click();
        await confirm();
        await h.waitForToast(page, 'Failed to unshare item');
        const refused = page.locator('#toastContainer .toast',
            { hasText: 'Failed to unshare item' });
        assert.match(await refused.getAttribute('class'), /toast-error/);

        await h.card(page, 'files').locator('.unshare-btn').click();
        await confirm();
        await h.waitForTitles(page, []);
        assert.ok(!(await h.isHidden(page, '#emptyState')));
        assert.deepEqual(await server.shares(), []);
        await page.context().close();
    });
