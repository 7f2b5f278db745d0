'use strict';

// Folders of any size: a folder of 50,000 files opens, sorts, selects and filters with
// little work on the page's thread, the processor slowed four times; and the search of
// subfolders, whose results survive a reload and which Back leaves.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const ENTRIES = 50000;
// The longest the page's thread may be busy at once during one step, in milliseconds, and
// how many times each step is measured.
const BUDGET_MS = 100;
const TRIES = 3;

let browser;
let server;
let dir;

before(async function () {
    dir = h.makeTempDir('zent-large-');
    const big = path.join(dir, 'big');
    fs.mkdirSync(big);
    for (let i = 0; i < ENTRIES; i++) {
        fs.writeFileSync(path.join(big, `file-${String(i).padStart(5, '0')}.txt`), '');
    }
    const nested = path.join(dir, 'trips', 'Été 2024', 'beach');
    fs.mkdirSync(nested, { recursive: true });
    fs.writeFileSync(path.join(nested, 'Sunset-Plage.txt'), 'sunset');
    fs.writeFileSync(path.join(dir, 'trips', 'notes.txt'), 'notes');
    server = await h.startServer({ shareDir: dir });
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, dir: dir });
});

// The page's main thread from act() until done() holds, and two frames more so that the
// rendering of the result counts too, in milliseconds: its longest task, from the page's
// long-task entries (tasks over 50 ms; 0 when there was none), and the sum of its tasks,
// from the growth of the renderer's TaskDuration metric. Both functions run in the page,
// done() checked every 50 ms, so that driving the page adds little work of its own.
async function mainThreadWork(page, cdp, act, done) {
    const taskSeconds = async function () {
        const { metrics } = await cdp.send('Performance.getMetrics');
        return metrics.find(function (metric) {
            return metric.name === 'TaskDuration';
        }).value;
    };
    await h.sleep(300);
    const before = await taskSeconds();
    const longest = await page.evaluate(function (code) {
        const frame = function () {
            return new Promise(function (resolve) {
                requestAnimationFrame(resolve);
            });
        };
        let longestTask = 0;
        const observer = new PerformanceObserver(function (list) {
            list.getEntries().forEach(function (entry) {
                longestTask = Math.max(longestTask, entry.duration);
            });
        });
        observer.observe({ type: 'longtask' });
        return (async function () {
            (0, eval)('(' + code.act + ')')();
            const holds = (0, eval)('(' + code.done + ')');
            const deadline = performance.now() + 60000;
            while (!holds() && performance.now() < deadline) {
                await new Promise(function (resolve) {
                    setTimeout(resolve, 50);
                });
            }
            await frame();
            await frame();
            observer.takeRecords().forEach(function (entry) {
                longestTask = Math.max(longestTask, entry.duration);
            });
            observer.disconnect();
            return longestTask;
        })();
    }, { act: act.toString(), done: done.toString() });
    return { longest: longest, total: (await taskSeconds() - before) * 1000 };
}

// The least work of a few tries of a step: other processes on the machine only ever add to
// what a try measures. setUp() puts the page back before each try.
async function leastWork(page, cdp, setUp, act, done) {
    let least = null;
    for (let i = 0; i < TRIES; i++) {
        await setUp();
        const work = await mainThreadWork(page, cdp, act, done);
        least = least === null || work.longest < least.longest ? work : least;
    }
    return least;
}

test('a folder of 50,000 files opens, sorts, selects all and filters within the budget',
    async function () {
        const page = await h.openPage(browser, server);
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Performance.enable');
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
        const work = {};
        await h.card(page, path.basename(dir)).click();
        await h.card(page, 'big').waitFor();
        work.open = await leastWork(page, cdp, async function () {
            await page.locator('#breadcrumbs .breadcrumb-item').nth(1).click();
            await h.card(page, 'big').waitFor();
        }, function () {
            Array.from(document.querySelectorAll('#itemContainer .item-title')).find(function (el) {
                return el.textContent === 'big';
            }).click();
        }, shows(ENTRIES, 'file-00000.txt'));
        work.sort = await leastWork(page, cdp, async function () {
            await page.selectOption('#sortSelect', 'name:asc');
            await page.waitForFunction(shows(ENTRIES, 'file-00000.txt'));
        }, function () {
            const select = document.getElementById('sortSelect');
            select.value = 'name:desc';
            select.dispatchEvent(new Event('change'));
        }, shows(ENTRIES, 'file-49999.txt'));
        work.selectAll = await leastWork(page, cdp, async function () {
            if (await page.locator('#selectionClear').isVisible()) {
                await page.click('#selectionClear');
            }
            await h.card(page, 'file-49999.txt').hover();
            await h.card(page, 'file-49999.txt').locator('.item-select').click();
            await page.locator('#selectionAll').waitFor();
        }, function () {
            document.getElementById('selectionAll').click();
        }, function () {
            return document.getElementById('selectionCount').textContent === '50000 selected';
        });
        await page.click('#selectionClear');
        work.filter = await leastWork(page, cdp, async function () {
            await page.fill('#searchInput', '');
            await page.waitForFunction(shows(ENTRIES, 'file-49999.txt'));
        }, function () {
            const input = document.getElementById('searchInput');
            input.value = '4242';
            input.dispatchEvent(new Event('input'));
        }, shows(matching('4242'), 'file-44242.txt'));
        console.log('main thread, ms, CPU slowed 4x:', JSON.stringify(work));
        for (const [step, ms] of Object.entries(work)) {
            assert.ok(ms.longest < BUDGET_MS, `${step}: a task of ${ms.longest.toFixed(1)} ms`);
        }
        // Only the rows on screen and a margin are in the page.
        await page.fill('#searchInput', '');
        await page.waitForFunction(shows(ENTRIES, 'file-49999.txt'));
        const rendered = await page.locator('#itemContainer > .item-card').count();
        assert.ok(rendered > 0 && rendered < 300, `${rendered} cards rendered`);
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
        await page.selectOption('#sortSelect', 'name:asc');
        await page.context().close();
    });

// How many of the folder's names hold text.
function matching(text) {
    let count = 0;
    for (let i = 0; i < ENTRIES; i++) {
        count += `file-${String(i).padStart(5, '0')}.txt`.includes(text) ? 1 : 0;
    }
    return count;
}

// A check, for the page, that the list holds count entries with title first at the top.
function shows(count, first) {
    return `function () {
        const card = document.querySelector('#itemContainer > .item-card');
        return Boolean(card) && Number(card.getAttribute('aria-setsize')) === ${count} &&
            card.querySelector('.item-title').textContent === ${JSON.stringify(first)};
    }`;
}

test('Enter searches the subfolders; the results survive a reload and Back leaves them',
    async function () {
        const page = await h.openPage(browser, server);
        await h.card(page, path.basename(dir)).click();
        await h.card(page, 'trips').click();
        await h.card(page, 'notes.txt').waitFor();
        const folderURL = page.url();
        // Typing filters the folder on screen only: the nested file is not in it.
        await page.fill('#searchInput', 'plage');
        await h.waitForTitles(page, []);
        await page.press('#searchInput', 'Enter');
        await h.waitForTitles(page, ['Sunset-Plage.txt']);
        const result = h.card(page, 'Sunset-Plage.txt');
        assert.equal(await result.locator('.item-meta span').nth(1).textContent(),
            'in Été 2024/beach');
        await page.waitForFunction(function () {
            return /\d+ match/.test(document.getElementById('searchStatus').textContent) &&
                !document.getElementById('searchStatus').textContent.includes('so far');
        });
        assert.equal(await page.locator('#searchStatus').textContent(),
            '1 match for "plage" in this folder and its subfolders.');
        assert.match(new URL(page.url()).hash, /&search=plage$/);
        // Upper case and letters beyond ASCII match alike; the Subfolders button searches too.
        await page.fill('#searchInput', 'ÉTÉ');
        await page.click('#searchDeepBtn');
        await h.waitForTitles(page, ['Été 2024']);
        await page.reload();
        await h.waitForTitles(page, ['Été 2024']);
        assert.equal(await page.inputValue('#searchInput'), 'ÉTÉ');
        // A result opens where it lies.
        await h.card(page, 'Été 2024').click();
        await h.card(page, 'beach').waitFor();
        assert.equal(await page.inputValue('#searchInput'), '');
        await page.goBack();
        await h.waitForTitles(page, ['Été 2024']);
        // A second search took the place of the first; Back leaves it for the folder.
        await page.goBack();
        await h.waitForTitles(page, ['Été 2024', 'notes.txt']);
        assert.equal(page.url(), folderURL);
        assert.ok(await h.isHidden(page, '#searchStatus'));
        assert.equal(await page.inputValue('#searchInput'), '');
        await page.context().close();
    });
