'use strict';

// Resumable uploads by an independent client of the protocol (tus-js-client for Node)
// against the real server, through a proxy that cuts the connection, and across a
// restart of the server.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const tus = require('tus-js-client');
const h = require('./harness');

const SIZE = 200 * 1024 * 1024;

let dir;
let source;
let sourceDigest;

before(function () {
    dir = h.makeTempDir('zent-tus-');
    source = path.join(dir, 'source.bin');
    const fd = fs.openSync(source, 'w');
    const hash = crypto.createHash('sha256');
    for (let written = 0; written < SIZE; written += 1 << 20) {
        const block = crypto.randomBytes(1 << 20);
        hash.update(block);
        fs.writeSync(fd, block);
    }
    fs.closeSync(fd);
    sourceDigest = hash.digest('hex');
});

after(function () {
    fs.rmSync(dir, { recursive: true, force: true });
});

function digestOf(file) {
    return new Promise(function (resolve, reject) {
        const hash = crypto.createHash('sha256');
        fs.createReadStream(file)
            .on('data', function (chunk) {
                hash.update(chunk);
            })
            .on('end', function () {
                resolve(hash.digest('hex'));
            })
            .on('error', reject);
    });
}

// A loopback proxy to `proxy.port` (changed when the server moves) that counts the bytes
// clients send through it and, each time the count passes the next of `cuts`, cuts every
// connection; `onCut` runs then, given the cut's number.
async function startProxy(port, cuts, onCut) {
    const proxy = { port: port, sent: 0, cuts: cuts.slice().sort((a, b) => a - b), made: 0 };
    const pairs = new Set();
    const server = net.createServer(function (client) {
        const upstream = net.connect(proxy.port, '127.0.0.1');
        const pair = [client, upstream];
        pairs.add(pair);
        const close = function () {
            client.destroy();
            upstream.destroy();
            pairs.delete(pair);
        };
        client.on('error', close).on('close', close);
        upstream.on('error', close).on('close', close);
        upstream.on('data', function (chunk) {
            if (!client.write(chunk)) {
                upstream.pause();
            }
        });
        client.on('drain', function () {
            upstream.resume();
        });
        upstream.on('drain', function () {
            client.resume();
        });
        client.on('data', function (chunk) {
            proxy.sent += chunk.length;
            if (proxy.cuts.length > 0 && proxy.sent >= proxy.cuts[0]) {
                proxy.cuts.shift();
                proxy.made += 1;
                for (const p of Array.from(pairs)) {
                    p[0].destroy();
                    p[1].destroy();
                    pairs.delete(p);
                }
                if (onCut) {
                    onCut(proxy.made);
                }
                return;
            }
            if (!upstream.write(chunk)) {
                client.pause();
            }
        });
    });
    await new Promise(function (resolve) {
        server.listen(0, '127.0.0.1', resolve);
    });
    proxy.url = `http://127.0.0.1:${server.address().port}`;
    proxy.close = function () {
        for (const p of pairs) {
            p[0].destroy();
            p[1].destroy();
        }
        return new Promise(function (resolve) {
            server.close(resolve);
        });
    };
    return proxy;
}

// Uploads the source through `url` into the share `shareId`; resolves with the number of
// times the client went on after a failure (each resumption).
function upload(url, shareId, name) {
    return new Promise(function (resolve, reject) {
        let resumed = 0;
        const u = new tus.Upload(fs.createReadStream(source), {
            endpoint: url + '/api/uploads',
            metadata: { share_id: shareId, filename: name },
            uploadSize: SIZE,
            retryDelays: [0, 200, 500, 1000, 1000, 2000, 2000, 3000, 3000, 5000],
            onShouldRetry: function () {
                resumed += 1;
                return true;
            },
            onError: reject,
            onSuccess: function () {
                resolve(resumed);
            }
        });
        u.start();
    });
}

function uniformCuts(count) {
    const cuts = [];
    for (let i = 0; i < count; i++) {
        cuts.push(Math.floor(SIZE * (0.1 + 0.8 * Math.random())));
    }
    return cuts;
}

test('a large upload survives three cut connections and arrives byte for byte', async function () {
    const files = h.makeTempDir('zent-tus-share-');
    const server = await h.startServer({ shareDir: files });
    const shareId = (await server.shares())[0].id;
    const proxy = await startProxy(new URL(server.url).port, uniformCuts(3));
    try {
        const resumed = await upload(proxy.url, shareId, 'cut.bin');
        assert.equal(proxy.made, 3);
        assert.ok(resumed >= 3, `resumed ${resumed} times`);
        // Resuming sent each byte about once: never the whole file again.
        assert.ok(proxy.sent < SIZE * 1.5, `sent ${proxy.sent} bytes`);
        assert.equal(await digestOf(path.join(files, 'cut.bin')), sourceDigest);
        assert.deepEqual(fs.readdirSync(files), ['cut.bin']);
    } finally {
        await proxy.close();
        await server.stop();
        fs.rmSync(files, { recursive: true, force: true });
    }
});

test('a large upload survives a restart of the server in its middle', async function () {
    const files = h.makeTempDir('zent-tus-share-');
    let server = await h.startServer({ shareDir: files });
    const shareId = (await server.shares())[0].id;
    let restarted = null;
    const proxy = await startProxy(new URL(server.url).port, [Math.floor(SIZE * 0.6)], function () {
        restarted = (async function () {
            await server.kill();
            server = await h.startServer({ shareDir: files, scratch: server.scratch });
            proxy.port = new URL(server.url).port;
        })();
    });
    try {
        await upload(proxy.url, shareId, 'restart.bin');
        await restarted;
        assert.equal(proxy.made, 1);
        assert.ok(proxy.sent < SIZE * 1.5, `sent ${proxy.sent} bytes`);
        assert.equal(await digestOf(path.join(files, 'restart.bin')), sourceDigest);
        assert.deepEqual(fs.readdirSync(files), ['restart.bin']);
    } finally {
        await proxy.close();
        await server.stop();
        fs.rmSync(files, { recursive: true, force: true });
    }
});
