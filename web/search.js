// Searching the open folder and its subfolders on the server (/api/search): the matches
// arrive a line at a time and are shown as they come.

import { placeParams, request } from './api.js';

// The search on screen: its text, the matches so far, whether the reply is complete and
// what cut it short ("count" or "time"), or what went wrong.
const search = {
    active: false, query: '', results: [], done: true, cut: '', failure: '', serial: 0,
    controller: null
};

export function searchShowing() {
    return search.active;
}

export function searchState() {
    return search;
}

export function stopSearch() {
    search.active = false;
    search.serial += 1;
    if (search.controller) {
        search.controller.abort();
        search.controller = null;
    }
}

// Searches the folder subpath of the share for query; progress() runs after each piece of
// the reply, and once more at its end.
export async function runSearch(shareId, subpath, query, progress) {
    stopSearch();
    const serial = search.serial;
    Object.assign(search, {
        active: true, query: query, results: [], done: false, cut: '', failure: '',
        controller: new AbortController()
    });
    const current = function () {
        return serial === search.serial;
    };
    try {
        const response = await request('/api/search',
            placeParams(shareId, subpath).concat([['q', query]]),
            { signal: search.controller.signal });
        if (!current()) {
            return;
        }
        if (response.refused || !response.ok) {
            search.failure = response.refused ? 'refused' : (await response.text()).trim();
        } else {
            await readLines(response, current);
        }
    } catch (err) {
        if (!current()) {
            return;
        }
        search.failure = 'The search could not be completed';
    }
    search.done = true;
    search.controller = null;
    progress();

    async function readLines(response, stillCurrent) {
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let rest = '';
        for (;;) {
            const piece = await reader.read();
            if (!stillCurrent()) {
                return;
            }
            rest += decoder.decode(piece.value || new Uint8Array(0), { stream: !piece.done });
            const lines = rest.split('\n');
            rest = lines.pop();
            lines.forEach(function (line) {
                if (!line) {
                    return;
                }
                const found = JSON.parse(line);
                if (found.done) {
                    search.cut = found.cut || '';
                } else {
                    search.results.push(found);
                }
            });
            if (piece.done) {
                return;
            }
            progress();
        }
    }
}
