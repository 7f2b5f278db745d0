'use strict';

// The layout on the screens people use, at the browser's normal text size and at twice
// it: nothing scrolls sideways, names stay readable, fingers get 44 px targets, a photo's
// thumbnail opens it, and the selection bar stays in sight.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const SCREENS = [
    { name: '320 portrait', viewport: { width: 320, height: 640 }, touch: true },
    { name: '390 portrait', viewport: { width: 390, height: 844 }, touch: true },
    { name: '412 portrait', viewport: { width: 412, height: 915 }, touch: true },
    { name: '915x412 landscape', viewport: { width: 915, height: 412 }, touch: true },
    { name: '1280x800 desktop', viewport: { width: 1280, height: 800 }, touch: false }
];
// A path of about 200 characters, two folders deep.
const LONG = 'A folder whose name goes on and on the way exported albums and backups name ' +
    'theirs';
const DEEP = [LONG + ' one', LONG + ' two'];

let browser;
let server;
let fixture;
let files;

before(async function () {
    fixture = h.makeFixture();
    const deep = path.join(fixture.files, ...DEEP);
    fs.mkdirSync(deep, { recursive: true });
    for (let i = 0; i < 40; i++) {
        fs.writeFileSync(path.join(deep, `IMG_20240612_${String(1000 + i)}_burst_cover.png`),
            h.makePng(64, 48, [40 + i * 4, 120, 200]));
    }
    server = await h.startServer({ shareDir: fixture.files });
    files = h.shareNamed(await server.shares(), 'files');
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, fixture: fixture });
});

// The page in the deep folder on `screen`, with the browser's text at `scale` times its
// normal size (the setting a phone's owner changes).
async function openDeep(screen, scale) {
    const page = await h.openPage(browser, server, { viewport: screen.viewport,
        hasTouch: screen.touch, isMobile: screen.touch, goto: false });
    if (scale !== 1) {
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Page.setFontSizes', { fontSizes: { standard: 16 * scale,
            fixed: 13 * scale } });
    }
    await page.goto(server.url + '/#share=' + files.id + '&path=' +
        DEEP.map(encodeURIComponent).join('/'));
    await h.card(page, 'IMG_20240612_1000_burst_cover.png').waitFor();
    return page;
}

for (const screen of SCREENS) {
    for (const scale of [1, 2]) {
        test(`${screen.name} at ${scale * 100}% text: no sideways scroll, readable names, ` +
            'targets for fingers', async function () {
            const page = await openDeep(screen, scale);
            const layout = await page.evaluate(function () {
                const box = function (el) {
                    return el.getBoundingClientRect();
                };
                const visible = function (el) {
                    const r = box(el);
                    return r.width > 0 && r.height > 0;
                };
                const title = document.querySelector('.item-card .item-title');
                const controls = Array.from(document.querySelectorAll(
                    '.app-header button, .toolbar button, .toolbar select, .toolbar input, ' +
                    '.item-actions a')).filter(visible);
                return {
                    scroll: document.documentElement.scrollWidth - window.innerWidth,
                    outside: controls.filter(function (el) {
                        return box(el).right > window.innerWidth + 0.5 || box(el).left < -0.5;
                    }).map(function (el) {
                        return el.outerHTML.slice(0, 60);
                    }),
                    small: controls.filter(function (el) {
                        return box(el).width < 44 || box(el).height < 44;
                    }).map(function (el) {
                        return el.outerHTML.slice(0, 60) + ' ' + Math.round(box(el).width) +
                            'x' + Math.round(box(el).height);
                    }),
                    // Characters of the first name shown, before any ellipsis.
                    titleWidth: box(title).width,
                    fontSize: parseFloat(getComputedStyle(title).fontSize)
                };
            });
            assert.equal(layout.scroll, 0, 'no sideways scroll');
            assert.deepEqual(layout.outside, [], 'every control on screen');
            if (screen.touch) {
                assert.deepEqual(layout.small, [], '44 px targets');
            }
            // A name gets room for at least eight of its characters on a line.
            assert.ok(layout.titleWidth >= 8 * 0.55 * layout.fontSize,
                `title ${layout.titleWidth} px at ${layout.fontSize} px text`);
            if (scale === 2 && screen.viewport.width === 390) {
                await h.screenshot(page, 'phone-large-text.png');
            }
            await page.context().close();
        });
    }
}

test('in list view a tap on a photo\'s thumbnail opens the photo', async function () {
    const page = await openDeep(SCREENS[1], 1);
    assert.equal(await page.locator('#itemContainer').getAttribute('class'), 'item-list');
    const name = 'IMG_20240612_1003_burst_cover.png';
    await h.card(page, name).locator('.item-thumb').waitFor();
    const thumb = await h.card(page, name).locator('.item-icon').boundingBox();
    await page.touchscreen.tap(thumb.x + thumb.width / 2, thumb.y + thumb.height / 2);
    await page.locator('#previewModal:not(.hidden)').waitFor();
    assert.equal(await page.locator('#previewTitle').textContent(), name);
    assert.equal(await page.locator('#selectionBar').getAttribute('class'),
        'selection-bar hidden', 'nothing picked');
    await page.context().close();
});

test('the selection bar stays in sight while the list scrolls', async function () {
    const page = await openDeep(SCREENS[1], 1);
    const first = h.card(page, 'IMG_20240612_1000_burst_cover.png');
    // A long press starts picking.
    await first.evaluate(async function (card) {
        const init = { pointerType: 'touch', bubbles: true, isPrimary: true };
        card.dispatchEvent(new PointerEvent('pointerdown', init));
        await new Promise(function (resolve) {
            setTimeout(resolve, 700);
        });
        card.dispatchEvent(new PointerEvent('pointerup', init));
        card.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    await h.card(page, 'IMG_20240612_1001_burst_cover.png').tap();
    assert.equal(await page.locator('#selectionCount').textContent(), '2 selected');
    await h.card(page, 'IMG_20240612_1039_burst_cover.png').scrollIntoViewIfNeeded();
    await h.card(page, 'IMG_20240612_1039_burst_cover.png').tap();
    const bar = await page.locator('#selectionBar').boundingBox();
    assert.ok(await page.evaluate(function () {
        return window.scrollY > 1000;
    }), 'the list has scrolled');
    assert.ok(bar.y >= 0 && bar.y + bar.height <= 844, 'the bar is on screen: ' +
        JSON.stringify(bar));
    assert.equal(await page.locator('#selectionCount').textContent(), '3 selected');
    await page.context().close();
});
