'use strict';

// The preview dialog: each kind of file, the text preview's limit, playback on close.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

// A 24-bit BMP of `width` x `height` pixels, rows bottom-up and padded to four bytes.
function makeBmp(width, height) {
    const row = Math.ceil(width * 3 / 4) * 4;
    const bmp = Buffer.alloc(54 + row * height);
    bmp.write('BM', 0, 'latin1');
    bmp.writeUInt32LE(bmp.length, 2);
    bmp.writeUInt32LE(54, 10);
    bmp.writeUInt32LE(40, 14);
    bmp.writeInt32LE(width, 18);
    bmp.writeInt32LE(height, 22);
    bmp.writeUInt16LE(1, 26);
    bmp.writeUInt16LE(24, 28);
    bmp.writeUInt32LE(row * height, 34);
    bmp.fill(0x80, 54);
    return bmp;
}

let browser;
let server;
let fixture;
let files;
let single;

before(async function () {
    browser = await h.launchBrowser();
    const webm = await h.makeWebm(browser, 4);
    fixture = h.makeFixture({ webm: webm });
    // Formats a phone's camera or recorder leaves: the browser finds out what their
    // bytes hold, whatever the name says.
    const formats = path.join(fixture.files, 'formats');
    fs.mkdirSync(formats);
    fs.writeFileSync(path.join(formats, 'clip.mov'), webm);
    fs.writeFileSync(path.join(formats, 'voice.flac'), h.makeWav(2));
    fs.writeFileSync(path.join(formats, 'still.bmp'), makeBmp(3, 2));
    fs.writeFileSync(path.join(formats, 'broken.m4v'), Buffer.alloc(64));
    server = await h.startServer({ shareDir: fixture.files });
    await server.share(fixture.single);
    const shares = await server.shares();
    files = h.shareNamed(shares, 'files');
    single = h.shareNamed(shares, 'single.txt');
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

async function openFolder(page) {
    await h.card(page, 'files').click();
    await h.card(page, 'docs').waitFor();
}

function query(subpath) {
    return 'share_id=' + files.id + '&subpath=' + encodeURIComponent(subpath);
}

// What the preview body holds: the tag of its one element and where it points.
async function previewContent(page) {
    return page.locator('#previewBody').evaluate(function (body) {
        const element = body.firstElementChild;
        return {
            tag: element ? element.tagName : '',
            count: body.children.length,
            src: element ? element.getAttribute('src') : null,
            alt: element ? element.getAttribute('alt') : null,
            controls: element ? element.hasAttribute('controls') : false,
            autoplay: element ? element.hasAttribute('autoplay') : false
        };
    });
}

test('images, video, audio and PDF open in their own kind of element', async function () {
    const page = await h.openPage(browser, server);
    await openFolder(page);
    const cases = [
        ['photo.png', 'IMG'],
        ['UPPER.PNG', 'IMG'],
        ['vector.svg', 'IMG'],
        ['clip.webm', 'VIDEO'],
        // 64 zero bytes: no browser plays them, so the download is offered instead.
        ['movie.mp4', 'DIV'],
        ['song.wav', 'AUDIO'],
        ['report.PDF', 'IFRAME']
    ];
    for (const [name, tag] of cases) {
        await h.card(page, name).click();
        assert.ok(!(await h.isHidden(page, '#previewModal')), name);
        assert.equal(await page.locator('#previewTitle').textContent(), name);
        assert.equal(await page.locator('#previewDownloadBtn').getAttribute('href'),
            '/api/download?' + query(name), name);
        if (tag === 'DIV') {
            await page.locator('#previewBody .no-preview').waitFor();
        }
        const content = await previewContent(page);
        assert.equal(content.tag, tag, name);
        assert.equal(content.count, 1, name);
        assert.equal(content.src, tag === 'DIV' ? null : '/api/preview?' + query(name), name);
        if (tag === 'IMG') {
            assert.equal(content.alt, name);
            await page.waitForFunction(function () {
                const image = document.querySelector('#previewBody img');
                return image && image.complete && image.naturalWidth > 0;
            });
        }
        if (tag === 'VIDEO' || tag === 'AUDIO') {
            assert.ok(content.controls && content.autoplay, name);
        }
        if (name === 'photo.png') {
            await h.screenshot(page, 'preview.png');
        }
        await page.click('#closePreviewBtn');
        assert.ok(await h.isHidden(page, '#previewModal'), name);
    }
    // The audio really plays from the server (ranges and all).
    await h.card(page, 'song.wav').click();
    await page.waitForFunction(function () {
        const audio = document.querySelector('#previewBody audio');
        return audio && audio.currentTime > 0.2 && !audio.paused;
    });
    await page.mouse.click(5, 5);
    assert.ok(await h.isHidden(page, '#previewModal'), 'the backdrop closes the preview');
    assert.ok(await page.locator('#previewBody audio').evaluate(function (audio) {
        return audio.paused;
    }), 'closing stops playback');
    await page.context().close();
});

test('camera and recorder formats preview where the browser can play them', async function () {
    const page = await h.openPage(browser, server);
    await openFolder(page);
    await h.card(page, 'formats').click();
    await h.card(page, 'clip.mov').waitFor();
    const playable = [
        ['clip.mov', 'video'],
        ['voice.flac', 'audio'],
        ['still.bmp', 'img']
    ];
    for (const [name, tag] of playable) {
        await h.card(page, name).click();
        await page.waitForFunction(function (selector) {
            const media = document.querySelector('#previewBody ' + selector);
            return media && (selector === 'img' ?
                media.complete && media.naturalWidth > 0 : media.readyState >= 2);
        }, tag, { timeout: 10000 });
        await page.click('#closePreviewBtn');
    }
    // What it cannot decode offers the download instead of a dead player.
    await h.card(page, 'broken.m4v').click();
    await page.locator('#previewBody .no-preview').waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#previewBody .no-preview a').getAttribute('href'),
        await page.locator('#previewDownloadBtn').getAttribute('href'));
    assert.deepEqual(page.errors, []);
    await page.context().close();
});

test('closing a playing video stops it; the content stays until the next preview',
    async function () {
        const page = await h.openPage(browser, server);
        await openFolder(page);
        await h.card(page, 'clip.webm').click();
        await page.waitForFunction(function () {
            const video = document.querySelector('#previewBody video');
            return video && !video.paused && video.currentTime > 0.3;
        });
        await page.click('#closePreviewBtn');
        const state = await page.locator('#previewBody video').evaluate(function (video) {
            const at = video.currentTime;
            return new Promise(function (resolve) {
                setTimeout(function () {
                    resolve([video.paused, video.currentTime === at]);
                }, 500);
            });
        });
        assert.deepEqual(state, [true, true]);
        await page.context().close();
    });

test('other names preview as escaped text, fetched with a range of at most 1 MiB',
    async function () {
        const page = await h.openPage(browser, server);
        await openFolder(page);
        const ranges = [];
        page.on('request', function (request) {
            if (request.url().includes('/api/preview')) {
                ranges.push(request.headers().range);
            }
        });
        const cases = [
            ['README', 'Read me first.\n'],
            ['.profile', 'export A=1\n'],
            ['zero.txt', '']
        ];
        for (const [name, text] of cases) {
            await h.card(page, name).click();
            await page.locator('#previewBody pre').waitFor();
            assert.equal(await page.locator('#previewBody pre').textContent(), text, name);
            assert.equal(await page.locator('#previewBody .preview-note').count(), 0, name);
            await page.click('#closePreviewBtn');
        }
        await h.card(page, 'big.log').click();
        await page.locator('#previewBody pre').waitFor();
        const shown = await page.locator('#previewBody pre').textContent();
        assert.equal(shown.length, 1024 * 1024);
        assert.ok(shown.startsWith('The quick brown fox'));
        assert.equal(await page.locator('#previewBody .preview-note').textContent(),
            'Showing the first 1 MB of 1.5 MB. Download the file to see the rest.');
        assert.deepEqual(ranges, new Array(4).fill('bytes=0-1048575'));
        await page.context().close();
    });

test('a single-file share previews from its card with an empty sub-path', async function () {
    const page = await h.openPage(browser, server);
    assert.equal(await h.card(page, 'single.txt').locator('a').getAttribute('href'),
        '/api/download?share_id=' + single.id);
    await h.card(page, 'single.txt').click();
    await page.locator('#previewBody pre').waitFor();
    assert.equal(await page.locator('#previewBody pre').textContent(), 'hello world\n');
    assert.equal(await page.locator('#previewDownloadBtn').getAttribute('href'),
        '/api/download?share_id=' + single.id + '&subpath=');
    const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.click('#previewDownloadBtn')
    ]);
    assert.equal(download.suggestedFilename(), 'single.txt');
    // The trail and the view stay in the root.
    assert.deepEqual(await h.trailTexts(page), ['Root Shares']);
    await page.context().close();
});

test('the PIN dialog covers an open preview and ignores its backdrop', async function () {
    const page = await h.openPage(browser, server);
    await openFolder(page);
    await h.card(page, 'photo.png').click();
    await page.evaluate(function () {
        document.getElementById('pinModal').classList.remove('hidden');
    });
    const top = await page.evaluate(function () {
        const panel = document.querySelector('.pin-modal-content').getBoundingClientRect();
        const hit = document.elementFromPoint(panel.left + panel.width / 2,
            panel.top + panel.height / 2);
        return [Boolean(hit.closest('#pinModal')),
            getComputedStyle(document.getElementById('previewModal')).zIndex,
            getComputedStyle(document.getElementById('pinModal')).zIndex];
    });
    assert.deepEqual(top, [true, '1000', '1000']);
    // A click on the PIN dialog's backdrop does not close it.
    await page.mouse.click(5, 5);
    assert.ok(!(await h.isHidden(page, '#pinModal')));
    await page.context().close();
});
