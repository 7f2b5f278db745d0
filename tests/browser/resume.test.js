'use strict';

// The page's resumable uploads as a phone meets them: the network lost and back in the
// middle, a reload and the same file picked again, the files' own dates, the warning
// before leaving, and the SHA-1 that each piece carries.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let browser;
let server;
let shareDir;
let sources;

before(async function () {
    shareDir = h.makeTempDir('zent-resume-share-');
    sources = h.makeTempDir('zent-resume-sources-');
    server = await h.startServer({ shareDir: shareDir });
    browser = await h.launchBrowser();
});

after(async function () {
    await h.cleanUp({ browser: browser, server: server });
    fs.rmSync(shareDir, { recursive: true, force: true });
    fs.rmSync(sources, { recursive: true, force: true });
});

// A file of `size` random bytes among the sources, dated `date` when given.
function source(name, size, date) {
    const file = path.join(sources, name);
    fs.writeFileSync(file, crypto.randomBytes(size));
    if (date) {
        fs.utimesSync(file, date, date);
    }
    return file;
}

// Goes from the root view to the folder `name` of the share.
async function enterFolder(page, name) {
    await h.card(page, path.basename(shareDir)).click();
    await h.card(page, name).click();
    await page.waitForFunction(function () {
        return document.querySelectorAll('#breadcrumbs a').length === 3;
    });
}

async function openFolder(name) {
    fs.mkdirSync(path.join(shareDir, name), { recursive: true });
    const page = await h.openPage(browser, server, h.DEVICES[0]);
    await enterFolder(page, name);
    return page;
}

async function pick(page, files) {
    const [chooser] = await Promise.all([
        page.waitForEvent('filechooser'),
        page.click('#uploadBtn')
    ]);
    await chooser.setFiles(files);
}

// Every piece the page sends: its upload, offset and size.
function watchPieces(page) {
    const pieces = [];
    page.on('request', function (request) {
        if (request.method() === 'PATCH') {
            pieces.push({ url: new URL(request.url()).pathname,
                offset: Number(request.headers()['upload-offset']),
                size: (request.postDataBuffer() || Buffer.alloc(0)).length });
        }
    });
    return pieces;
}

// The upload made for each file name.
function watchCreations(page) {
    const made = {};
    page.on('response', function (response) {
        const request = response.request();
        if (request.method() === 'POST' && response.status() === 201) {
            made[h.uploadMetadata(request).filename] = new URL(response.headers().location,
                server.url).pathname;
        }
    });
    return made;
}

function same(stored, file) {
    return fs.existsSync(stored) && fs.readFileSync(stored).equals(fs.readFileSync(file));
}

test('the SHA-1 of the page agrees with Node for every length around a block', async function () {
    const page = await h.openPage(browser, server);
    const lengths = [0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 1 << 20];
    const inputs = lengths.map(function (length) {
        return crypto.randomBytes(length).toString('base64');
    });
    const digests = await page.evaluate(async function (texts) {
        const { sha1 } = await import('/sha1.js');
        return texts.map(function (text) {
            const bytes = Uint8Array.from(atob(text), function (c) {
                return c.charCodeAt(0);
            });
            return Array.from(sha1(bytes), function (b) {
                return b.toString(16).padStart(2, '0');
            }).join('');
        });
    }, inputs);
    assert.deepEqual(digests, inputs.map(function (text) {
        return crypto.createHash('sha1').update(Buffer.from(text, 'base64')).digest('hex');
    }));
    await page.context().close();
});

test('five photos with the network lost at about 80% arrive once it is back, without a tap',
    async function () {
        const page = await openFolder('offline');
        const pieces = watchPieces(page);
        const made = watchCreations(page);
        const photos = ['p1.jpg', 'p2.jpg', 'p3.jpg', 'p4.jpg'].map(function (name) {
            return source(name, 256 * 1024);
        });
        const bigSize = 40 << 20;
        const big = source('p5.jpg', bigSize);
        // The piece of the last photo that starts past three quarters of it is held, the
        // network goes, and the piece is lost with it.
        let cut;
        const reached = new Promise(function (resolve) {
            cut = resolve;
        });
        let held = null;
        await page.route(/\/api\/uploads\//, function (route) {
            const request = route.request();
            if (!held && request.method() === 'PATCH' &&
                new URL(request.url()).pathname === made['p5.jpg'] &&
                Number(request.headers()['upload-offset']) >= bigSize * 0.75) {
                held = route;
                cut();
                return undefined;
            }
            return route.continue();
        });
        await pick(page, photos.concat([big]));
        await reached;
        await page.context().setOffline(true);
        await held.abort('internetdisconnected');
        await page.waitForFunction(function () {
            return /p5\.jpg: \d+%, connection lost/.test(
                document.getElementById('uploadProgress').textContent);
        });
        await page.context().setOffline(false);
        await h.waitForToast(page, 'Files uploaded successfully!');
        for (const file of photos.concat([big])) {
            assert.ok(same(path.join(shareDir, 'offline', path.basename(file)), file), file);
        }
        // The finished photos were sent once: each offset of theirs went out once.
        for (const name of ['p1.jpg', 'p2.jpg', 'p3.jpg', 'p4.jpg']) {
            const theirs = pieces.filter(function (piece) {
                return piece.url === made[name];
            });
            assert.deepEqual(theirs.map(function (piece) {
                return piece.offset;
            }), [0], name);
        }
        await page.context().close();
    });

test('a reload in the middle, and the same file picked again, goes on from the server\'s offset',
    async function () {
        const file = source('video.mp4', 12 << 20);
        const page = await openFolder('reload');
        const pieces = watchPieces(page);
        await pick(page, [file]);
        await page.waitForFunction(function () {
            return window.onbeforeunload !== null;
        });
        // Wait for a few pieces to be stored, then stop short: the page is reloaded.
        let stored = 0;
        await page.route(/\/api\/uploads\//, async function (route) {
            if (route.request().method() !== 'PATCH' ||
                Number(route.request().headers()['upload-offset']) < (3 << 20)) {
                return route.continue();
            }
            stored = Number(route.request().headers()['upload-offset']);
            return route.abort();
        });
        await page.waitForFunction(function () {
            return /trying again/.test(document.getElementById('uploadProgress').textContent);
        });
        // The warning would hold the reload; a person would have said "Leave".
        await page.evaluate(function () {
            window.onbeforeunload = null;
        });
        await page.reload();
        await page.unroute(/\/api\/uploads\//);
        // The address names the folder: the reload opens it again.
        await page.waitForFunction(function () {
            return document.querySelectorAll('#breadcrumbs a').length === 3;
        });
        pieces.length = 0;
        await pick(page, [file]);
        await h.waitForToast(page, `Resuming video.mp4 from ${Math.floor(stored * 100 /
            (12 << 20))}%`);
        await h.waitForToast(page, 'Files uploaded successfully!');
        assert.ok(same(path.join(shareDir, 'reload', 'video.mp4'), file));
        assert.equal(pieces[0].offset, stored);
        const sent = pieces.reduce(function (sum, piece) {
            return sum + piece.size;
        }, 0);
        assert.equal(sent, (12 << 20) - stored);
        await page.waitForFunction(function () {
            return window.onbeforeunload === null;
        });
        await page.context().close();
    });

test('an uploaded file keeps its own modification time', async function () {
    const date = new Date('2021-06-15T08:30:00Z');
    const file = source('dated.jpg', 1000, date);
    const page = await openFolder('dated');
    await pick(page, [file]);
    await h.waitForToast(page, 'Files uploaded successfully!');
    assert.equal(fs.statSync(path.join(shareDir, 'dated', 'dated.jpg')).mtimeMs, date.getTime());
    await page.context().close();
});

// The tree a folder upload makes below the folder on screen.
function treeOf(dir) {
    const out = [];
    const walk = function (at, prefix) {
        for (const entry of fs.readdirSync(at, { withFileTypes: true }).sort(function (a, b) {
            return a.name < b.name ? -1 : 1;
        })) {
            if (entry.isDirectory()) {
                walk(path.join(at, entry.name), prefix + entry.name + '/');
            } else {
                out.push(prefix + entry.name);
            }
        }
    };
    walk(dir, '');
    return out;
}

test('a folder chosen with the Folder button arrives with its tree', async function () {
    const trip = path.join(sources, 'trip');
    fs.mkdirSync(path.join(trip, 'day 1'), { recursive: true });
    fs.mkdirSync(path.join(trip, 'day 2', 'evening'), { recursive: true });
    fs.writeFileSync(path.join(trip, 'notes.txt'), 'notes\n');
    fs.writeFileSync(path.join(trip, 'day 1', 'a.jpg'), 'a');
    fs.writeFileSync(path.join(trip, 'day 2', 'evening', 'b.jpg'), 'b');
    const page = await openFolder('picked');
    const [chooser] = await Promise.all([
        page.waitForEvent('filechooser'),
        page.click('#uploadFolderBtn')
    ]);
    await chooser.setFiles(trip);
    await h.waitForToast(page, 'Files uploaded successfully!');
    assert.deepEqual(treeOf(path.join(shareDir, 'picked')),
        ['trip/day 1/a.jpg', 'trip/day 2/evening/b.jpg', 'trip/notes.txt']);
    await h.card(page, 'trip').waitFor();
    await page.context().close();
});

test('a dropped folder is read through its entries, batch by batch, with its tree',
    async function () {
        const page = await openFolder('dropped');
        await page.evaluate(async function () {
            const { filesOfEntries, uploadFiles } = await import('/upload.js');
            const file = function (fullPath) {
                return { isFile: true, isDirectory: false, fullPath: fullPath,
                    file: function (ok) {
                        ok(new File([fullPath], fullPath.split('/').pop()));
                    } };
            };
            // A folder hands out its entries in batches of one, then an empty one.
            const folder = function (fullPath, children) {
                return { isFile: false, isDirectory: true, fullPath: fullPath,
                    createReader: function () {
                        const left = children.slice();
                        return { readEntries: function (ok) {
                            ok(left.splice(0, 1));
                        } };
                    } };
            };
            const entries = [
                folder('/album', [file('/album/cover.jpg'), folder('/album/2024', [
                    file('/album/2024/x.jpg'), folder('/album/2024/summer', [
                        file('/album/2024/summer/y.jpg')])])]),
                file('/loose.txt')
            ];
            uploadFiles(await filesOfEntries(entries));
        });
        await h.waitForToast(page, 'Files uploaded successfully!');
        assert.deepEqual(treeOf(path.join(shareDir, 'dropped')), ['album/2024/summer/y.jpg',
            'album/2024/x.jpg', 'album/cover.jpg', 'loose.txt']);
        assert.equal(fs.readFileSync(path.join(shareDir, 'dropped', 'album/2024/summer/y.jpg'),
            'utf8'), '/album/2024/summer/y.jpg');
        await page.context().close();
    });

test('Cancel in the middle of a file ends its upload on the server too', async function () {
    const file = source('cancelled.bin', 6 << 20);
    const page = await openFolder('cancel');
    let reached;
    const holding = new Promise(function (resolve) {
        reached = resolve;
    });
    // The second piece is held: the file is half sent when Cancel is pressed.
    await page.route(/\/api\/uploads\//, function (route) {
        if (route.request().method() === 'PATCH' &&
            Number(route.request().headers()['upload-offset']) > 0) {
            reached();
            return undefined;
        }
        return route.continue();
    });
    await pick(page, [file]);
    await holding;
    const [deleted] = await Promise.all([
        page.waitForResponse(function (response) {
            return response.request().method() === 'DELETE';
        }),
        page.locator('.upload-file-cancel', { hasText: 'Cancel' }).click()
    ]);
    assert.equal(deleted.status(), 204);
    await h.waitForToast(page, 'Upload cancelled');
    // Nothing of it is left: no file, no hidden data beside it.
    assert.deepEqual(fs.readdirSync(path.join(shareDir, 'cancel')), []);
    assert.equal(await page.evaluate(function () {
        return window.onbeforeunload;
    }), null);
    await page.context().close();
});
