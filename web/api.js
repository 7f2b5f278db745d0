// Every request to the server goes through here: one function builds API URLs, one
// carries the PIN, and one decides what a refusal (401) or a lockout (429) means.

import { readStored } from './ui.js';

export const PIN_KEY = 'zent_pin';

let pin = readStored(PIN_KEY);
let refusalHandler = function () {};

export function currentPIN() {
    return pin;
}

export function setPIN(value) {
    pin = value;
}

// Called with { status, triesLeft, retryAfter } on every 401 and 429.
export function onRefusal(handler) {
    refusalHandler = handler;
}

// fetch sends a header value as Latin-1 bytes (and refuses other characters) while the
// server reads the PIN as UTF-8: a PIN beyond printable ASCII travels in the URL alone.
function pinFitsHeader() {
    return /^[\x20-\x7e]*$/.test(pin);
}

export function getHeaders(extra) {
    const headers = Object.assign({}, extra || {});
    if (pin && pinFitsHeader()) {
        headers['X-PIN'] = pin;
    }
    return headers;
}

// A name that is not UTF-8 comes from the server with each such byte as one of the lone
// surrogates U+DC80 to U+DCFF; in a URL each goes back as that byte, so the file is
// reachable. Everything else is URI-component encoded.
export function encodeValue(text) {
    return String(text).split(/([\uDC80-\uDCFF])/u).map(function (part, index) {
        return index % 2 ? '%' + (part.charCodeAt(0) - 0xDC00).toString(16).toUpperCase() :
            encodeURIComponent(part);
    }).join('');
}

const strictUTF8 = new TextDecoder('utf-8', { fatal: true });

// The reverse of encodeValue ("+" reads as a space, as in a form).
export function decodeValue(text) {
    const bytes = new TextEncoder().encode(text.replace(/\+/g, ' '));
    const raw = [];
    for (let i = 0; i < bytes.length; i++) {
        const hex = bytes[i] === 0x25 ? String.fromCharCode(bytes[i + 1], bytes[i + 2]) : '';
        if (/^[0-9a-fA-F]{2}$/.test(hex)) {
            raw.push(parseInt(hex, 16));
            i += 2;
        } else {
            raw.push(bytes[i]);
        }
    }
    let out = '';
    for (let i = 0; i < raw.length;) {
        const lead = raw[i];
        const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        let decoded = null;
        try {
            decoded = strictUTF8.decode(new Uint8Array(raw.slice(i, i + length)));
        } catch (error) {
            decoded = null;
        }
        if (decoded === null) {
            out += String.fromCharCode(0xDC00 + lead);
            i += 1;
        } else {
            out += decoded;
            i += length;
        }
    }
    return out;
}

// The URL of an API path with its query keys in the order given (a key whose value is
// undefined is left out; values encoded by encodeValue) and then the PIN. URLs the
// browser loads on its own (links, element sources) and uploads carry the PIN always
// (pinInURL true); the others only where a header cannot carry it.
export function apiURL(path, params, pinInURL) {
    const parts = [];
    (params || []).forEach(function (pair) {
        if (pair[1] !== undefined && pair[1] !== null) {
            parts.push(pair[0] + '=' + encodeValue(pair[1]));
        }
    });
    if (pin && (pinInURL || !pinFitsHeader())) {
        parts.push('pin=' + encodeURIComponent(pin));
    }
    return parts.length ? path + '?' + parts.join('&') : path;
}

// The query keys that name a place inside a share; a share's own card names none.
export function placeParams(shareId, subpath) {
    return [['share_id', shareId], ['subpath', subpath]];
}

function headerNumber(value) {
    const number = parseInt(value || '', 10);
    return isNaN(number) ? null : number;
}

// Tells the page about a refusal; returns true when the reply was one. `reply` is a
// fetch Response or anything with status and getResponseHeader.
export function handleRefusal(reply) {
    if (reply.status !== 401 && reply.status !== 429) {
        return false;
    }
    const header = function (name) {
        return reply.headers ? reply.headers.get(name) : reply.getResponseHeader(name);
    };
    refusalHandler({
        status: reply.status,
        triesLeft: headerNumber(header('X-PIN-Tries-Left')),
        retryAfter: headerNumber(header('Retry-After'))
    });
    return true;
}

// A request that the script sends itself. Refusals are handled here; the caller gets the
// reply and stops when `refused` is set on it.
export async function request(path, params, init, options) {
    const opts = options || {};
    const settings = Object.assign({}, init || {});
    settings.headers = getHeaders(settings.headers);
    const response = await fetch(apiURL(path, params, opts.pinInURL), settings);
    response.refused = handleRefusal(response);
    return response;
}
