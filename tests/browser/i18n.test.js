'use strict';

// The page's languages: every table holds the English table's keys with the same
// placeholders; the language comes from the browser's list or the picker (and is kept);
// German shows German words, numbers, dates and the server's known texts; Arabic is laid
// out right to left; a language without a table falls back to English.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const h = require('./harness');

const TABLE_DIR = path.join(__dirname, '..', '..', 'web', 'i18n');
const PIN = '1357';

let browser;
let server;
let locked;
let fixture;

before(async function () {
    fixture = h.makeFixture();
    server = await h.startServer({ shareDir: fixture.files });
    locked = await h.startServer({ shareDir: fixture.files, pin: PIN });
    browser = await h.launchBrowser();
});

after(async function () {
    await locked.stop();
    await h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

async function loadTable(code) {
    return (await import(pathToFileURL(path.join(TABLE_DIR, code + '.js')).href)).default;
}

function placeholders(text) {
    return new Set(Array.from(text.matchAll(/\{(\w+)\}/g), function (match) {
        return match[1];
    }));
}

// Every placeholder of a key, over all its forms.
function allPlaceholders(value) {
    const texts = typeof value === 'string' ? [value] : Object.values(value);
    return new Set(texts.flatMap(function (text) {
        return Array.from(placeholders(text));
    }));
}

// Controls whose accessible name names their object besides their visible word, which the
// name must hold (so that speaking the word finds the control).
const NAMED_CONTROLS = [
    ['card.unshare', 'card.unshareOf'], ['common.download', 'card.downloadOf'],
    ['card.zip', 'card.downloadZipOf'], ['upload.retry', 'upload.retryOf'],
    ['common.cancel', 'upload.cancelOf'], ['common.cancel', 'upload.cancelJob']
];

function sorted(set) {
    return Array.from(set).sort();
}

test('every table has exactly the English keys, the same placeholders, its plural forms, ' +
    'and controls\' names that hold their words',
    async function () {
        const english = await loadTable('en');
        const codes = fs.readdirSync(TABLE_DIR).map(function (name) {
            return name.replace(/\.js$/, '');
        });
        assert.equal(codes.length, 14);
        for (const code of codes) {
            const table = await loadTable(code);
            assert.deepEqual(Object.keys(table).sort(), Object.keys(english).sort(), code);
            const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
            for (const key of Object.keys(english)) {
                const value = table[key];
                const where = `${code} ${key}`;
                assert.equal(typeof value, typeof english[key], where);
                assert.deepEqual(sorted(allPlaceholders(value)),
                    sorted(allPlaceholders(english[key])), where);
                if (typeof value === 'string') {
                    assert.ok(value.trim() !== '', where);
                    continue;
                }
                // Forms for just the language's categories; a form may leave out the count
                // ("one file" as a word) but the general one holds every placeholder.
                assert.deepEqual(Object.keys(value).sort(), categories.slice().sort(), where);
                assert.deepEqual(sorted(placeholders(value.other)),
                    sorted(allPlaceholders(english[key])), where);
            }
            for (const [word, name] of NAMED_CONTROLS) {
                assert.ok(table[name].toLocaleLowerCase(code).includes(
                    table[word].toLocaleLowerCase(code)), `${code} ${name}`);
            }
        }
    });

async function pageText(page) {
    return page.evaluate(function () {
        const text = function (selector) {
            return document.querySelector(selector).textContent.trim();
        };
        return {
            lang: document.documentElement.lang,
            dir: document.documentElement.dir,
            title: document.title,
            subtitle: text('.subtitle'),
            root: text('#breadcrumbs a'),
            search: document.getElementById('searchInput').placeholder,
            qr: document.getElementById('qrBtn').getAttribute('aria-label'),
            sort: text('#sortSelect option[value="size:desc"]')
        };
    });
}

const GERMAN = {
    lang: 'de', dir: 'ltr', title: 'ZENT Share File – Lokaler Dateimanager',
    subtitle: 'Dateimanager im lokalen Netz', root: 'Freigaben',
    search: 'Dateien suchen …', qr: 'QR-Code für das Handy zeigen',
    sort: 'Größte zuerst'
};

const ENGLISH = {
    lang: 'en', dir: 'ltr', title: 'ZENT Share File - Local File Manager',
    subtitle: 'Local Network File Manager', root: 'Root Shares',
    search: 'Search shared files...', qr: 'Show QR Code for Mobile', sort: 'Largest first'
};

async function openFolder(page, name) {
    await h.card(page, name).click();
    await page.locator('#breadcrumbs a[aria-current="page"]').getByText(name).waitFor();
}

test('a German browser gets the page in German: words, sizes, dates and placeholders',
    async function () {
        const page = await h.openPage(browser, server, { locale: 'de-DE' });
        await h.card(page, 'files').waitFor();
        assert.deepEqual(await pageText(page), GERMAN);
        assert.equal(await page.locator('#languageSelect').inputValue(), '');
        assert.equal(await page.locator('#languageSelect option[value=""]').textContent(),
            'Automatisch');
        await openFolder(page, 'files');
        const meta = async function (name) {
            return h.card(page, name).locator('.item-meta span').allTextContents();
        };
        assert.equal((await meta('docs'))[0], 'Ordner');
        const [size, date] = await meta('big.log');
        assert.equal(size, '1,5 MB');
        const expected = await page.evaluate(function () {
            return new Intl.DateTimeFormat('de-DE').format(new Date());
        });
        assert.equal(date, expected);
        await page.fill('#searchInput', 'nichts');
        await page.locator('#emptyState h3').getByText('Keine passenden Dateien').waitFor();
        assert.equal(await page.locator('#emptyState p').textContent(),
            'Kein Name in dieser Liste enthält „nichts“.');
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });

test('the language picked in the page applies at once, is kept over a reload, and ' +
    'Automatic goes back to the browser\'s', async function () {
    const page = await h.openPage(browser, server);
    await h.card(page, 'files').waitFor();
    assert.deepEqual(await pageText(page), ENGLISH);
    await page.selectOption('#languageSelect', 'de');
    await page.locator('#breadcrumbs a').getByText('Freigaben').waitFor();
    assert.deepEqual(await pageText(page), GERMAN);
    assert.equal(await h.card(page, 'files').locator('.item-meta span').first().textContent(),
        'Ordner');
    await page.reload();
    await h.card(page, 'files').waitFor();
    assert.deepEqual(await pageText(page), GERMAN);
    assert.equal(await page.locator('#languageSelect').inputValue(), 'de');
    await page.selectOption('#languageSelect', '');
    await page.locator('#breadcrumbs a').getByText('Root Shares').waitFor();
    assert.deepEqual(await pageText(page), ENGLISH);
    await page.reload();
    await h.card(page, 'files').waitFor();
    assert.equal((await pageText(page)).lang, 'en');
    await page.context().close();
});

test('the first of the browser\'s languages with a table counts, by whole tag then by ' +
    'language; none gives English', async function () {
    const cases = [
        [['sw-KE'], 'en'],
        [['sw', 'pt-BR', 'de'], 'pt'],
        [['zh-Hans-CN', 'en'], 'zh'],
        [['ar-EG'], 'ar'],
        [['uk-UA', 'ru'], 'uk'],
        [['xx', 'yy'], 'en']
    ];
    for (const [languages, code] of cases) {
        const page = await h.openPage(browser, server, {
            initScript: `Object.defineProperty(Navigator.prototype, 'languages',
                { get: function () { return ${JSON.stringify(languages)}; } });`
        });
        await h.card(page, 'files').waitFor();
        assert.equal(await page.evaluate(function () {
            return document.documentElement.lang;
        }), code, languages.join(','));
        await page.context().close();
    }
    const page = await h.openPage(browser, server, { locale: 'sw-KE' });
    await h.card(page, 'files').waitFor();
    assert.deepEqual(await pageText(page), ENGLISH);
    await page.context().close();
});

test('the server\'s texts: known ones in German, others as they came', async function () {
    const page = await h.openPage(browser, server, { locale: 'de-DE' });
    await h.card(page, 'files').waitFor();
    const id = (await server.shares())[0].id;
    await page.goto(`${server.url}/#share=${id}&path=nowhere`);
    await h.waitForToast(page, 'Fehler: Pfad nicht gefunden');
    await page.route(/\/api\/browse/, function (route) {
        return route.fulfill({ status: 500, body: 'Disk on fire\n' });
    });
    await page.evaluate(function (shareId) {
        window.location.hash = 'share=' + shareId + '&path=docs';
    }, id);
    await h.waitForToast(page, 'Fehler: Disk on fire');
    await page.context().close();

    const pinPage = await h.openPage(browser, locked, { locale: 'de-DE' });
    await pinPage.locator('#pinModal').waitFor({ state: 'visible' });
    assert.equal(await pinPage.locator('#pinTitle').textContent(), 'Zugangs-PIN erforderlich');
    await pinPage.fill('#pinInput', '0000');
    await pinPage.click('#pinForm button[type="submit"]');
    await pinPage.locator('#pinError').getByText('Ungültige PIN. Bitte versuchen Sie es noch ' +
        'einmal.').waitFor();
    assert.match(await pinPage.locator('#pinTries').textContent(), /^Noch \d+ Versuche?\.$/);
    // A lockout from the server shows the page's own German words.
    await pinPage.route(/\/api\/pin$/, function (route) {
        return route.fulfill({ status: 429, headers: { 'Retry-After': '125' },
            body: 'Too many failed PIN attempts\n' });
    }, { times: 1 });
    await pinPage.click('#pinForm button[type="submit"]');
    await pinPage.locator('#pinLockout')
        .getByText('Zu viele falsche PINs, erneut versuchen in 3 Minuten').waitFor();
    assert.equal(await pinPage.evaluate(async function () {
        return (await import('/i18n.js')).serverText('Too many failed PIN attempts');
    }), 'Zu viele falsche PIN-Versuche');
    await pinPage.context().close();
});

test('Arabic is laid out right to left: header, rows, and the viewer\'s arrows and keys',
    async function () {
        const page = await h.openPage(browser, server, { locale: 'ar', hasTouch: true });
        await h.card(page, 'files').waitFor();
        const header = await page.evaluate(function () {
            const box = function (selector) {
                const rect = document.querySelector(selector).getBoundingClientRect();
                return { left: rect.left, right: rect.right };
            };
            return { dir: document.documentElement.dir, lang: document.documentElement.lang,
                width: document.documentElement.clientWidth, header: box('.app-header'),
                brand: box('.brand'), actions: box('.header-actions') };
        });
        assert.equal(header.dir, 'rtl');
        assert.equal(header.lang, 'ar');
        // The brand, first in the header, stands at its right edge; the buttons at its left.
        assert.ok(header.header.right - header.brand.right < 40, JSON.stringify(header));
        assert.ok(header.actions.left - header.header.left < 40, JSON.stringify(header));
        assert.ok(header.brand.left > header.actions.right, JSON.stringify(header));

        await page.click('#viewList');
        await openFolder(page, 'files');
        const row = await h.card(page, 'docs').locator('.item-title').evaluate(function (title) {
            const range = document.createRange();
            range.selectNodeContents(title);
            const text = range.getBoundingClientRect();
            const box = title.getBoundingClientRect();
            return { textLeft: text.left, textRight: text.right, boxLeft: box.left,
                boxRight: box.right, align: getComputedStyle(title).textAlign };
        });
        assert.ok(Math.abs(row.boxRight - row.textRight) < 2, JSON.stringify(row));
        assert.ok(row.textLeft - row.boxLeft > 20, JSON.stringify(row));

        // The viewer: "previous" on the right pointing right, "next" on the left; the left
        // arrow key, like a swipe to the right, moves on to the next file.
        const files = await page.evaluate(async function () {
            return (await import('/listing.js')).shownFiles().map(function (item) {
                return item.name;
            });
        });
        await h.card(page, files[1]).click();
        await page.locator('#previewModal').waitFor({ state: 'visible' });
        const nav = await page.evaluate(function () {
            const prev = document.getElementById('previewPrev');
            const next = document.getElementById('previewNext');
            return { prev: prev.getBoundingClientRect().left,
                next: next.getBoundingClientRect().left,
                flipped: getComputedStyle(prev).transform !== 'none' };
        });
        assert.ok(nav.next < nav.prev, JSON.stringify(nav));
        assert.ok(nav.flipped);
        await page.locator('#previewModal .modal-content').focus();
        await page.keyboard.press('ArrowLeft');
        await page.locator('#previewTitle').getByText(files[2], { exact: true }).waitFor();
        await page.keyboard.press('ArrowRight');
        await page.locator('#previewTitle').getByText(files[1], { exact: true }).waitFor();
        const swipe = function (fromX, toX) {
            return page.locator('#previewBody').evaluate(function (body, xs) {
                const at = function (x) {
                    return [new Touch({ identifier: 1, target: body, clientX: x, clientY: 400 })];
                };
                body.dispatchEvent(new TouchEvent('touchstart', { bubbles: true,
                    touches: at(xs[0]), changedTouches: at(xs[0]) }));
                body.dispatchEvent(new TouchEvent('touchmove', { bubbles: true,
                    touches: at(xs[1]), changedTouches: at(xs[1]) }));
                body.dispatchEvent(new TouchEvent('touchend', { bubbles: true, touches: [],
                    changedTouches: at(xs[1]) }));
            }, [fromX, toX]);
        };
        await swipe(300, 500);
        await page.locator('#previewTitle').getByText(files[2], { exact: true }).waitFor();
        await swipe(500, 300);
        await page.locator('#previewTitle').getByText(files[1], { exact: true }).waitFor();
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });
