'use strict';

// Shared pieces of the browser tests: the real server on a loopback port with its own
// application-data folder, a fixture folder, and Chromium driven headless.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after } = require('node:test');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');

const repoRoot = path.resolve(__dirname, '..', '..');
const binary = process.env.ZENT_BINARY || path.join(repoRoot, 'build', 'bin', 'zent-share');
const chromiumPath = process.env.ZENT_CHROMIUM || '/usr/bin/chromium';
// The screenshots shown in the README; a run rewrites them only when asked,
// so that ordinary test runs leave the work tree clean.
const screenshotDir = process.env.ZENT_SCREENSHOTS
    ? path.join(repoRoot, 'docs', 'screenshots')
    : fs.mkdtempSync(path.join(os.tmpdir(), 'zent-screenshots-'));

// Chromium must not reach out to hosts that this network refuses.
const chromiumArgs = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--autoplay-policy=no-user-gesture-required'
];

const XSS_NAME = '<img src=x onerror=alert(1)>.txt';

function makeTempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function canListen(port) {
    return new Promise(function (resolve) {
        const probe = net.createServer();
        probe.once('error', function () {
            resolve(false);
        });
        probe.listen(port, '::', function () {
            probe.close(function () {
                resolve(true);
            });
        });
    });
}

// A port free at this moment, below the range the system hands out to client
// sockets, so that the tests' own connections cannot take it before the server
// binds it. The server may still fall back to another one; startServer reads
// the port it took from its runtime record.
async function freePort() {
    let low = 32768;
    try {
        low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8')
            .trim().split(/\s+/)[0]) || low;
    } catch (err) {
        // Not Linux: keep the usual start of the range.
    }
    for (let i = 0; i < 200; i++) {
        const port = 10000 + Math.floor(Math.random() * Math.max(low - 10000, 1));
        if (await canListen(port)) {
            return port;
        }
    }
    return 0;
}

// Every server started here is stopped when its test file ends, whatever
// happened in the file's own hooks.
const running = new Set();
after(async function () {
    for (const server of Array.from(running)) {
        await server.stop();
    }
});

function sleep(ms) {
    return new Promise(function (resolve) {
        setTimeout(resolve, ms);
    });
}

// Starts the executable as a serving instance sharing shareDir (when given). Its
// application-data and home folders are fresh, so it neither sees nor touches the
// user's own shares or desktop settings.
// `options.scratch` takes up the folders of a server that was killed (its
// registry and records), as a restart of the program would.
async function startServer(options) {
    const opts = options || {};
    const scratch = opts.scratch || makeTempDir('zent-browser-server-');
    const home = path.join(scratch, 'home');
    const appData = path.join(scratch, 'appdata');
    fs.mkdirSync(home, { recursive: true });
    fs.mkdirSync(appData, { recursive: true });
    // A killed server's record names its port: it must not be read as the new one's.
    fs.rmSync(path.join(appData, 'zent-share', 'runtime.json'), { force: true });
    const port = await freePort();
    const args = ['--no-tray', '--port=' + port];
    if (opts.shareDir) {
        args.push('--share', opts.shareDir);
    }
    if (opts.pin) {
        args.push('--pin=' + opts.pin);
    }
    const env = Object.assign({}, process.env, {
        APPDATA: appData,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_DATA_HOME: path.join(home, '.local', 'share'),
        // No name responder on the network: the page shows no local name
        // unless a test hands it one.
        DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=' + path.join(home, 'no-bus')
    });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;

    const child = spawn(binary, args, { env: env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', function (chunk) {
        output += chunk;
    });
    child.stderr.on('data', function (chunk) {
        output += chunk;
    });
    let exited = null;
    child.on('exit', function (code, signal) {
        exited = signal || String(code);
    });
    child.on('error', function (err) {
        exited = err.message;
    });

    // The server falls back to other ports when the chosen one is taken; the runtime
    // record names the port it bound, and holds the owner token that share() sends.
    const runtimeFile = path.join(appData, 'zent-share', 'runtime.json');
    const deadline = Date.now() + 20000;
    let base = null;
    while (Date.now() < deadline) {
        if (exited !== null) {
            throw new Error(`server exited (${exited}) before serving: ${output}`);
        }
        let candidate = null;
        try {
            candidate = JSON.parse(fs.readFileSync(runtimeFile, 'utf8')).port || null;
        } catch (err) {
            // Not written yet.
        }
        if (candidate === null) {
            await sleep(100);
            continue;
        }
        try {
            const response = await fetch(`http://127.0.0.1:${candidate}/api/status`);
            if (response.ok) {
                await response.json();
                base = `http://127.0.0.1:${candidate}`;
                break;
            }
        } catch (err) {
            // Not listening yet.
        }
        await sleep(100);
    }
    if (!base) {
        child.kill('SIGKILL');
        fs.rmSync(scratch, { recursive: true, force: true });
        throw new Error(`server did not answer /api/status within 20 s: ${output}`);
    }

    const pin = opts.pin || '';
    const server = {
        url: base,
        pin: pin,
        child: child,
        scratch: scratch,
        // A request from the test itself: loopback, no Origin header, the PIN in X-PIN.
        api: async function (apiPath, init) {
            const request = Object.assign({}, init || {});
            request.headers = Object.assign({}, request.headers || {});
            if (pin) {
                request.headers['X-PIN'] = pin;
            }
            return fetch(base + apiPath, request);
        },
        // The owner token from the instance's runtime record, which sharing
        // requires, as the hand-off of a second process sends it.
        ownerHeaders: function () {
            const record = JSON.parse(fs.readFileSync(runtimeFile, 'utf8'));
            return { 'Content-Type': 'application/json', 'X-Owner-Token': record.token };
        },
        share: async function (target) {
            const response = await this.api('/api/share', {
                method: 'POST',
                headers: this.ownerHeaders(),
                body: JSON.stringify({ path: target })
            });
            if (!response.ok) {
                throw new Error(`sharing ${target}: ${response.status} ${await response.text()}`);
            }
            return response.json();
        },
        unshare: async function (target) {
            return this.api('/api/unshare', {
                method: 'POST',
                headers: this.ownerHeaders(),
                body: JSON.stringify({ path: target })
            });
        },
        shares: async function () {
            const response = await this.api('/api/shares');
            return (await response.json()) || [];
        },
        // Ends the server at once, as a power cut would; its folders stay
        // for the next startServer({ scratch }).
        kill: async function () {
            if (exited === null) {
                const done = new Promise(function (resolve) {
                    child.once('exit', resolve);
                });
                child.kill('SIGKILL');
                await done;
            }
            running.delete(server);
        },
        stop: async function () {
            if (exited === null) {
                const done = new Promise(function (resolve) {
                    child.once('exit', resolve);
                });
                child.kill('SIGTERM');
                const timer = setTimeout(function () {
                    child.kill('SIGKILL');
                }, 3000);
                await done;
                clearTimeout(timer);
            }
            running.delete(server);
            fs.rmSync(scratch, { recursive: true, force: true });
        }
    };
    running.add(server);
    return server;
}

async function launchBrowser() {
    return chromium.launch({
        executablePath: chromiumPath,
        headless: true,
        args: chromiumArgs
    });
}

// A fresh context (its own storage) and page. The page must ask no host but the server:
// a request to any other fails at once and is kept in page.foreignRequests.
async function openPage(browser, server, options) {
    const opts = options || {};
    const context = await browser.newContext({
        viewport: opts.viewport || { width: 1280, height: 860 },
        deviceScaleFactor: opts.deviceScaleFactor || 1,
        hasTouch: Boolean(opts.hasTouch),
        isMobile: Boolean(opts.isMobile),
        colorScheme: opts.colorScheme || 'dark',
        acceptDownloads: true
    });
    const foreignRequests = [];
    const serverHost = new URL(server.url).host;
    await context.route(function (url) {
        return /^https?:$/.test(url.protocol) && url.host !== serverHost;
    }, function (route) {
        foreignRequests.push(route.request().url());
        return route.abort();
    });
    if (opts.initScript) {
        await context.addInitScript(opts.initScript);
    }
    const page = await context.newPage();
    page.foreignRequests = foreignRequests;
    page.dialogs = [];
    page.errors = [];
    page.on('dialog', function (dialog) {
        page.dialogs.push(dialog.message());
        dialog.dismiss().catch(function () {});
    });
    page.on('pageerror', function (err) {
        page.errors.push(err.message);
    });
    if (opts.storage) {
        // Storage belongs to the origin: visit once, store, then load the page for real.
        await page.goto(server.url + '/');
        await page.evaluate(function (items) {
            window.localStorage.clear();
            Object.keys(items).forEach(function (key) {
                window.localStorage.setItem(key, items[key]);
            });
        }, opts.storage);
    }
    if (opts.goto !== false) {
        await page.goto(server.url + '/');
        await waitForStatus(page);
    }
    return page;
}

async function waitForStatus(page) {
    await page.waitForFunction(function () {
        return document.getElementById('networkIpText').textContent !== 'Loading...';
    });
}

// The two screens every flow is tried on: a phone held upright, and a desktop.
const DEVICES = [
    { name: 'phone', viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
    { name: 'desktop', viewport: { width: 1280, height: 800 } }
];

// The entry names of a ZIP archive, read from its central directory.
function zipEntryNames(buffer) {
    let end = buffer.length - 22;
    while (end >= 0 && buffer.readUInt32LE(end) !== 0x06054b50) {
        end -= 1;
    }
    if (end < 0) {
        throw new Error('no end of central directory');
    }
    const count = buffer.readUInt16LE(end + 10);
    let at = buffer.readUInt32LE(end + 16);
    const names = [];
    for (let i = 0; i < count; i++) {
        const nameLength = buffer.readUInt16LE(at + 28);
        const extra = buffer.readUInt16LE(at + 30);
        const comment = buffer.readUInt16LE(at + 32);
        names.push(buffer.toString('utf8', at + 46, at + 46 + nameLength));
        at += 46 + nameLength + extra + comment;
    }
    return names;
}

// The card whose title is exactly name.
function card(page, name) {
    return page.locator('#itemContainer > .item-card').filter({
        has: page.locator('.item-title').getByText(name, { exact: true })
    });
}

async function cardTitles(page) {
    return page.locator('#itemContainer .item-title').allTextContents();
}

async function trailTexts(page) {
    return page.locator('#breadcrumbs > *').allTextContents();
}

async function waitForTitles(page, expected) {
    await page.waitForFunction(function (names) {
        const shown = Array.from(document.querySelectorAll('#itemContainer .item-title'))
            .map(function (el) {
                return el.textContent;
            });
        return JSON.stringify(shown) === JSON.stringify(names);
    }, expected);
}

async function toastTexts(page) {
    return page.locator('#toastContainer .toast').allTextContents();
}

async function waitForToast(page, text) {
    await page.locator('#toastContainer .toast').getByText(text, { exact: true }).first()
        .waitFor();
}

// The Upload-Metadata of a resumable upload's creation request, decoded.
function uploadMetadata(request) {
    const out = {};
    (request.headers()['upload-metadata'] || '').split(',').forEach(function (pair) {
        const [key, value] = pair.trim().split(' ');
        out[key] = Buffer.from(value || '', 'base64').toString('utf8');
    });
    return out;
}

async function isHidden(page, selector) {
    return page.locator(selector).evaluate(function (el) {
        return el.classList.contains('hidden') && getComputedStyle(el).display === 'none';
    });
}

async function screenshot(page, name) {
    fs.mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, name) });
}

// A true-colour PNG, written with zlib so that the fixture needs no tool; colour is an
// [r, g, b] triple or a function of (x, y) that returns one.
function makePng(width, height, colour) {
    const crcTable = [];
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) {
            c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        }
        crcTable.push(c >>> 0);
    }
    function crc32(buffer) {
        let c = 0xffffffff;
        for (const byte of buffer) {
            c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
        }
        return (c ^ 0xffffffff) >>> 0;
    }
    function chunk(type, data) {
        const length = Buffer.alloc(4);
        length.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
        const crc = Buffer.alloc(4);
        crc.writeUInt32BE(crc32(body));
        return Buffer.concat([length, body, crc]);
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 8;
    header[9] = 2;
    const rows = [];
    for (let y = 0; y < height; y++) {
        const row = Buffer.alloc(1 + width * 3);
        for (let x = 0; x < width; x++) {
            const rgb = typeof colour === 'function' ? colour(x, y) : colour;
            row[1 + x * 3] = rgb[0];
            row[2 + x * 3] = rgb[1];
            row[3 + x * 3] = rgb[2];
        }
        rows.push(row);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
        chunk('IEND', Buffer.alloc(0))
    ]);
}

// A mono 16-bit PCM WAV file with a quiet tone.
function makeWav(seconds) {
    const rate = 8000;
    const samples = rate * seconds;
    const data = Buffer.alloc(samples * 2);
    for (let i = 0; i < samples; i++) {
        data.writeInt16LE(Math.round(3000 * Math.sin(2 * Math.PI * 440 * i / rate)), i * 2);
    }
    const header = Buffer.alloc(44);
    header.write('RIFF', 0, 'ascii');
    header.writeUInt32LE(36 + data.length, 4);
    header.write('WAVEfmt ', 8, 'ascii');
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(1, 22);
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(rate * 2, 28);
    header.writeUInt16LE(2, 32);
    header.writeUInt16LE(16, 34);
    header.write('data', 36, 'ascii');
    header.writeUInt32LE(data.length, 40);
    return Buffer.concat([header, data]);
}

// A short WebM video, recorded from a canvas by the browser itself.
async function makeWebm(browser, seconds) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.setContent('<canvas id="c" width="160" height="120"></canvas>');
    const base64 = await page.evaluate(async function (duration) {
        const canvas = document.getElementById('c');
        const g = canvas.getContext('2d');
        const stream = canvas.captureStream(15);
        const recorder = new MediaRecorder(stream, { mimeType: 'video/webm' });
        const parts = [];
        recorder.ondataavailable = function (event) {
            parts.push(event.data);
        };
        const stopped = new Promise(function (resolve) {
            recorder.onstop = resolve;
        });
        let frame = 0;
        const timer = setInterval(function () {
            frame += 1;
            g.fillStyle = frame % 2 ? '#6366f1' : '#10b981';
            g.fillRect(0, 0, 160, 120);
        }, 60);
        recorder.start();
        await new Promise(function (resolve) {
            setTimeout(resolve, duration * 1000);
        });
        recorder.stop();
        await stopped;
        clearInterval(timer);
        const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i++) {
            text += String.fromCharCode(bytes[i]);
        }
        return btoa(text);
    }, seconds);
    await context.close();
    return Buffer.from(base64, 'base64');
}

const MINIMAL_PDF = [
    '%PDF-1.4',
    '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj',
    '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj',
    '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj',
    'trailer << /Root 1 0 R >>',
    '%%EOF',
    ''
].join('\n');

// Closes what a test file opened, whichever of them exist: the browser, the
// server, and a fixture (or a temporary folder given as `dir`).
async function cleanUp(opened) {
    if (opened.browser) {
        await opened.browser.close();
    }
    if (opened.server) {
        await opened.server.stop();
    }
    if (opened.fixture) {
        opened.fixture.remove();
    }
    if (opened.dir) {
        fs.rmSync(opened.dir, { recursive: true, force: true });
    }
}

// The share record named `name` in a share list.
function shareNamed(shares, name) {
    return shares.find(function (share) {
        return share.name === name;
    });
}

module.exports = {
    DEVICES,
    zipEntryNames,
    cleanUp,
    shareNamed,
    XSS_NAME,
    binary,
    card,
    cardTitles,
    isHidden,
    launchBrowser,
    makePng,
    makeTempDir,
    makeWav,
    makeWebm,
    MINIMAL_PDF,
    openPage,
    screenshot,
    sleep,
    startServer,
    toastTexts,
    trailTexts,
    uploadMetadata,
    waitForStatus,
    waitForTitles,
    waitForToast
};

// The folder that the server shares in most tests, with one file of each kind. The
// video needs a browser to be made, so it is written only when given.
function makeFixture(options) {
    const opts = options || {};
    const root = makeTempDir('zent-browser-fixture-');
    const files = path.join(root, 'files');
    const write = function (relative, content) {
        const target = path.join(files, relative);
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.writeFileSync(target, content);
    };
    write('docs/notes.txt', 'Meeting notes\n');
    write('docs/deep/inner.md', '# Inner\n');
    fs.mkdirSync(path.join(files, 'empty'));
    write(path.join(XSS_NAME, XSS_NAME), '<b>bold</b> & "quoted" <script>alert(2)</script>\n');
    write('README', 'Read me first.\n');
    write('.profile', 'export A=1\n');
    write('UPPER.PNG', makePng(8, 8, [16, 185, 129]));
    write('photo.png', makePng(480, 320, function (x, y) {
        return [99 + Math.round(x / 4), 102 + Math.round(y / 3), 241 - Math.round(x / 4)];
    }));
    write('vector.svg', '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">' +
        '<circle cx="20" cy="20" r="18" fill="#f59e0b"/></svg>\n');
    write('movie.mp4', Buffer.alloc(64));
    write('song.wav', makeWav(3));
    write('report.PDF', MINIMAL_PDF);
    write('zero.txt', '');
    const line = 'The quick brown fox jumps over the lazy dog 0123456789.\n';
    write('big.log', line.repeat(Math.ceil(1.5 * 1024 * 1024 / line.length)));
    if (opts.webm) {
        write('clip.webm', opts.webm);
    }
    fs.writeFileSync(path.join(root, 'single.txt'), 'hello world\n');
    fs.mkdirSync(path.join(root, 'another'));
    return {
        root: root,
        files: files,
        single: path.join(root, 'single.txt'),
        another: path.join(root, 'another'),
        remove: function () {
            fs.rmSync(root, { recursive: true, force: true });
        }
    };
}

module.exports.makeFixture = makeFixture;
