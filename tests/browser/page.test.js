'use strict';

// The page, its views, search, themes, toasts and the QR dialog, on a server without a PIN.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let browser;
let server;
let fixture;
let shares;

before(async function () {
    fixture = h.makeFixture();
    server = await h.startServer({ shareDir: fixture.files });
    await server.share(fixture.single);
    await server.share(fixture.another);
    shares = await server.shares();
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

function shareNamed(name) {
    return h.shareNamed(shares, name);
}

// A folder's reply, its entries in the order the page shows them: folders first, then
// by name in natural order without regard to case.
async function browseReply(shareId, subpath) {
    const response = await server.api('/api/browse?share_id=' + shareId + '&subpath=' +
        encodeURIComponent(subpath || ''));
    const reply = await response.json();
    const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    reply.items.sort(function (a, b) {
        return (b.is_dir - a.is_dir) || collator.compare(a.name, b.name);
    });
    return reply;
}

const PAGE_IDS = [
    'networkBadge', 'networkIpText', 'qrBtn', 'themeToggle', 'breadcrumbs', 'searchInput',
    'viewGrid', 'viewList', 'dropZone', 'itemContainer', 'emptyState', 'previewModal',
    'previewTitle', 'previewDownloadBtn', 'closePreviewBtn', 'previewBody', 'qrModal', 'qrImage',
    'qrUrlBox', 'closeQrBtn', 'pinModal', 'pinForm', 'pinInput', 'pinError', 'toastContainer',
    'uploadBtn', 'uploadInput', 'uploadProgress'
];

test('the page as served holds every id once and starts in its initial state', async function () {
    const context = await browser.newContext();
    // Without its script the page shows exactly what the document itself holds.
    await context.route(/\/app\.js$/, function (route) {
        return route.abort();
    });
    const page = await context.newPage();
    await page.goto(server.url + '/');
    const facts = await page.evaluate(function (ids) {
        const text = function (selector) {
            return document.querySelector(selector).textContent.replace(/\s+/g, ' ').trim();
        };
        const attr = function (selector, name) {
            return document.querySelector(selector).getAttribute(name);
        };
        return {
            counts: ids.map(function (id) {
                return document.querySelectorAll('[id="' + id + '"]').length;
            }),
            title: document.title,
            lang: document.documentElement.lang,
            theme: document.documentElement.getAttribute('data-theme'),
            background: getComputedStyle(document.body).backgroundColor,
            heading: text('.brand-text h1'),
            subtitle: text('.subtitle'),
            badge: text('#networkIpText'),
            badgeTitle: attr('#networkBadge', 'title'),
            qrTitle: attr('#qrBtn', 'title'),
            themeTitle: attr('#themeToggle', 'title'),
            trail: Array.from(document.querySelectorAll('#breadcrumbs > *')).map(function (el) {
                return el.className + ':' + el.textContent;
            }),
            search: attr('#searchInput', 'placeholder'),
            gridClass: document.getElementById('viewGrid').className,
            listClass: document.getElementById('viewList').className,
            gridTitle: attr('#viewGrid', 'title'),
            listTitle: attr('#viewList', 'title'),
            container: document.getElementById('itemContainer').className + ':' +
                document.getElementById('itemContainer').children.length,
            dropText: text('#dropZone'),
            emptyText: text('#emptyState'),
            emptyBold: text('#emptyState b'),
            previewTitle: text('#previewTitle'),
            previewDownload: text('#previewDownloadBtn'),
            hasDownloadAttr: document.getElementById('previewDownloadBtn').hasAttribute('download'),
            qrHeading: text('#qrModal h3'),
            qrText: text('#qrModal .qr-body p'),
            qrAlt: attr('#qrImage', 'alt'),
            pinHeading: text('#pinModal h3'),
            pinText: text('#pinModal .pin-body p'),
            pinPlaceholder: attr('#pinInput', 'placeholder'),
            pinType: attr('#pinInput', 'type'),
            pinRequired: document.getElementById('pinInput').required,
            pinButton: text('#pinForm button[type="submit"]'),
            pinError: text('#pinError'),
            hidden: ['#dropZone', '#emptyState', '#previewModal', '#qrModal', '#pinModal',
                '#pinError', '#uploadBtn', '#uploadProgress'].map(function (selector) {
                const el = document.querySelector(selector);
                return el.classList.contains('hidden') && getComputedStyle(el).display === 'none';
            }),
            backdrops: ['#previewModal', '#qrModal', '#pinModal'].map(function (selector) {
                return document.querySelectorAll(selector + ' .modal-backdrop').length;
            }),
            sunShown: getComputedStyle(document.querySelector('.sun-icon')).display !== 'none',
            moonShown: getComputedStyle(document.querySelector('.moon-icon')).display !== 'none',
            lastBodyChild: document.body.lastElementChild.outerHTML
        };
    }, PAGE_IDS);

    assert.deepEqual(facts.counts, PAGE_IDS.map(function () {
        return 1;
    }));
    assert.equal(facts.title, 'ZENT Share File - Local File Manager');
    assert.equal(facts.lang, 'en');
    assert.equal(facts.theme, 'dark');
    assert.equal(facts.background, 'rgb(11, 15, 25)');
    assert.equal(facts.heading, 'ZENT Share');
    assert.equal(facts.subtitle, 'Local Network File Manager');
    assert.equal(facts.badge, 'Loading...');
    assert.equal(facts.badgeTitle, 'Click to copy URL');
    assert.equal(facts.qrTitle, 'Show QR Code for Mobile');
    assert.equal(facts.themeTitle, 'Toggle Light/Dark Theme');
    assert.deepEqual(facts.trail, ['breadcrumb-item:Root Shares']);
    assert.equal(facts.search, 'Search shared files...');
    assert.equal(facts.gridClass, 'toggle-btn active');
    assert.equal(facts.listClass, 'toggle-btn');
    assert.equal(facts.gridTitle, 'Grid View');
    assert.equal(facts.listTitle, 'List View');
    assert.equal(facts.container, 'item-grid:0');
    assert.equal(facts.dropText,
        'Drop files here to upload Files will be added directly into this directory');
    assert.equal(facts.emptyText, 'No Shared Files Found Right-click any file or folder on ' +
        'your Windows PC and click ZENT Share File -> Share to make it accessible here.');
    assert.equal(facts.emptyBold, 'ZENT Share File -> Share');
    assert.equal(facts.previewTitle, 'File Preview');
    assert.equal(facts.previewDownload, 'Download');
    assert.ok(facts.hasDownloadAttr);
    assert.equal(facts.qrHeading, 'Mobile Access QR Code');
    assert.equal(facts.qrText, 'Scan with your phone\'s camera on the same Wi-Fi network:');
    assert.equal(facts.qrAlt, 'QR Code');
    assert.equal(facts.pinHeading, 'Access PIN Required');
    assert.equal(facts.pinText, 'This ZENT Share server is PIN protected. Enter the PIN to ' +
        'view and download files:');
    assert.equal(facts.pinPlaceholder, 'Enter Access PIN...');
    assert.equal(facts.pinType, 'password');
    assert.ok(facts.pinRequired);
    assert.equal(facts.pinButton, 'Unlock Access');
    assert.equal(facts.pinError, 'Invalid PIN code. Please try again.');
    assert.deepEqual(facts.hidden, [true, true, true, true, true, true, true, true]);
    assert.deepEqual(facts.backdrops, [1, 1, 1]);
    assert.ok(facts.sunShown && !facts.moonShown, 'the dark theme shows the sun only');
    assert.match(facts.lastBodyChild, /^<script type="module" src="\/app\.js"><\/script>$/);

    // The three files are plain ASCII with four-space indentation.
    for (const name of ['/', '/style.css', '/app.js', '/api.js', '/dialogs.js', '/gestures.js',
        '/listing.js', '/pin.js', '/preview.js', '/router.js', '/selection.js', '/state.js', '/ui.js',
        '/upload.js']) {
        const body = await (await fetch(server.url + name)).text();
        assert.ok(!/[^\x00-\x7f]/.test(body), name + ' is ASCII');
        assert.ok(!/\t/.test(body), name + ' has no tabs');
    }
    await context.close();
});

test('the page asks no host but the server, and a phone can put it on its home screen',
    async function () {
        const page = await h.openPage(browser, server);
        await h.waitForTitles(page, shares.map(function (share) {
            return share.name;
        }));
        await page.locator('#qrBtn').click();
        await page.locator('#qrImage').evaluate(function (img) {
            return img.decode();
        });
        const manifestHref = await page.locator('link[rel="manifest"]').getAttribute('href');
        const manifest = await (await fetch(server.url + manifestHref)).json();
        assert.equal(manifest.name, 'ZENT Share File');
        assert.equal(manifest.start_url, '/');
        assert.equal(manifest.display, 'standalone');
        for (const icon of manifest.icons) {
            const reply = await fetch(server.url + icon.src);
            assert.equal(reply.status, 200, icon.src);
            assert.equal(reply.headers.get('content-type'), icon.type, icon.src);
            const bytes = Buffer.from(await reply.arrayBuffer());
            if (icon.type === 'image/png') {
                // IHDR: the width and height the manifest gives.
                assert.equal(bytes.readUInt32BE(16) + 'x' + bytes.readUInt32BE(20), icon.sizes);
            } else {
                assert.match(bytes.toString('utf8'), /<svg[\s>]/);
            }
        }
        // Chromium's own reading of the manifest finds no error in it.
        const cdp = await page.context().newCDPSession(page);
        const parsed = await cdp.send('Page.getAppManifest');
        assert.deepEqual(parsed.errors, []);
        assert.match(parsed.url, /\/manifest\.json$/);
        assert.deepEqual(page.foreignRequests, []);
        await page.context().close();
    });

test('share cards follow the reply order with their tint, meta line and actions',
    async function () {
        const page = await h.openPage(browser, server);
        await h.waitForTitles(page, shares.map(function (share) {
            return share.name;
        }));
        const cards = await page.locator('#itemContainer > .item-card').evaluateAll(
            function (nodes) {
                return nodes.map(function (node) {
                    return {
                        tint: node.querySelector('.item-icon').className,
                        title: node.querySelector('.item-title').getAttribute('title'),
                        meta: Array.from(node.querySelectorAll('.item-meta span'))
                            .map(function (span) {
                                return span.textContent;
                            }),
                        actions: Array.from(node.querySelector('.item-actions').children)
                            .map(function (el) {
                                return {
                                    tag: el.tagName,
                                    cls: el.className,
                                    text: el.textContent.trim(),
                                    title: el.getAttribute('title'),
                                    href: el.getAttribute('href'),
                                    glyph: el.querySelector('svg') ?
                                        el.querySelector('svg').getAttribute('width') : null
                                };
                            })
                    };
                });
            });
        const expected = shares.map(function (share) {
            const link = share.is_dir ?
                { tag: 'A', cls: 'btn-xs', text: 'ZIP', title: 'Download ZIP',
                    href: '/api/zip?share_id=' + share.id, glyph: '14' } :
                { tag: 'A', cls: 'btn-xs', text: 'Download', title: 'Download File',
                    href: '/api/download?share_id=' + share.id, glyph: '14' };
            return {
                tint: 'item-icon ' + (share.is_dir ? 'folder' : 'file'),
                title: share.name,
                meta: [share.is_dir ? 'Folder' : '12 B', 'Shared Root'],
                actions: [link, { tag: 'BUTTON', cls: 'btn-xs btn-danger-xs unshare-btn',
                    text: 'Unshare', title: 'Unshare', href: null, glyph: null }]
            };
        });
        assert.deepEqual(cards, expected);
        await h.screenshot(page, 'dark-grid.png');
        await page.context().close();
    });

test('folders open through cards and the trail; links never open their card',
    async function () {
        const page = await h.openPage(browser, server);
        const files = shareNamed('files');
        await h.card(page, 'files').click();
        const top = await browseReply(files.id, '');
        await h.waitForTitles(page, top.items.map(function (item) {
            return item.name;
        }));
        assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files']);

        const entries = await page.locator('#itemContainer > .item-card').evaluateAll(
            function (nodes) {
                return nodes.map(function (node) {
                    const link = node.querySelector('.item-actions a');
                    return [
                        node.querySelector('.item-title').textContent,
                        node.querySelector('.item-icon').className.replace('item-icon ', ''),
                        node.querySelector('.item-meta span').textContent,
                        node.querySelectorAll('.item-meta span')[1].textContent,
                        link.textContent.trim(),
                        link.getAttribute('title'),
                        link.getAttribute('href'),
                        node.querySelectorAll('.item-actions > *').length,
                        node.querySelectorAll('.item-actions svg').length
                    ];
                });
            });
        const dates = await page.evaluate(function (items) {
            return items.map(function (item) {
                return new Date(item.mod_time).toLocaleDateString();
            });
        }, top.items);
        const tints = {
            'docs': 'folder', 'empty': 'folder', [h.XSS_NAME]: 'folder', 'README': 'file',
            '.profile': 'file', 'UPPER.PNG': 'media', 'photo.png': 'media',
            'vector.svg': 'file', 'movie.mp4': 'media', 'song.wav': 'media',
            'report.PDF': 'media', 'zero.txt': 'file', 'big.log': 'file'
        };
        top.items.forEach(function (item, index) {
            const target = 'share_id=' + files.id + '&subpath=' + encodeURIComponent(item.path);
            assert.deepEqual(entries[index], [
                item.name,
                tints[item.name],
                item.is_dir ? 'Folder' : entries[index][2],
                dates[index],
                item.is_dir ? 'ZIP' : 'Download',
                item.is_dir ? 'Download Folder ZIP' : 'Download File',
                (item.is_dir ? '/api/zip?' : '/api/download?') + target,
                1,
                0
            ], item.name);
        });
        const sizes = Object.fromEntries(entries.map(function (entry) {
            return [entry[0], entry[2]];
        }));
        assert.equal(sizes['zero.txt'], '0 B');
        assert.equal(sizes['README'], '15 B');
        assert.equal(sizes['big.log'], '1.5 MB');

        // A Download link saves the file and leaves the card closed.
        const [download] = await Promise.all([
            page.waitForEvent('download'),
            h.card(page, 'README').locator('a').click()
        ]);
        assert.equal(download.suggestedFilename(), 'README');
        assert.ok(await h.isHidden(page, '#previewModal'));
        const [archive] = await Promise.all([
            page.waitForEvent('download'),
            h.card(page, 'docs').locator('a').click()
        ]);
        assert.equal(archive.suggestedFilename(), 'docs.zip');
        assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files']);

        await h.card(page, 'docs').click();
        await h.waitForTitles(page, ['deep', 'notes.txt']);
        await h.card(page, 'deep').click();
        await h.waitForTitles(page, ['inner.md']);
        assert.deepEqual(await h.trailTexts(page),
            ['Root Shares', '/', 'files', '/', 'docs', '/', 'deep']);
        assert.equal(await h.card(page, 'inner.md').locator('a').getAttribute('href'),
            '/api/download?share_id=' + files.id + '&subpath=docs%2Fdeep%2Finner.md');

        // The last trail link loads the open folder again.
        const reload = page.waitForRequest(function (request) {
            return request.url().includes('/api/browse') &&
                request.url().includes('subpath=docs%2Fdeep');
        });
        await page.locator('#breadcrumbs a', { hasText: 'deep' }).click();
        await reload;

        await page.locator('#breadcrumbs a', { hasText: 'docs' }).click();
        await h.waitForTitles(page, ['deep', 'notes.txt']);
        assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files', '/', 'docs']);
        await page.locator('#breadcrumbs a', { hasText: 'files' }).click();
        await h.waitForTitles(page, top.items.map(function (item) {
            return item.name;
        }));
        await page.locator('#breadcrumbs a', { hasText: 'Root Shares' }).click();
        await h.waitForTitles(page, shares.map(function (share) {
            return share.name;
        }));
        assert.deepEqual(await h.trailTexts(page), ['Root Shares']);
        assert.equal(new URL(page.url()).pathname, '/');
        await page.context().close();
    });

test('a failed browse shows an error toast of its own look and keeps the view',
    async function () {
        const doomed = path.join(fixture.files, 'zz-gone');
        fs.mkdirSync(doomed);
        const page = await h.openPage(browser, server);
        await h.card(page, 'files').click();
        await h.card(page, 'zz-gone').waitFor();
        fs.rmSync(doomed, { recursive: true });
        const before = await h.cardTitles(page);
        await h.card(page, 'zz-gone').click();
        await h.waitForToast(page, 'Error: Path not found');
        const toast = page.locator('#toastContainer .toast', { hasText: 'Error:' });
        assert.match(await toast.getAttribute('class'), /toast-error/);
        assert.deepEqual(await h.cardTitles(page), before);
        assert.deepEqual(await h.trailTexts(page), ['Root Shares', '/', 'files']);
        await page.context().close();
    });

test('a slow place says it is loading; a link to a folder that is gone lands on the shares',
    async function () {
        const page = await h.openPage(browser, server, { goto: false });
        let release;
        const held = new Promise(function (resolve) {
            release = resolve;
        });
        await page.route(/\/api\/browse\?/, async function (route) {
            await held;
            return route.continue();
        });
        const files = h.shareNamed(shares, 'files');
        await page.goto(server.url + '/#share=' + files.id + '&path=no-such-folder');
        await page.locator('#loadingState').waitFor({ state: 'visible' });
        // Nothing has arrived, so nothing is said to be empty.
        assert.ok(await h.isHidden(page, '#emptyState'));
        release();
        await h.waitForToast(page, 'Error: Path not found');
        await h.card(page, 'files').waitFor();
        assert.ok(await h.isHidden(page, '#loadingState'));
        assert.ok(await h.isHidden(page, '#emptyState'));
        assert.equal(new URL(page.url()).hash, '');
        await page.context().close();
    });

test('search filters by name, ignores case and blanks, and clears in another folder',
    async function () {
        const page = await h.openPage(browser, server);
        await h.card(page, 'files').waitFor();
        await page.fill('#searchInput', '  FiL ');
        await h.waitForTitles(page, ['files']);
        await h.card(page, 'files').click();
        await h.card(page, 'docs').waitFor();
        assert.equal(await page.inputValue('#searchInput'), '');
        await page.fill('#searchInput', '.PROF');
        await h.waitForTitles(page, ['.profile']);
        await page.fill('#searchInput', 'no such thing');
        await h.waitForTitles(page, []);
        assert.ok(!(await h.isHidden(page, '#emptyState')));
        await page.fill('#searchInput', 'DOCS');
        await h.waitForTitles(page, ['docs']);
        assert.ok(await h.isHidden(page, '#emptyState'));
        // Names only: the folder's contents do not match.
        await page.fill('#searchInput', 'notes');
        await h.waitForTitles(page, []);
        assert.equal(await page.locator('#emptyState h3').textContent(), 'No Matching Files');
        await page.fill('#searchInput', '');
        await h.card(page, 'empty').click();
        await h.waitForTitles(page, []);
        assert.ok(!(await h.isHidden(page, '#emptyState')));
        assert.equal(await page.locator('#emptyState h3').textContent(), 'This Folder Is Empty');
        await page.context().close();
    });

test('sizes and dates are written as the page promises', async function () {
    const page = await h.openPage(browser, server);
    const files = shareNamed('files');
    const sizes = [
        [0, '0 B'], [500, '500 B'], [1024, '1 KB'], [1536, '1.5 KB'],
        [10.25 * 1024, '10.3 KB'], [1048575, '1024 KB'], [1048576, '1 MB'],
        [1.5 * Math.pow(1024, 3), '1.5 GB'], [Math.pow(1024, 4), '1 TB'],
        [Math.pow(1024, 5), '1024 TB'], [3 * Math.pow(1024, 5), '3072 TB']
    ];
    const items = sizes.map(function (row, index) {
        return { name: 'f' + index + '.bin', path: 'f' + index + '.bin', is_dir: false,
            size: row[0], mod_time: '2026-03-04T05:06:07.123456789+01:00', ext: '.bin' };
    });
    // The sizes a test folder cannot hold come from a stand-in reply.
    await page.route(/\/api\/browse\?/, function (route) {
        return route.fulfill({ status: 200, contentType: 'application/json',
            body: JSON.stringify({ items: items, share: files, subpath: '' }) });
    });
    await h.card(page, 'files').click();
    await h.card(page, 'f0.bin').waitFor();
    const shown = await page.locator('#itemContainer .item-meta').evaluateAll(function (metas) {
        return metas.map(function (meta) {
            return [meta.children[0].textContent, meta.children[1].textContent];
        });
    });
    const date = await page.evaluate(function () {
        return new Date('2026-03-04T04:06:07.123Z').toLocaleDateString();
    });
    assert.deepEqual(shown, sizes.map(function (row) {
        return [row[1], date];
    }));
    await page.context().close();
});

test('a failed status or share list leaves the page usable', async function () {
    const page = await h.openPage(browser, server, { goto: false });
    await page.route(/\/api\/status$/, function (route) {
        return route.abort();
    });
    await page.route(/\/api\/shares$/, function (route) {
        return route.fulfill({ status: 200, contentType: 'text/html', body: '<html>' });
    });
    await page.goto(server.url + '/');
    await h.waitForStatus(page);
    assert.equal(await page.locator('#networkIpText').textContent(), 'Offline');
    await h.waitForToast(page, 'Failed to load shared items');
    assert.match(await page.locator('#toastContainer .toast').first().getAttribute('class'),
        /toast-error/);
    await page.click('#networkBadge');
    await page.waitForTimeout(200);
    assert.deepEqual(await h.toastTexts(page), ['Failed to load shared items']);
    await page.click('#qrBtn');
    assert.equal(await page.locator('#qrUrlBox').textContent(), server.url + '/');
    await page.context().close();
});

test('grid and list views switch the container and the buttons', async function () {
    const page = await h.openPage(browser, server);
    await h.card(page, 'files').waitFor();
    await page.click('#viewList');
    assert.equal(await page.locator('#itemContainer').getAttribute('class'), 'item-list');
    assert.equal(await page.locator('#viewList').getAttribute('class'), 'toggle-btn active');
    assert.equal(await page.locator('#viewGrid').getAttribute('class'), 'toggle-btn');
    const layout = await h.card(page, 'files').evaluate(function (node) {
        return [getComputedStyle(node).flexDirection,
            node.querySelector('.item-icon').getBoundingClientRect().width];
    });
    assert.deepEqual(layout, ['row', 38]);
    // The mode holds in the folder view too.
    await h.card(page, 'files').click();
    await h.card(page, 'docs').waitFor();
    assert.equal(await page.locator('#itemContainer').getAttribute('class'), 'item-list');

    await page.click('#themeToggle');
    await page.mouse.move(0, 0);
    await page.waitForTimeout(400);
    await h.screenshot(page, 'light-list.png');

    await page.click('#viewGrid');
    assert.equal(await page.locator('#itemContainer').getAttribute('class'), 'item-grid');
    assert.equal(await page.locator('#viewGrid').getAttribute('class'), 'toggle-btn active');
    assert.equal(await h.card(page, 'docs').evaluate(function (node) {
        return getComputedStyle(node).flexDirection;
    }), 'column');
    await page.context().close();
});

test('the theme toggle flips the palette and persists under zent_theme', async function () {
    const page = await h.openPage(browser, server);
    const look = function () {
        return page.evaluate(function () {
            return [
                document.documentElement.getAttribute('data-theme'),
                window.localStorage.getItem('zent_theme'),
                getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim(),
                getComputedStyle(document.querySelector('.sun-icon')).display !== 'none',
                getComputedStyle(document.querySelector('.moon-icon')).display !== 'none'
            ];
        });
    };
    assert.deepEqual(await look(), ['dark', null, '#0b0f19', true, false]);
    await page.click('#themeToggle');
    assert.deepEqual(await look(), ['light', 'light', '#f1f5f9', false, true]);
    await page.reload();
    await h.waitForStatus(page);
    assert.deepEqual(await look(), ['light', 'light', '#f1f5f9', false, true]);
    await page.click('#themeToggle');
    assert.deepEqual(await look(), ['dark', 'dark', '#0b0f19', true, false]);
    // Any other value counts as dark for the toggle and shows both glyphs.
    await page.evaluate(function () {
        document.documentElement.setAttribute('data-theme', 'sepia');
    });
    assert.deepEqual((await look()).slice(2), ['#0b0f19', true, true]);
    await page.click('#themeToggle');
    assert.equal((await look())[0], 'dark');
    await page.context().close();
});

test('toasts slide in, stack newest lowest and leave after 3.5 s', async function () {
    const page = await h.openPage(browser, server, { goto: false });
    await page.clock.install();
    await page.goto(server.url + '/');
    await h.waitForStatus(page);
    // From here on page time moves only when the test says so.
    await page.clock.pauseAt(Date.now() + 60000);
    const url = await page.locator('#networkIpText').textContent();
    const message = 'Copied ' + url + ' to clipboard!';

    await page.click('#networkBadge');
    await page.clock.runFor(1000);
    await page.click('#networkBadge');
    await page.clock.runFor(1000);
    await page.click('#networkBadge');
    assert.deepEqual(await h.toastTexts(page), [message, message, message]);
    const toasts = page.locator('#toastContainer .toast');
    const tops = await toasts.evaluateAll(function (nodes) {
        return nodes.map(function (node) {
            return node.getBoundingClientRect().top;
        });
    });
    assert.ok(tops[0] < tops[1] && tops[1] < tops[2], 'newest lowest: ' + tops);
    const style = await toasts.first().evaluate(function (node) {
        const s = getComputedStyle(node);
        return [s.animationName, s.animationDuration, s.zIndex,
            getComputedStyle(node.parentElement).zIndex];
    });
    assert.deepEqual(style, ['slideIn', '0.3s', 'auto', '9999']);
    assert.doesNotMatch(await toasts.first().getAttribute('class'), /toast-error/);

    await page.clock.runFor(1400);
    assert.equal(await toasts.count(), 3);
    await page.clock.runFor(200);
    assert.equal(await toasts.count(), 2, 'the first leaves 3.5 s after it came');
    await page.clock.runFor(1000);
    assert.equal(await toasts.count(), 1);
    await page.clock.runFor(1000);
    assert.equal(await toasts.count(), 0);
    await page.context().close();
});

test('the badge copies the URL, with the text-area fallback where the clipboard is absent',
    async function () {
        const page = await h.openPage(browser, server, {
            initScript: function () {
                Object.defineProperty(Navigator.prototype, 'clipboard', {
                    configurable: true,
                    get: function () {
                        return undefined;
                    }
                });
                window.copied = [];
                const original = document.execCommand.bind(document);
                document.execCommand = function (command) {
                    const area = document.activeElement;
                    window.copied.push([command, area && area.tagName,
                        area && area.value && area.value.slice(area.selectionStart,
                            area.selectionEnd)]);
                    return original.apply(null, arguments);
                };
            }
        });
        const url = await page.locator('#networkIpText').textContent();
        await page.click('#networkBadge');
        await h.waitForToast(page, 'Copied ' + url + ' to clipboard!');
        assert.deepEqual(await page.evaluate(function () {
            return window.copied;
        }), [['copy', 'TEXTAREA', url]]);
        assert.equal(await page.locator('textarea').count(), 0, 'the helper is removed');
        await page.context().close();
    });

test('the QR dialog loads a fresh image each time and shows the server URL',
    async function () {
        const page = await h.openPage(browser, server);
        const status = await (await server.api('/api/status')).json();
        await page.click('#qrBtn');
        assert.ok(!(await h.isHidden(page, '#qrModal')));
        await page.waitForFunction(function () {
            const image = document.getElementById('qrImage');
            return image.complete && image.naturalWidth > 0;
        });
        const first = await page.locator('#qrImage').evaluate(function (image) {
            return [image.getAttribute('src'), image.naturalWidth];
        });
        assert.match(first[0], /^\/api\/qrcode\?t=\d+$/);
        assert.equal(first[1], 256);
        assert.equal(await page.locator('#qrUrlBox').textContent(), status.server_url);
        assert.equal(status.local_url, null);
        assert.ok(await h.isHidden(page, '#qrLocalUrl'), 'no name without an announcement');
        await page.click('#closeQrBtn');
        assert.ok(await h.isHidden(page, '#qrModal'));
        await page.waitForTimeout(5);
        await page.click('#qrBtn');
        const second = await page.locator('#qrImage').getAttribute('src');
        assert.notEqual(second, first[0]);
        // A click on the backdrop, outside the panel, closes it.
        await page.mouse.click(5, 5);
        assert.ok(await h.isHidden(page, '#qrModal'));
        await page.context().close();
    });

test('the QR dialog shows the name the server announces beside its address',
    async function () {
        const page = await h.openPage(browser, server, { goto: false });
        await page.route(/\/api\/status$/, async function (route) {
            const status = await (await route.fetch()).json();
            status.local_url = 'http://pc.local:' + status.port;
            return route.fulfill({ json: status });
        });
        await page.goto(server.url + '/');
        await h.waitForStatus(page);
        const status = await (await server.api('/api/status')).json();
        await page.click('#qrBtn');
        assert.equal(await page.locator('#qrUrlBox').textContent(), status.server_url);
        assert.ok(!(await h.isHidden(page, '#qrLocalUrl')));
        assert.equal(await page.locator('#qrLocalUrl').textContent(),
            'Or by name: http://pc.local:' + status.port);
        await page.context().close();
    });

test('Unshare shows only where the server says the page may remove a share', async function () {
    const page = await h.openPage(browser, server, { goto: false });
    let canUnshare = false;
    await page.route(/\/api\/status$/, async function (route) {
        const status = await (await route.fetch()).json();
        // Loopback may; another device with no PIN set may not.
        assert.equal(status.can_unshare, true);
        status.can_unshare = canUnshare;
        return route.fulfill({ json: status });
    });
    await page.goto(server.url + '/');
    await h.waitForTitles(page, shares.map(function (share) {
        return share.name;
    }));
    await h.waitForStatus(page);
    assert.equal(await page.locator('.unshare-btn:visible').count(), 0);
    canUnshare = true;
    await page.reload();
    await h.waitForTitles(page, shares.map(function (share) {
        return share.name;
    }));
    await page.waitForFunction(function () {
        return document.documentElement.hasAttribute('data-can-unshare');
    }, null, { timeout: 10000 });
    assert.equal(await page.locator('.unshare-btn:visible').count(), shares.length);
    await page.context().close();
});

test('a hostile file name stays text in cards, trail, preview title and toasts',
    async function () {
        const page = await h.openPage(browser, server);
        const files = shareNamed('files');
        await h.card(page, 'files').click();
        await h.card(page, h.XSS_NAME).click();
        await h.waitForTitles(page, [h.XSS_NAME]);
        assert.deepEqual(await h.trailTexts(page),
            ['Root Shares', '/', 'files', '/', h.XSS_NAME]);
        assert.equal(await h.card(page, h.XSS_NAME).locator('.item-title')
            .getAttribute('title'), h.XSS_NAME);
        await h.card(page, h.XSS_NAME).click();
        await page.locator('#previewBody pre').waitFor();
        assert.equal(await page.locator('#previewTitle').textContent(), h.XSS_NAME);
        assert.equal(await page.locator('#previewBody pre').textContent(),
            '<b>bold</b> & "quoted" <script>alert(2)</script>\n');
        await page.click('#closePreviewBtn');

        // A server message that carries such a name reaches a toast as text too.
        await page.route(/\/api\/browse\?/, function (route) {
            return route.fulfill({ status: 500, contentType: 'text/plain',
                body: h.XSS_NAME + '\n' });
        }, { times: 1 });
        await page.locator('#breadcrumbs a').last().click();
        await h.waitForToast(page, 'Error: ' + h.XSS_NAME);

        const injected = await page.evaluate(function () {
            return document.querySelectorAll('img[src="x"], script:not([src]), ' +
                '#itemContainer b, #breadcrumbs b, #previewBody b, #toastContainer b').length;
        });
        assert.equal(injected, 0);
        assert.deepEqual(page.dialogs, []);
        assert.deepEqual(page.errors, []);
        assert.ok(files);
        await page.context().close();
    });

test('on a phone-sized screen the page fits without sideways scrolling', async function () {
    const page = await h.openPage(browser, server, { viewport: { width: 390, height: 844 } });
    await h.card(page, 'files').click();
    await h.card(page, 'docs').waitFor();
    const widths = await page.evaluate(function () {
        return [document.documentElement.scrollWidth, window.innerWidth];
    });
    assert.ok(widths[0] <= widths[1], 'no sideways scroll: ' + widths);
    await h.screenshot(page, 'phone.png');
    // The preview takes the whole screen, and no more.
    await h.card(page, 'photo.png').click();
    const panel = await page.locator('.preview-modal-content').boundingBox();
    assert.ok(panel.x >= 0 && panel.y >= 0 && panel.width <= 390 && panel.height <= 844,
        JSON.stringify(panel));
    await page.context().close();
});
