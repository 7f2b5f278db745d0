'use strict';

// The preview dialog: each kind of file, the text preview's limit, playback on close.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
let server;
let fixture;
let files;
let single;

before(async function () {
    browser = await h.launchBrowser();
    fixture = h.makeFixture({ webm: await h.makeWebm(browser, 4) });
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
        ['movie.mp4', 'VIDEO'],
        ['song.wav', 'AUDIO'],
        ['report.PDF', 'IFRAME']
    ];
    for (const [name, tag] of cases) {
        await h.card(page, name).click();
        assert.ok(!(await h.isHidden(page, '#previewModal')), name);
        assert.equal(await page.locator('#previewTitle').textContent(), name);
        assert.equal(await page.locator('#previewDownloadBtn').getAttribute('href'),
            '/api/download?' + query(name), name);
        const content = await previewContent(page);
        assert.equal(content.tag, tag, name);
        assert.equal(content.count, 1, name);
        assert.equal(content.src, '/api/preview?' + query(name), name);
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
