'use strict';

// The photo viewer on a phone: a screen-sized copy instead of the original, neighbours
// fetched ahead and skipped ones cancelled, zoom and pan under the fingers, swipe down
// to close, the counter and the slideshow.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

// A phone of today: 412 x 915 CSS pixels at 2.625 device pixels each.
const PHONE = {
    viewport: { width: 412, height: 915 }, deviceScaleFactor: 2.625, isMobile: true,
    hasTouch: true
};
const PHOTOS = ['IMG_0001.jpg', 'IMG_0002.jpg', 'IMG_0003.jpg', 'IMG_0004.jpg',
    'IMG_0005.jpg'];

let browser;
let server;
let fixture;
let original;

// A 12-megapixel camera-like photo (4000 x 3000): smooth light with fine grain, as a
// phone's JPEG at high quality, made by the browser.
async function makePhoto(page, hue) {
    const base64 = await page.evaluate(async function (h) {
        const canvas = document.createElement('canvas');
        canvas.width = 4000;
        canvas.height = 3000;
        const g = canvas.getContext('2d');
        const sky = g.createLinearGradient(0, 0, 4000, 3000);
        sky.addColorStop(0, `hsl(${h}, 60%, 70%)`);
        sky.addColorStop(1, `hsl(${h + 90}, 50%, 30%)`);
        g.fillStyle = sky;
        g.fillRect(0, 0, 4000, 3000);
        for (let i = 0; i < 40; i++) {
            g.fillStyle = `hsla(${(h + i * 37) % 360}, 70%, 50%, 0.5)`;
            g.beginPath();
            g.arc((i * 997) % 4000, (i * 613) % 3000, 80 + (i * 53) % 400, 0, 7);
            g.fill();
        }
        const pixels = g.getImageData(0, 0, 4000, 3000);
        let seed = h + 1;
        for (let i = 0; i < pixels.data.length; i += 4) {
            seed = (seed * 1103515245 + 12345) & 0x7fffffff;
            const grain = (seed >> 16) % 13 - 6;
            pixels.data[i] += grain;
            pixels.data[i + 1] += grain;
            pixels.data[i + 2] += grain;
        }
        g.putImageData(pixels, 0, 0);
        const blob = await new Promise(function (resolve) {
            canvas.toBlob(resolve, 'image/jpeg', 0.92);
        });
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(text);
    }, hue);
    return Buffer.from(base64, 'base64');
}

before(async function () {
    browser = await h.launchBrowser();
    fixture = h.makeFixture();
    const maker = await browser.newPage();
    const dir = path.join(fixture.files, 'camera');
    fs.mkdirSync(dir);
    for (const [index, name] of PHOTOS.entries()) {
        const photo = await makePhoto(maker, index * 60);
        fs.writeFileSync(path.join(dir, name), photo);
        original = original || photo;
    }
    await maker.close();
    server = await h.startServer({ shareDir: fixture.files });
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

async function openCamera(options) {
    const page = await h.openPage(browser, server, Object.assign({}, PHONE, options || {}));
    await h.card(page, 'files').click();
    await h.card(page, 'camera').click();
    await h.card(page, PHOTOS[0]).waitFor();
    return page;
}

// The picture on show, once it is no longer the card's thumbnail standing in.
async function shownPicture(page) {
    await page.waitForFunction(function () {
        const image = document.querySelector('#previewBody img');
        return image && !image.classList.contains('placeholder') && image.complete &&
            image.naturalWidth > 0;
    });
    return page.locator('#previewBody img').evaluate(function (image) {
        return { src: image.getAttribute('src'), width: image.naturalWidth,
            height: image.naturalHeight };
    });
}

function screenCopies(urls) {
    return urls.filter(function (url) {
        return url.includes('/api/thumbnail?') && url.includes('size=');
    });
}

test('the viewer shows a copy the size of the screen, the original a tap away',
    async function () {
        const page = await openCamera();
        const replies = [];
        page.on('response', function (response) {
            replies.push(response);
        });
        await h.card(page, PHOTOS[0]).click();
        // The card's thumbnail stands in at once: the dialog is never blank.
        const first = await page.locator('#previewBody img').getAttribute('src');
        assert.match(first, /^\/api\/thumbnail\?/);
        const shown = await shownPicture(page);
        assert.match(shown.src, /^blob:/);
        // The screen's long side is 915 x 2.625 = 2402 device pixels: the next step up.
        assert.deepEqual([shown.width, shown.height], [2560, 1920]);
        const copy = replies.find(function (reply) {
            return reply.url().includes('subpath=camera%2F' + PHOTOS[0]) &&
                reply.url().includes('size=2560');
        });
        const bytes = (await copy.body()).length;
        assert.ok(bytes * 5 < original.length,
            `the copy (${bytes} bytes) is under a fifth of the original (${original.length})`);
        assert.equal(await page.locator('#previewCounter').textContent(), '1 / 5');

        await page.click('#previewOriginalBtn');
        const full = await shownPicture(page);
        assert.match(full.src, /^\/api\/preview\?/);
        assert.equal(full.width, 4000);
        assert.ok(await h.isHidden(page, '#previewOriginalBtn'));
        await page.context().close();
    });

test('the next picture is fetched ahead; pictures swiped past stop downloading',
    async function () {
        const page = await openCamera();
        // A phone's Wi-Fi: 300 ms away, 1.5 Mbit/s.
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 300,
            downloadThroughput: 1.5e6 / 8, uploadThroughput: 1.5e6 / 8 });
        const asked = [];
        const failed = [];
        page.on('request', function (request) {
            asked.push(request.url());
        });
        page.on('requestfailed', function (request) {
            failed.push(request.url());
        });
        await h.card(page, PHOTOS[0]).click();
        await page.waitForFunction(function () {
            return document.querySelector('#previewBody img');
        });
        await page.waitForTimeout(200);
        const ahead = screenCopies(asked);
        assert.ok(ahead.some(function (url) {
            return url.includes(PHOTOS[1]);
        }), 'the next picture is asked for with the shown one: ' + ahead.join(' '));
        assert.ok(!ahead.some(function (url) {
            return url.includes(PHOTOS[2]);
        }), 'not the one after');
        // Three quick steps: the pictures passed by are not waited for.
        for (let i = 0; i < 3; i++) {
            await page.keyboard.press('ArrowRight');
        }
        await page.waitForFunction(function (name) {
            return document.getElementById('previewTitle').textContent === name;
        }, PHOTOS[3]);
        await page.waitForFunction(function () {
            return document.querySelector('#previewBody img');
        });
        await page.waitForTimeout(200);
        // Now the neighbours are the third and the fifth: the first two are dropped.
        const cancelled = screenCopies(failed);
        for (const skipped of [PHOTOS[0], PHOTOS[1]]) {
            assert.ok(cancelled.some(function (url) {
                return url.includes(skipped);
            }), skipped + ' was cancelled: ' + cancelled.join(' '));
        }
        await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0,
            downloadThroughput: -1, uploadThroughput: -1 });
        assert.equal((await shownPicture(page)).width, 2560);
        assert.equal(await page.locator('#previewCounter').textContent(), '4 / 5');
        await page.context().close();
    });

// Touches as fingers make them, on the viewer's picture, in one go: each step is
// [type, points]. A step of touchend lifts every finger of its points.
function touch(page, steps) {
    return page.locator('#previewBody').evaluate(function (body, all) {
        const target = body.querySelector('img') || body;
        all.forEach(function (step) {
            const list = step[1].map(function (point, index) {
                return new Touch({ identifier: index + 1, target: target, clientX: point[0],
                    clientY: point[1] });
            });
            target.dispatchEvent(new TouchEvent(step[0], { bubbles: true,
                touches: step[0] === 'touchend' ? [] : list, changedTouches: list }));
        });
    }, steps);
}

function doubleTap(page, x, y) {
    const tap = [['touchstart', [[x, y]]], ['touchend', [[x, y]]]];
    return touch(page, tap.concat(tap));
}

function drag(page, from, to) {
    return touch(page, [['touchstart', [from]], ['touchmove', [to]], ['touchend', [to]]]);
}

function transform(page) {
    return page.locator('#previewBody img').evaluate(function (image) {
        return image.style.transform;
    });
}

test('double-tap and pinch zoom; a zoomed picture pans instead of stepping; a swipe down ' +
    'closes', async function () {
    const page = await openCamera();
    await h.card(page, PHOTOS[1]).click();
    await shownPicture(page);
    const title = function () {
        return page.locator('#previewTitle').textContent();
    };

    await doubleTap(page, 200, 400);
    assert.match(await transform(page), /scale\(2\.5\)/);
    const zoomed = await transform(page);
    // A 100 px drag moves the picture; it does not step to the next one.
    await drag(page, [300, 400], [200, 400]);
    assert.equal(await title(), PHOTOS[1]);
    assert.notEqual(await transform(page), zoomed);
    await doubleTap(page, 200, 400);
    assert.equal(await transform(page), '');

    // Two fingers moving apart to twice their distance: twice the size.
    await touch(page, [['touchstart', [[150, 400]]], ['touchstart', [[150, 400], [250, 400]]],
        ['touchmove', [[100, 400], [300, 400]]], ['touchend', [[100, 400], [300, 400]]]]);
    assert.match(await transform(page), /scale\(2\)/);
    await doubleTap(page, 200, 400);
    assert.equal(await transform(page), '');

    // Unzoomed, a swipe steps again; a swipe down closes.
    await drag(page, [300, 400], [100, 400]);
    await page.waitForFunction(function (name) {
        return document.getElementById('previewTitle').textContent === name;
    }, PHOTOS[2]);
    await drag(page, [200, 300], [200, 500]);
    assert.ok(await h.isHidden(page, '#previewModal'));
    await page.context().close();
});

test('the slideshow moves on by itself and stops when stepped by hand', async function () {
    const page = await openCamera({ viewport: { width: 1280, height: 800 },
        deviceScaleFactor: 1, isMobile: false, hasTouch: false });
    await h.card(page, PHOTOS[3]).click();
    await shownPicture(page);
    await page.click('#previewSlideshowBtn');
    assert.equal(await page.locator('#previewSlideshowBtn').getAttribute('aria-pressed'),
        'true');
    await page.waitForFunction(function (name) {
        return document.getElementById('previewTitle').textContent === name;
    }, PHOTOS[4], { timeout: 10000 });
    // The last picture: the slideshow ends there.
    await page.waitForFunction(function () {
        return document.getElementById('previewSlideshowBtn').getAttribute('aria-pressed') ===
            'false';
    }, null, { timeout: 10000 });
    assert.equal(await page.locator('#previewTitle').textContent(), PHOTOS[4]);

    await page.keyboard.press('ArrowLeft');
    await page.click('#previewSlideshowBtn');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.locator('#previewSlideshowBtn').getAttribute('aria-pressed'),
        'false');
    await page.context().close();
});
