// SHA-1 of bytes, for the checksum each upload piece carries. The browser's own digests
// (crypto.subtle) exist on secure origins only, and this page is served over plain HTTP.

const words = new Int32Array(80);
// Whether this machine stores words with their high byte first, as SHA-1 reads them.
const bigEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 0;

// Runs the compression function over the 16-word blocks of `m` (words in the machine's
// order, read as big-endian) from word `start` to word `end`. The four kinds of round are
// four loops, so that no round asks which kind it is.
function compress(state, m, start, end) {
    let h0 = state[0];
    let h1 = state[1];
    let h2 = state[2];
    let h3 = state[3];
    let h4 = state[4];
    const w = words;
    for (let at = start; at < end; at += 16) {
        for (let i = 0; i < 16; i++) {
            const x = m[at + i];
            w[i] = bigEndian ? x :
                (x << 24) | ((x & 0xff00) << 8) | ((x >>> 8) & 0xff00) | (x >>> 24);
        }
        for (let i = 16; i < 80; i++) {
            const x = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
            w[i] = (x << 1) | (x >>> 31);
        }
        let a = h0;
        let b = h1;
        let c = h2;
        let d = h3;
        let e = h4;
        let t = 0;
        for (let i = 0; i < 20; i++) {
            t = (((a << 5) | (a >>> 27)) + ((b & c) | (~b & d)) + e + 0x5A827999 + w[i]) | 0;
            e = d;
            d = c;
            c = (b << 30) | (b >>> 2);
            b = a;
            a = t;
        }
        for (let i = 20; i < 40; i++) {
            t = (((a << 5) | (a >>> 27)) + (b ^ c ^ d) + e + 0x6ED9EBA1 + w[i]) | 0;
            e = d;
            d = c;
            c = (b << 30) | (b >>> 2);
            b = a;
            a = t;
        }
        for (let i = 40; i < 60; i++) {
            t = (((a << 5) | (a >>> 27)) + ((b & c) | (b & d) | (c & d)) + e - 0x70E44324 +
                w[i]) | 0;
            e = d;
            d = c;
            c = (b << 30) | (b >>> 2);
            b = a;
            a = t;
        }
        for (let i = 60; i < 80; i++) {
            t = (((a << 5) | (a >>> 27)) + (b ^ c ^ d) + e - 0x359D3E2A + w[i]) | 0;
            e = d;
            d = c;
            c = (b << 30) | (b >>> 2);
            b = a;
            a = t;
        }
        h0 = (h0 + a) | 0;
        h1 = (h1 + b) | 0;
        h2 = (h2 + c) | 0;
        h3 = (h3 + d) | 0;
        h4 = (h4 + e) | 0;
    }
    state[0] = h0;
    state[1] = h1;
    state[2] = h2;
    state[3] = h3;
    state[4] = h4;
}

// The 20-byte digest of `data` (an ArrayBuffer or a typed array).
export function sha1(data) {
    const bytes = ArrayBuffer.isView(data) ?
        new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
    const state = new Int32Array([0x67452301, 0xEFCDAB89 | 0, 0x98BADCFE | 0, 0x10325476,
        0xC3D2E1F0 | 0]);
    const whole = bytes.length - bytes.length % 64;
    // Whole words are read at once, from a copy when the bytes do not start on a word.
    const aligned = bytes.byteOffset % 4 === 0 ? bytes : bytes.slice(0, whole);
    compress(state, new Int32Array(aligned.buffer, aligned.byteOffset, whole / 4), 0, whole / 4);
    // The rest, a 1 bit, zeros and the length in bits fill one or two last blocks.
    const rest = bytes.length - whole;
    const tail = new Uint8Array(rest < 56 ? 64 : 128);
    tail.set(bytes.subarray(whole));
    tail[rest] = 0x80;
    const tailView = new DataView(tail.buffer);
    tailView.setUint32(tail.length - 8, Math.floor(bytes.length / 0x20000000));
    tailView.setUint32(tail.length - 4, (bytes.length * 8) >>> 0);
    compress(state, new Int32Array(tail.buffer), 0, tail.length / 4);
    const digest = new Uint8Array(20);
    const out = new DataView(digest.buffer);
    for (let i = 0; i < 5; i++) {
        out.setInt32(i * 4, state[i]);
    }
    return digest;
}

// `bytes` in base64.
export function base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
}
