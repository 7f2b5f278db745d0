'use strict';

// The page's flows on a phone and on a desktop: where uploads go and what their replies
// mean, history and links, sorting, selection, thumbnails and the gallery preview.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let browser;
let server;
let fixture;
let files;

before(async function () {
    fixture = h.makeFixture();
    const sorting = path.join(fixture.files, 'sorting');
    const dated = [['file10.txt', 300, 1], ['File2.txt', 20, 3], ['file1.txt', 1000, 2],
        ['b-dir', 0, 4], ['A-dir', 0, 5]];
    for (const [name, size, day] of dated) {
        const target = path.join(sorting, name);
        if (name.endsWith('-dir')) {
            fs.mkdirSync(target, { recursive: true });
        } else {
            fs.mkdirSync(sorting, { recursive: true });
            fs.writeFileSync(target, 'x'.repeat(size));
        }
        const when = new Date(Date.UTC(2025, 0, day));
        fs.utimesSync(target, when, when);
    }
    // Latin-1 names, as an older disk or archive leaves them: not UTF-8.
    const odd = Buffer.concat([Buffer.from(path.join(fixture.files, 'odd')), Buffer.from([0xE9])]);
    fs.mkdirSync(odd);
    fs.writeFileSync(Buffer.concat([odd, Buffer.from('/caf'), Buffer.from([0xE9]),
        Buffer.from('.txt')]), 'latin one\n');
    server = await h.startServer({ shareDir: fixture.files });
    files = h.shareNamed(await server.shares(), 'files');
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

function open(device, options) {
    return h.openPage(browser, server, Object.assign({}, device, options || {}));
}

async function goToFolder(page, names) {
    await h.card(page, 'files').click();
    for (const name of names) {
        await h.card(page, name).waitFor();
        await h.card(page, name).click();
    }
    await page.waitForFunction(function (count) {
        return document.querySelectorAll('#breadcrumbs a').length === count;
    }, names.length + 2);
}

async function chooseFiles(page, entries) {
    const [chooser] = await Promise.all([
        page.waitForEvent('filechooser'),
        page.click('#uploadBtn')
    ]);
    await chooser.setFiles(entries.map(function (entry) {
        return { name: entry[0], mimeType: 'text/plain', buffer: Buffer.from(entry[1]) };
    }));
}

for (const device of h.DEVICES) {
    test(`${device.name}: an upload goes to the folder on screen and leaves the view alone`,
        async function () {
            const page = await open(device);
            await goToFolder(page, ['docs']);
            // A navigation that fails leaves docs on screen, and docs the target.
            await page.route(/\/api\/browse\?.*subpath=docs%2Fdeep/, function (route) {
                return route.fulfill({ status: 500, body: 'Disk on fire' });
            }, { times: 1 });
            await h.card(page, 'deep').click();
            await h.waitForToast(page, 'Error: Disk on fire');
            assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files', '/', 'docs']);
            assert.equal(new URL(page.url()).hash, '#share=' + files.id + '&path=docs');

            // A slow upload: the user moves on before the reply; the view stays there.
            let release;
            const held = new Promise(function (resolve) {
                release = resolve;
            });
            await page.route(/\/api\/uploads/, async function (route) {
                await held;
                return route.continue();
            }, { times: 1 });
            const name = `slow-${device.name}.txt`;
            await chooseFiles(page, [[name, 'slow\n']]);
            const row = page.locator('#uploadProgress .upload-row-text');
            await row.first().waitFor();
            assert.match(await row.first().textContent(), /^Uploading 1 file to docs: /);
            await page.locator('#breadcrumbs a', { hasText: 'files' }).click();
            await h.card(page, 'sorting').waitFor();
            release();
            await h.waitForToast(page, 'Files uploaded successfully!');
            await page.waitForTimeout(300);
            assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files']);
            assert.equal(fs.readFileSync(path.join(fixture.files, 'docs', name), 'utf8'),
                'slow\n');
            assert.ok(!fs.existsSync(path.join(fixture.files, name)));
            assert.deepEqual(page.errors, []);
            await page.context().close();
        });

    test(`${device.name}: uploads queue with a bar each and can be cancelled`,
        async function () {
            const page = await open(device);
            await goToFolder(page, ['empty']);
            await page.route(/\/api\/uploads/, function () {
                // Never answered: the upload stays in flight until it is cancelled.
            });
            await chooseFiles(page, [['first.txt', '1']]);
            await chooseFiles(page, [['second.txt', '2'], ['third.txt', '3']]);
            const rows = page.locator('#uploadProgress .upload-row');
            await page.waitForFunction(function () {
                return document.querySelectorAll('#uploadProgress .upload-row').length === 2;
            });
            const texts = await rows.locator('.upload-row-text').allTextContents();
            assert.match(texts[0], /^Uploading 1 file to empty: /);
            assert.equal(texts[1], 'Waiting: 2 files to empty');
            assert.equal(await rows.locator('[role="progressbar"]').count(), 2);
            await rows.nth(1).locator('.upload-cancel').click();
            await rows.nth(0).locator('.upload-cancel').click();
            await h.waitForToast(page, 'Upload cancelled');
            await page.waitForFunction(function () {
                return document.getElementById('uploadProgress').classList.contains('hidden');
            });
            for (const name of ['first.txt', 'second.txt', 'third.txt']) {
                assert.ok(!fs.existsSync(path.join(fixture.files, 'empty', name)), name);
            }
            await page.context().close();
        });

    test(`${device.name}: files the server refuses are errors naming what was lost`,
        async function () {
            const page = await open(device);
            await goToFolder(page, ['empty']);
            const n = function (name) {
                return `${device.name}-${name}`;
            };
            const rounds = [
                [[n('a.txt'), n('b.txt')], [n('b.txt')],
                    `Some files were not stored: ${n('b.txt')}`],
                [[n('c.txt'), n('d.txt')], [n('c.txt'), n('d.txt')],
                    `Upload failed: nothing was stored: ${n('c.txt')}, ${n('d.txt')}`]
            ];
            for (const [names, refused, message] of rounds) {
                const refuse = function (route) {
                    const request = route.request();
                    if (request.method() === 'POST' &&
                        refused.includes(h.uploadMetadata(request).filename)) {
                        return route.fulfill({ status: 403, body: 'Permission denied\n' });
                    }
                    return route.continue();
                };
                await page.route(/\/api\/uploads/, refuse);
                await chooseFiles(page, names.map(function (name) {
                    return [name, name];
                }));
                await h.waitForToast(page, message);
                await page.unroute(/\/api\/uploads/, refuse);
            }
            assert.ok(!(await h.toastTexts(page)).includes('Files uploaded successfully!'));
            assert.ok(fs.existsSync(path.join(fixture.files, 'empty', n('a.txt'))));
            assert.ok(!fs.existsSync(path.join(fixture.files, 'empty', n('b.txt'))));
            await page.context().close();
        });

    test(`${device.name}: a name that exists asks Replace, Keep both or Skip`,
        async function () {
            const folder = path.join(fixture.files, 'clash-' + device.name);
            fs.mkdirSync(folder);
            fs.writeFileSync(path.join(folder, 'same.txt'), 'old\n');
            const page = await open(device);
            await goToFolder(page, ['clash-' + device.name]);
            const uploads = [];
            page.on('request', function (request) {
                if (request.method() === 'POST' && request.url().includes('/api/uploads')) {
                    uploads.push(h.uploadMetadata(request).conflict);
                }
            });
            const ask = async function (choice) {
                await chooseFiles(page, [['same.txt', choice + '\n']]);
                await page.locator('#choiceModal').waitFor({ state: 'visible' });
                assert.equal(await page.locator('#choiceTitle').textContent(),
                    '"same.txt" already exists');
                await page.locator('#choiceButtons button', { hasText: choice }).click();
            };

            await ask('Skip');
            await page.waitForTimeout(300);
            assert.deepEqual(uploads, [], 'skipping the only file sends nothing');

            await ask('Replace');
            await h.waitForToast(page, 'Files uploaded successfully!');
            assert.equal(fs.readFileSync(path.join(folder, 'same.txt'), 'utf8'), 'Replace\n');

            await ask('Keep both');
            await h.card(page, 'same (2).txt').waitFor();
            assert.equal(fs.readFileSync(path.join(folder, 'same (2).txt'), 'utf8'),
                'Keep both\n');
            assert.equal(fs.readFileSync(path.join(folder, 'same.txt'), 'utf8'), 'Replace\n');
            assert.deepEqual(uploads, ['replace', 'rename']);
            await page.context().close();
        });

    test(`${device.name}: folders and previews are places that Back, Forward, reload and links reach`,
        async function () {
            const page = await open(device);
            await goToFolder(page, ['docs', 'deep']);
            const deep = page.url();
            const trail = async function (names) {
                await page.waitForFunction(function (expected) {
                    return Array.from(document.querySelectorAll('#breadcrumbs a'))
                        .map(function (link) {
                            return link.textContent;
                        }).join('/') === expected.join('/');
                }, names);
            };
            await page.goBack();
            await trail(['Root Shares', 'files', 'docs']);
            await page.goBack();
            await trail(['Root Shares', 'files']);
            await page.goForward();
            await trail(['Root Shares', 'files', 'docs']);
            await page.goForward();
            await h.waitForTitles(page, ['inner.md']);
            assert.equal(page.url(), deep);

            await page.reload();
            await h.waitForTitles(page, ['inner.md']);
            assert.deepEqual(await h.trailTexts(page),
                ['Root Shares', '/', 'files', '/', 'docs', '/', 'deep']);

            // A preview is a place too: Back closes it, a link opens it.
            await page.goBack();
            await h.card(page, 'notes.txt').click();
            await page.locator('#previewBody pre').waitFor();
            const previewLink = page.url();
            assert.match(previewLink, /&file=docs\/notes\.txt$/);
            await page.goBack();
            await page.waitForFunction(function () {
                return document.getElementById('previewModal').classList.contains('hidden');
            });
            const other = await open(device, { goto: false });
            await other.goto(previewLink);
            await other.locator('#previewBody pre').waitFor();
            assert.equal(await other.locator('#previewTitle').textContent(), 'notes.txt');
            await other.keyboard.press('Escape');
            await other.waitForFunction(function () {
                return !window.location.hash.includes('file=');
            });
            assert.deepEqual(await h.trailTexts(other), ['Root Shares', '/', 'files', '/', 'docs']);
            await other.context().close();
            await page.context().close();
        });

    test(`${device.name}: folders come first in natural order; the sort choice is kept`,
        async function () {
            const page = await open(device);
            await goToFolder(page, ['sorting']);
            await h.waitForTitles(page, ['A-dir', 'b-dir', 'file1.txt', 'File2.txt', 'file10.txt']);
            const orders = [
                ['name:desc', ['b-dir', 'A-dir', 'file10.txt', 'File2.txt', 'file1.txt']],
                ['size:desc', ['A-dir', 'b-dir', 'file1.txt', 'file10.txt', 'File2.txt']],
                ['size:asc', ['A-dir', 'b-dir', 'File2.txt', 'file10.txt', 'file1.txt']],
                ['date:desc', ['A-dir', 'b-dir', 'File2.txt', 'file1.txt', 'file10.txt']],
                ['date:asc', ['b-dir', 'A-dir', 'file10.txt', 'file1.txt', 'File2.txt']]
            ];
            for (const [choice, names] of orders) {
                await page.selectOption('#sortSelect', choice);
                await h.waitForTitles(page, names);
            }
            await page.reload();
            await h.waitForTitles(page, orders[orders.length - 1][1]);
            assert.equal(await page.locator('#sortSelect').inputValue(), 'date:asc');
            await page.selectOption('#sortSelect', 'name:asc');
            await page.context().close();
        });

    test(`${device.name}: a selection downloads as one archive of just those entries`,
        async function () {
            const page = await open(device);
            await goToFolder(page, ['sorting']);
            await h.waitForTitles(page, ['A-dir', 'b-dir', 'file1.txt', 'File2.txt', 'file10.txt']);
            if (device.hasTouch) {
                // A long press starts selecting; then taps pick.
                await h.card(page, 'file1.txt').evaluate(async function (card) {
                    const init = { pointerType: 'touch', bubbles: true, isPrimary: true };
                    card.dispatchEvent(new PointerEvent('pointerdown', init));
                    await new Promise(function (resolve) {
                        setTimeout(resolve, 700);
                    });
                    card.dispatchEvent(new PointerEvent('pointerup', init));
                    card.dispatchEvent(new MouseEvent('click', { bubbles: true }));
                });
                await h.card(page, 'file10.txt').tap();
                await h.card(page, 'A-dir').tap();
            } else {
                await h.card(page, 'file1.txt').hover();
                await h.card(page, 'file1.txt').locator('.item-select').click();
                await h.card(page, 'file10.txt').locator('.item-select').click({
                    modifiers: ['Shift'] });
                await h.card(page, 'File2.txt').locator('.item-select').click();
                await h.card(page, 'A-dir').locator('.item-select').click();
            }
            assert.equal(await page.locator('#selectionCount').textContent(), '3 selected');
            assert.ok(await h.isHidden(page, '#previewModal'), 'picking opens nothing');
            const [download] = await Promise.all([
                page.waitForEvent('download'),
                page.click('#selectionDownload')
            ]);
            const names = h.zipEntryNames(fs.readFileSync(await download.path())).sort();
            assert.deepEqual(names, ['A-dir/', 'file1.txt', 'file10.txt']);
            await page.click('#selectionClear');
            assert.ok(await h.isHidden(page, '#selectionBar'));
            await page.context().close();
        });

    test(`${device.name}: the preview steps through the folder by arrows, keys and swipes`,
        async function () {
            const page = await open(device);
            await goToFolder(page, []);
            await h.card(page, 'photo.png').click();
            await page.locator('#previewBody img').waitFor();
            const title = function () {
                return page.locator('#previewTitle').textContent();
            };
            await page.click('#previewNext');
            await page.waitForFunction(function () {
                return document.getElementById('previewTitle').textContent === 'README';
            });
            await page.keyboard.press('ArrowLeft');
            await page.waitForFunction(function () {
                return document.getElementById('previewTitle').textContent === 'photo.png';
            });
            const swipe = function (from, to) {
                return page.locator('#previewBody').evaluate(function (body, xs) {
                    const touch = function (x) {
                        return new Touch({ identifier: 1, target: body, clientX: x, clientY: 300 });
                    };
                    body.dispatchEvent(new TouchEvent('touchstart',
                        { touches: [touch(xs[0])], bubbles: true }));
                    body.dispatchEvent(new TouchEvent('touchend',
                        { changedTouches: [touch(xs[1])], bubbles: true }));
                }, [from, to]);
            };
            await swipe(300, 100);
            await page.waitForFunction(function () {
                return document.getElementById('previewTitle').textContent === 'README';
            });
            await swipe(100, 300);
            await page.waitForFunction(function () {
                return document.getElementById('previewTitle').textContent === 'photo.png';
            });
            assert.equal(await title(), 'photo.png');
            assert.match(page.url(), /&file=photo\.png$/);
            await page.context().close();
        });
}

test('a folder and a file whose names are not UTF-8 open, preview and survive a reload',
    async function () {
        // Each byte that is not UTF-8 comes as one of U+DC80 to U+DCFF and goes back as
        // that byte.
        const page = await open(h.DEVICES[1]);
        await goToFolder(page, ['odd\uDCE9']);
        await h.waitForTitles(page, ['caf\uDCE9.txt']);
        assert.match(page.url(), /#share=\w+&path=odd%E9$/);
        await page.reload();
        await h.waitForTitles(page, ['caf\uDCE9.txt']);
        await h.card(page, 'caf\uDCE9.txt').click();
        await page.locator('#previewBody pre', { hasText: 'latin one' }).waitFor();
        assert.match(await page.locator('#previewDownloadBtn').getAttribute('href'),
            /subpath=odd%E9%2Fcaf%E9\.txt/);
        await page.context().close();
    });

test('the grid loads small thumbnails of a photo folder, not the photos', async function () {
    const photos = path.join(fixture.files, 'photos');
    fs.mkdirSync(photos);
    let total = 0;
    for (let i = 1; i <= 12; i++) {
        const png = h.makePng(1600, 1200, function (x, y) {
            return [(x * i) & 255, (y * 3 + i) & 255, (x ^ y) & 255];
        });
        total += png.length;
        fs.writeFileSync(path.join(photos, `photo${i}.png`), png);
    }
    const page = await open(h.DEVICES[1]);
    let thumbBytes = 0;
    let thumbs = 0;
    let previews = 0;
    page.on('response', async function (response) {
        const url = response.url();
        if (url.includes('/api/thumbnail')) {
            thumbs += 1;
            // A body still unread when the page reloads or closes counts nothing.
            thumbBytes += (await response.body().catch(function () {
                return Buffer.alloc(0);
            })).length;
        } else if (url.includes('/api/preview')) {
            previews += 1;
        }
    });
    await goToFolder(page, ['photos']);
    await page.waitForFunction(function () {
        const images = Array.from(document.querySelectorAll('.item-thumb'));
        return images.length > 0 && images.slice(0, 4).every(function (image) {
            return image.complete && image.naturalWidth > 0;
        });
    });
    await page.waitForTimeout(500);
    assert.ok(thumbs >= 4, 'thumbnails loaded: ' + thumbs);
    assert.equal(previews, 0);
    assert.ok(thumbBytes < total / 20, `thumbnails ${thumbBytes} B of photos ${total} B`);
    const size = await page.locator('.item-thumb').first().evaluate(function (image) {
        return Math.max(image.naturalWidth, image.naturalHeight);
    });
    assert.ok(size <= 256, 'long edge ' + size);

    // A photo changed on the PC shows its new thumbnail, not the one the browser keeps.
    const firstThumb = function () {
        return page.locator('.item-thumb').first().getAttribute('src');
    };
    const before = await firstThumb();
    const later = new Date(Date.now() + 60000);
    fs.utimesSync(path.join(photos, 'photo1.png'), later, later);
    await page.reload();
    await page.waitForFunction(function (old) {
        const image = document.querySelector('.item-thumb');
        return image && image.getAttribute('src') !== old;
    }, before);
    assert.notEqual(await firstThumb(), before);
    await page.context().close();
});

// ffmpeg makes the test's videos; without it the video test skips.
const ffmpeg = require('node:child_process').spawnSync('ffmpeg', ['-version']).status === 0;

test('a video shows its poster with a play mark and its length; a damaged one its icon',
    { skip: ffmpeg ? false : 'ffmpeg is absent: no test video can be made' }, async function () {
        const videos = path.join(fixture.files, 'videos');
        fs.mkdirSync(videos);
        const clip = path.join(videos, 'clip.mp4');
        require('node:child_process').execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y',
            '-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=10:d=75', '-pix_fmt', 'yuv420p', clip]);
        fs.writeFileSync(path.join(videos, 'broken.mp4'),
            fs.readFileSync(clip).subarray(0, 2000));
        const page = await open(h.DEVICES[1]);
        await goToFolder(page, ['videos']);
        const card = h.card(page, 'clip.mp4');
        await page.waitForFunction(function () {
            const image = document.querySelector('.is-video.thumb-loaded .item-thumb');
            return image && image.naturalWidth > 0 && document.querySelector('.item-duration');
        });
        assert.equal(await card.locator('.item-duration').textContent(), '1:15');
        const mark = await card.locator('.item-icon').evaluate(function (icon) {
            return getComputedStyle(icon, '::after').backgroundImage;
        });
        assert.match(mark, /svg/);
        const broken = h.card(page, 'broken.mp4');
        await broken.locator('.item-thumb').waitFor({ state: 'detached' });
        assert.equal(await broken.locator('.item-duration').count(), 0);
        await h.screenshot(page, 'desktop-videos.png');
        await page.context().close();
    });

test('a photo folder is a gallery on a phone and a desktop, in both themes', async function () {
    for (const device of h.DEVICES) {
        for (const theme of ['dark', 'light']) {
            const page = await open(device, { colorScheme: theme });
            await goToFolder(page, ['photos']);
            if (device.name === 'phone' && theme === 'dark') {
                await page.click('#viewGrid');
            }
            await page.waitForFunction(function () {
                const images = Array.from(document.querySelectorAll('.item-thumb'));
                return images.length > 0 && images.slice(0, 4).every(function (image) {
                    return image.complete && image.naturalWidth > 0;
                });
            });
            const tiles = await page.locator('#itemContainer .item-card.has-thumb').count();
            assert.equal(tiles, 12);
            await page.mouse.move(0, 0);
            await page.waitForTimeout(400);
            await h.screenshot(page, `${device.name}-${theme}-photos.png`);
            await page.context().close();
        }
    }
});

// A phone's camera folder: a HEIC photo (made by heif-enc where installed), which the
// browser cannot show but the server can, and a damaged one.
const HEIF_ENC = '/usr/bin/heif-enc';

test('a HEIC photo has a picture on its card and previews as the server\'s rendition',
    { skip: !fs.existsSync(HEIF_ENC) && 'no ' + HEIF_ENC }, async function () {
        const camera = path.join(fixture.files, 'camera');
        fs.mkdirSync(camera);
        const png = path.join(camera, 'source.png');
        fs.writeFileSync(png, h.makePng(640, 480, function (x) {
            return x < 320 ? [220, 30, 30] : [30, 30, 220];
        }));
        require('node:child_process').execFileSync(HEIF_ENC,
            ['-q', '90', png, '-o', path.join(camera, 'IMG_0001.HEIC')]);
        fs.unlinkSync(png);
        const heic = fs.readFileSync(path.join(camera, 'IMG_0001.HEIC'));
        fs.writeFileSync(path.join(camera, 'IMG_0002.HEIC'), heic.subarray(0, heic.length / 2));

        const page = await open(h.DEVICES[0]);
        await goToFolder(page, ['camera']);
        await page.waitForFunction(function () {
            const image = document.querySelector('.item-thumb');
            return image && image.complete && image.naturalWidth > 0;
        });
        // The damaged one keeps its icon.
        await page.waitForFunction(function () {
            return document.querySelectorAll('#itemContainer .item-card.has-thumb').length === 1;
        });
        const thumb = await page.locator('.item-thumb').evaluate(function (image) {
            return [image.naturalWidth, image.naturalHeight];
        });
        assert.deepEqual(thumb, [256, 192]);

        await h.card(page, 'IMG_0001.HEIC').click();
        // The screen-sized copy from the thumbnail route replaces the card's thumbnail.
        await page.waitForFunction(function () {
            const image = document.querySelector('#previewBody img');
            return image && image.complete && image.naturalWidth > 256 &&
                !image.classList.contains('placeholder');
        }, null, { timeout: 10000 });
        const shown = await page.locator('#previewBody img').evaluate(function (image) {
            const canvas = document.createElement('canvas');
            canvas.width = image.naturalWidth;
            canvas.height = image.naturalHeight;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            const at = function (x) {
                return Array.from(context.getImageData(x, image.naturalHeight / 2, 1, 1).data);
            };
            return { src: image.getAttribute('src'), width: image.naturalWidth,
                left: at(image.naturalWidth / 4), right: at(image.naturalWidth * 3 / 4) };
        });
        assert.doesNotMatch(shown.src, /\/api\/preview/);
        assert.equal(shown.width, 640);
        assert.ok(await page.evaluate(function () {
            const button = document.getElementById('previewOriginalBtn');
            return !button || button.classList.contains('hidden');
        }), 'no original to show');
        const near = function (got, want) {
            return want.every(function (value, i) {
                return Math.abs(got[i] - value) < 40;
            });
        };
        assert.ok(near(shown.left, [220, 30, 30]), 'left ' + shown.left);
        assert.ok(near(shown.right, [30, 30, 220]), 'right ' + shown.right);
        await page.click('#closePreviewBtn');
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });
