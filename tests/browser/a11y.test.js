'use strict';

// Accessibility and the phone-first layout: axe-core finds no serious or critical
// violation on each screen in both themes, and in German and Arabic; keyboard use; 44 px
// targets on a phone; the badge, theme, empty state, unshare and binary preview behave as a
// user expects.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const PIN = '2468';

let browser;
let server;
let locked;
let fixture;

before(async function () {
    fixture = h.makeFixture();
    fs.writeFileSync(path.join(fixture.files, 'blob.bin'), Buffer.from([0, 1, 2, 3, 0, 255]));
    for (let i = 0; i < 30; i++) {
        fs.writeFileSync(path.join(fixture.files, 'docs', `entry-${i}.txt`), 'x');
    }
    server = await h.startServer({ shareDir: fixture.files });
    await server.share(fixture.single);
    locked = await h.startServer({ shareDir: fixture.files, pin: PIN });
    browser = await h.launchBrowser();
});

after(async function () {
    await locked.stop();
    await h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

async function axeViolations(page) {
    if (!(await page.evaluate(function () {
        return typeof window.axe === 'object';
    }))) {
        await page.addScriptTag({ content: AXE_SOURCE });
    }
    await page.waitForTimeout(350);
    const results = await page.evaluate(async function () {
        const found = await window.axe.run(document, {
            resultTypes: ['violations'],
            rules: { region: { enabled: false } }
        });
        return found.violations.map(function (violation) {
            return { id: violation.id, impact: violation.impact,
                nodes: violation.nodes.map(function (node) {
                    return node.target.join(' ') + ' ' + node.failureSummary;
                }).slice(0, 3) };
        });
    });
    return results.filter(function (violation) {
        return violation.impact === 'serious' || violation.impact === 'critical';
    });
}

// Both themes in English; German, and Arabic right to left, in the dark one.
const LOOKS = [['dark', 'en-US'], ['light', 'en-US'], ['dark', 'de-DE'], ['dark', 'ar']];

for (const [theme, locale] of LOOKS) {
    for (const device of h.DEVICES) {
        test(`axe: no serious or critical violation, ${theme} theme, ${locale}, ${device.name}`,
            async function () {
                const page = await h.openPage(browser, server, Object.assign({}, device,
                    { colorScheme: theme, locale: locale }));
                const check = async function (where) {
                    assert.deepEqual(await axeViolations(page), [], where);
                };
                await h.card(page, 'files').waitFor();
                await check('share list');
                await page.click('#qrBtn');
                await page.waitForFunction(function () {
                    return document.getElementById('qrImage').complete;
                });
                await check('QR dialog');
                await page.keyboard.press('Escape');
                await h.card(page, 'files').locator('.item-title').click();
                await h.card(page, 'docs').waitFor();
                await check('folder');
                await h.card(page, 'README').locator('.item-title').click();
                await page.locator('#previewBody pre').waitFor();
                await check('text preview');
                await page.keyboard.press('Escape');
                await h.card(page, 'photo.png').locator('.item-title').click();
                await page.locator('#previewBody img').waitFor();
                await check('image preview');
                await page.context().close();

                const pinPage = await h.openPage(browser, locked, Object.assign({}, device,
                    { colorScheme: theme, locale: locale }));
                await pinPage.locator('#pinModal').waitFor({ state: 'visible' });
                // With the error line and the tries left (a wrong PIN, answered here so
                // the server counts no guess).
                await pinPage.route(/\/api\/pin$/, function (route) {
                    return route.fulfill({ status: 200, contentType: 'application/json',
                        headers: { 'X-PIN-Tries-Left': '9' }, body: '{"valid":false}\n' });
                }, { times: 1 });
                await pinPage.fill('#pinInput', '1111');
                await pinPage.click('#pinForm button[type="submit"]');
                await pinPage.waitForFunction(function () {
                    return !document.getElementById('pinError').classList.contains('hidden');
                });
                assert.deepEqual(await axeViolations(pinPage), [], 'PIN dialog');
                await pinPage.context().close();
            });
    }
}

test('phone: one-row header and toolbar, 44 px targets, rows, no sideways scroll',
    async function () {
        const page = await h.openPage(browser, server, h.DEVICES[0]);
        await h.card(page, 'files').click();
        await h.card(page, 'docs').click();
        await h.card(page, 'entry-9.txt').waitFor();
        const layout = await page.evaluate(function () {
            const box = function (el) {
                return el.getBoundingClientRect();
            };
            const visible = function (el) {
                const r = box(el);
                return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
            };
            // A card's title button reaches over the whole card, its tap target.
            const target = function (el) {
                return el.classList.contains('item-title') ? el.closest('.item-card') : el;
            };
            const controls = Array.from(document.querySelectorAll(
                'button, a[href], input:not([type="checkbox"]), select')).filter(visible)
                .map(target);
            const tops = Array.from(document.querySelectorAll(
                '.toolbar-controls > *')).filter(visible).map(function (el) {
                return Math.round(box(el).top + box(el).height / 2);
            });
            const rows = Array.from(document.querySelectorAll('#itemContainer > .item-card'));
            return {
                header: box(document.querySelector('.app-header')).height,
                toolbarRow: new Set(tops).size,
                small: controls.filter(function (el) {
                    const r = box(el);
                    return r.width < 44 || r.height < 44;
                }).map(function (el) {
                    return el.outerHTML.slice(0, 80) + ' ' + Math.round(box(el).width) + 'x' +
                        Math.round(box(el).height);
                }),
                view: document.getElementById('itemContainer').className,
                rowHeights: rows.map(function (row) {
                    return box(row).height;
                }),
                onScreen: rows.filter(function (row) {
                    return box(row).bottom <= window.innerHeight;
                }).length,
                scroll: document.documentElement.scrollWidth - window.innerWidth,
                pin: [document.getElementById('pinInput').getAttribute('inputmode'),
                    document.getElementById('pinInput').getAttribute('autocomplete')]
            };
        });
        assert.ok(layout.header <= 60, 'header height ' + layout.header);
        assert.equal(layout.toolbarRow, 1, 'the toolbar controls share one row');
        assert.deepEqual(layout.small, []);
        assert.equal(layout.view, 'item-list');
        assert.ok(Math.min.apply(null, layout.rowHeights) >= 44, layout.rowHeights.join());
        assert.ok(layout.onScreen >= 8, 'entries on the first screen: ' + layout.onScreen);
        assert.equal(layout.scroll, 0);
        assert.deepEqual(layout.pin, ['numeric', 'off']);

        // Toasts sit along the bottom edge.
        await page.click('#networkBadge');
        const toast = await page.locator('#toastContainer .toast').first().boundingBox();
        assert.ok(toast.y + toast.height >= 844 - 30 && toast.width >= 390 - 30,
            JSON.stringify(toast));
        await page.context().close();
    });

test('keyboard: cards open by Enter, dialogs trap focus, close on Escape, return focus',
    async function () {
        const page = await h.openPage(browser, server);
        await h.card(page, 'files').waitFor();
        await h.card(page, 'files').locator('.item-title').focus();
        await page.keyboard.press('Enter');
        await h.card(page, 'docs').waitFor();
        await h.card(page, 'README').locator('.item-title').focus();
        await page.keyboard.press('Enter');
        await page.locator('#previewBody pre').waitFor();
        const inside = function () {
            return page.evaluate(function () {
                return document.getElementById('previewModal').contains(document.activeElement);
            });
        };
        assert.ok(await inside());
        for (let i = 0; i < 6; i++) {
            await page.keyboard.press('Tab');
            assert.ok(await inside(), 'Tab stays in the dialog');
        }
        await page.keyboard.press('Escape');
        assert.ok(await h.isHidden(page, '#previewModal'));
        assert.equal(await page.evaluate(function () {
            return document.activeElement.textContent;
        }), 'README');

        await page.click('#qrBtn');
        await page.keyboard.press('Escape');
        assert.ok(await h.isHidden(page, '#qrModal'));
        assert.equal(await page.evaluate(function () {
            return document.activeElement.id;
        }), 'qrBtn');
        const unnamed = await page.evaluate(function () {
            return Array.from(document.querySelectorAll('button, a[href], input, select'))
                .filter(function (el) {
                    const name = (el.getAttribute('aria-label') || el.textContent || '').trim();
                    return !name && !el.labels?.length;
                }).map(function (el) {
                    return el.outerHTML.slice(0, 80);
                });
        });
        assert.deepEqual(unnamed, []);
        await page.context().close();
    });

test('the theme follows the system until picked; search clears on a new folder',
    async function () {
        const page = await h.openPage(browser, server, { colorScheme: 'light' });
        assert.equal(await page.evaluate(function () {
            return document.documentElement.getAttribute('data-theme');
        }), 'light');
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForFunction(function () {
            return document.documentElement.getAttribute('data-theme') === 'dark';
        });
        await page.click('#themeToggle');
        await page.emulateMedia({ colorScheme: 'dark' });
        assert.equal(await page.evaluate(function () {
            return document.documentElement.getAttribute('data-theme');
        }), 'light');

        await h.card(page, 'files').click();
        await h.card(page, 'docs').waitFor();
        await page.fill('#searchInput', 'doc');
        await h.waitForTitles(page, ['docs']);
        await h.card(page, 'docs').click();
        await h.card(page, 'notes.txt').waitFor();
        assert.equal(await page.inputValue('#searchInput'), '');
        await page.context().close();
    });

test('the badge shows offline within 30 s of the server going and recovers', async function () {
    const page = await h.openPage(browser, server, { goto: false });
    await page.clock.install();
    await page.goto(server.url + '/');
    await h.waitForStatus(page);
    await page.route(/\/api\/status$/, function (route) {
        return route.abort();
    });
    await page.clock.runFor(30000);
    await page.waitForFunction(function () {
        return document.getElementById('networkIpText').textContent === 'Offline';
    });
    assert.match(await page.locator('#networkBadge').getAttribute('class'), /offline/);
    await page.unroute(/\/api\/status$/);
    await page.clock.runFor(30000);
    await page.waitForFunction(function () {
        return document.getElementById('networkIpText').textContent.startsWith('http');
    });
    assert.doesNotMatch(await page.locator('#networkBadge').getAttribute('class'), /offline/);
    await page.context().close();
});

test('a binary file previews as "No preview" with its size and a download', async function () {
    const page = await h.openPage(browser, server);
    await h.card(page, 'files').click();
    await h.card(page, 'blob.bin').click();
    await page.locator('#previewBody .no-preview').waitFor();
    assert.equal((await page.locator('#previewBody .no-preview').innerText())
        .replace(/\s+/g, ' ').trim(), 'No preview 6 B Download');
    assert.match(await page.locator('#previewBody .no-preview a').getAttribute('href'),
        /^\/api\/download\?share_id=\w+&subpath=blob\.bin$/);
    await page.context().close();
});

test('unsharing asks first; the empty state speaks to the device', async function () {
    const page = await h.openPage(browser, server);
    await h.card(page, 'single.txt').locator('.unshare-btn').click();
    await page.locator('#choiceModal').waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    assert.ok((await server.shares()).some(function (share) {
        return share.name === 'single.txt';
    }));
    await h.card(page, 'files').click();
    await h.card(page, 'empty').click();
    await page.locator('#emptyState').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#emptyState h3').textContent(), 'This Folder Is Empty');
    assert.match(await page.locator('#emptyState p').textContent(), /^Drop files here/);
    await page.context().close();

    const phone = await h.openPage(browser, server, h.DEVICES[0]);
    await h.card(phone, 'files').click();
    await h.card(phone, 'empty').click();
    await phone.locator('#emptyState').waitFor({ state: 'visible' });
    assert.match(await phone.locator('#emptyState p').textContent(), /^Tap Upload/);
    await phone.context().close();
});

test('the PIN dialog shows tries left, never keeps a wrong PIN, and counts a lockout down',
    async function () {
        const page = await h.openPage(browser, locked, { goto: false });
        await page.clock.install();
        await page.goto(locked.url + '/');
        await page.locator('#pinModal').waitFor({ state: 'visible' });
        await page.route(/\/api\/pin$/, function (route) {
            return route.fulfill({ status: 200, contentType: 'application/json',
                headers: { 'X-PIN-Tries-Left': '3' }, body: '{"valid":false}\n' });
        }, { times: 1 });
        await page.fill('#pinInput', '1111');
        await page.click('#pinForm button[type="submit"]');
        await page.locator('#pinTries').getByText('3 tries left.').waitFor();
        assert.equal(await page.evaluate(function () {
            return window.localStorage.getItem('zent_pin');
        }), null);

        // From here on the page's time moves only when the test moves it, so a
        // busy machine cannot shift the countdown.
        const now = await page.evaluate(function () {
            return Date.now();
        });
        await page.clock.pauseAt(now + 1000);
        await page.route(/\/api\/pin$/, function (route) {
            return route.fulfill({ status: 429, headers: { 'Retry-After': '125' },
                body: 'Too many failed PIN attempts\n' });
        }, { times: 1 });
        await page.click('#pinForm button[type="submit"]');
        const lockout = page.locator('#pinLockout');
        await lockout.getByText('Too many wrong PINs, try again in 3 minutes').waitFor();
        assert.ok(await page.locator('#pinInput').isDisabled());
        await page.clock.runFor(10000);
        await lockout.getByText('Too many wrong PINs, try again in 2 minutes').waitFor();
        await page.clock.runFor(60000);
        await lockout.getByText('Too many wrong PINs, try again in 55 seconds').waitFor();
        await page.clock.runFor(56000);
        await page.waitForFunction(function () {
            return document.getElementById('pinLockout').classList.contains('hidden');
        });
        assert.ok(!(await page.locator('#pinInput').isDisabled()));
        assert.ok(!(await h.isHidden(page, '#pinModal')), 'the dialog is back');
        await page.fill('#pinInput', PIN);
        await page.click('#pinForm button[type="submit"]');
        await h.card(page, 'files').waitFor();
        await page.context().close();
    });
