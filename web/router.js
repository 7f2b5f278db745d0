// Places as URLs: each folder and each open preview has an address in the hash
// ("#share=ID&path=a/b&file=a/b/c.jpg"), and so has a search of a folder's subfolders
// ("#share=ID&path=a&search=beach"), so that Back and Forward move through them and a
// reload or a shared link lands in the same place.

import { decodeValue, encodeValue } from './api.js';

// place: { shareId (null for the list of shares), subpath, file (sub-path or null), search
// (the text searched for in the folder and its subfolders, or null) }
export function placeFromURL() {
    const params = new Map();
    window.location.hash.replace(/^#/, '').split('&').forEach(function (pair) {
        const at = pair.indexOf('=');
        const key = decodeValue(at < 0 ? pair : pair.slice(0, at));
        if (key && !params.has(key)) {
            params.set(key, at < 0 ? '' : decodeValue(pair.slice(at + 1)));
        }
    });
    const shareId = params.get('share');
    if (!shareId) {
        return { shareId: null, subpath: '', file: null, search: null };
    }
    return { shareId: shareId, subpath: params.get('path') || '', file: params.has('file') ?
        params.get('file') : null, search: params.get('search') || null };
}

export function placeURL(place) {
    if (place.shareId === null || place.shareId === undefined) {
        return window.location.pathname + window.location.search;
    }
    const parts = [['share', place.shareId]];
    if (place.subpath) {
        parts.push(['path', place.subpath]);
    }
    if (place.search) {
        parts.push(['search', place.search]);
    }
    if (place.file !== null && place.file !== undefined) {
        parts.push(['file', place.file]);
    }
    return '#' + parts.map(function (pair) {
        return pair[0] + '=' + encodeValue(pair[1]).replace(/%2F/g, '/');
    }).join('&');
}

function samePlace(a, b) {
    return a.shareId === b.shareId && (a.subpath || '') === (b.subpath || '') &&
        (a.search || null) === (b.search || null) &&
        (a.file === undefined ? null : a.file) === (b.file === undefined ? null : b.file);
}

// Records a place the page now shows: a new history entry, or (replace) the current one.
export function recordPlace(place, replace) {
    if (samePlace(place, placeFromURL())) {
        return;
    }
    if (replace) {
        window.history.replaceState(null, '', placeURL(place));
    } else {
        window.history.pushState(null, '', placeURL(place));
    }
}

// handler(place) runs when Back or Forward (or an edited address) names another place;
// popstate comes for both.
export function startRouter(handler) {
    window.addEventListener('popstate', function () {
        handler(placeFromURL());
    });
}
