'use strict';

// Downloads of files with awkward names: the Content-Disposition header stays one
// header line, carries the name intact, and Chromium saves the file under that name
// (with its own replacements for characters it never puts in a file name).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const h = require('./harness');

// A double quote, a backslash, non-ASCII letters and a line feed: all legal in a
// Linux file name.
const ODD_NAME = 'Zoë "q" back\\slash\nline.txt';

// Each case: the name on disk, the name the header must carry (control characters
// dropped, everything else exact), and the name Chromium suggests for the saved file.
// Chromium replaces '"', '\\', '<' and '>' with '_' on every platform; the line feed
// never reaches it.
const CASES = [
    {
        name: ODD_NAME,
        header: 'Zoë "q" back\\slashline.txt',
        saved: 'Zoë _q_ back_slashline.txt'
    },
    {
        name: h.XSS_NAME,
        header: h.XSS_NAME,
        saved: '_img src=x onerror=alert(1)_.txt'
    }
];

let browser;
let server;
let root;
let folderShare;
let fileShare;

// Every byte value, so that no transformation of the body goes unnoticed.
function contentOf(index) {
    const bytes = Buffer.alloc(4096 + index);
    for (let i = 0; i < bytes.length; i++) {
        bytes[i] = (i * 7 + index) & 0xff;
    }
    return bytes;
}

before(async function () {
    root = h.makeTempDir('zent-browser-download-');
    const folder = path.join(root, 'odd names');
    fs.mkdirSync(folder);
    CASES.forEach(function (c, index) {
        fs.writeFileSync(path.join(folder, c.name), contentOf(index));
    });
    server = await h.startServer({ shareDir: folder });
    // The same file shared by itself: its card's link has no sub-path.
    const lone = path.join(root, 'lone');
    fs.mkdirSync(lone);
    fs.writeFileSync(path.join(lone, ODD_NAME), contentOf(0));
    await server.share(path.join(lone, ODD_NAME));
    const shares = await server.shares();
    folderShare = shares.find(function (share) {
        return share.is_dir;
    });
    fileShare = shares.find(function (share) {
        return !share.is_dir;
    });
    assert.ok(folderShare && fileShare, JSON.stringify(shares));
    browser = await h.launchBrowser();
});

after(function () {
    return h.cleanUp({ browser: browser, server: server, dir: root });
});

function downloadPath(shareId, subpath) {
    return '/api/download?share_id=' + shareId +
        (subpath === undefined ? '' : '&subpath=' + encodeURIComponent(subpath));
}

// The reply exactly as it comes off the socket: the head as text (one byte, one
// character) and the body as bytes.
function rawGet(target) {
    const url = new URL(server.url);
    return new Promise(function (resolve, reject) {
        const chunks = [];
        const socket = net.connect(Number(url.port), url.hostname, function () {
            socket.write(`GET ${target} HTTP/1.1\r\nHost: ${url.host}\r\n` +
                'Connection: close\r\n\r\n');
        });
        socket.setTimeout(20000, function () {
            socket.destroy(new Error('no complete reply within 20 s'));
        });
        socket.on('data', function (chunk) {
            chunks.push(chunk);
        });
        socket.on('error', reject);
        socket.on('end', function () {
            const reply = Buffer.concat(chunks);
            const end = reply.indexOf('\r\n\r\n');
            if (end < 0) {
                reject(new Error('no end of head in ' + JSON.stringify(reply.toString('latin1'))));
                return;
            }
            resolve({
                head: reply.subarray(0, end).toString('latin1'),
                body: reply.subarray(end + 4)
            });
        });
    });
}

// The file name a Content-Disposition value carries, from the quoted form and from
// the extended form, after checking that the value is exactly the two of them.
function dispositionNames(value) {
    const match = /^attachment; filename="((?:[^"\\]|\\.)*)"; filename\*=UTF-8''([A-Za-z0-9!#$&+\-.^_`|~%]*)$/
        .exec(value);
    assert.ok(match, 'unexpected Content-Disposition: ' + JSON.stringify(value));
    const quoted = Buffer.from(match[1].replace(/\\(.)/g, '$1'), 'latin1').toString('utf8');
    return { quoted: quoted, extended: decodeURIComponent(match[2]) };
}

test('the header stays one line and carries the name with only control characters dropped',
    async function () {
        const page = await h.openPage(browser, server);
        const targets = CASES.map(function (c, index) {
            return [c, index, downloadPath(folderShare.id, c.name)];
        });
        targets.push([CASES[0], 0, downloadPath(fileShare.id)]);
        for (const [c, index, target] of targets) {
            const label = JSON.stringify(target);
            // Off the wire: every line of the head is a well-formed header line, and
            // exactly one of them is the Content-Disposition.
            const raw = await rawGet(target);
            const lines = raw.head.split('\r\n');
            assert.match(lines[0], /^HTTP\/1\.1 200 /, label);
            for (const line of lines.slice(1)) {
                assert.match(line, /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+: [^\r\n]*$/, label);
            }
            const dispositions = lines.filter(function (line) {
                return /^content-disposition:/i.test(line);
            });
            assert.equal(dispositions.length, 1, label);
            assert.deepEqual(raw.body, contentOf(index), label);

            // Through the browser's request context.
            const response = await page.request.get(server.url + target);
            assert.equal(response.status(), 200, label);
            const headers = response.headersArray().filter(function (header) {
                return header.name.toLowerCase() === 'content-disposition';
            });
            assert.equal(headers.length, 1, label);
            assert.deepEqual(dispositionNames(headers[0].value),
                { quoted: c.header, extended: c.header }, label);
            assert.deepEqual(await response.body(), contentOf(index), label);
        }
        await page.context().close();
    });

async function saveByClicking(page, link) {
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(await download.failure(), null);
    return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

test('the Download links save the files under their names with the bytes intact',
    async function () {
        const page = await h.openPage(browser, server);
        // The lone file from the share list.
        const shareLink = page.locator(
            `#itemContainer a[href="${downloadPath(fileShare.id)}"]`);
        assert.equal(await shareLink.textContent(), 'Download');
        let saved = await saveByClicking(page, shareLink);
        assert.equal(saved.name, CASES[0].saved);
        assert.deepEqual(saved.bytes, contentOf(0));

        // The files of the shared folder, from its listing.
        await h.card(page, folderShare.name).click();
        for (const [index, c] of CASES.entries()) {
            const link = page.locator(
                `#itemContainer a[href="${downloadPath(folderShare.id, c.name)}"]`);
            await link.waitFor();
            saved = await saveByClicking(page, link);
            assert.equal(saved.name, c.saved, JSON.stringify(c.name));
            assert.deepEqual(saved.bytes, contentOf(index), JSON.stringify(c.name));
        }
        assert.deepEqual(page.dialogs, []);
        assert.deepEqual(page.errors, []);
        await page.context().close();
    });
