// Reads a folder's listing off the page's thread: the reply of /api/browse is parsed here
// and handed back as columns (names and times joined into one text each, sizes and kinds
// as typed arrays), which cost the page little to take in however many entries there are.
// The orders of the entries for each sort choice are made here too, on request.

'use strict';

// The last folder read, which the sort requests refer to.
let folder = null;

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function read(buffer) {
    const data = JSON.parse(new TextDecoder().decode(buffer));
    const items = Array.isArray(data.items) ? data.items : [];
    const count = items.length;
    const names = new Array(count);
    const times = new Array(count);
    const isDir = new Uint8Array(count);
    const sizes = new Float64Array(count);
    const stamps = new Float64Array(count);
    const first = items[0];
    const prefix = first ? String(first.path || '').slice(0,
        Math.max(0, String(first.path || '').length - String(first.name || '').length)) : '';
    let uniform = true;
    for (let i = 0; i < count; i++) {
        const item = items[i];
        names[i] = String(item.name || '');
        times[i] = String(item.mod_time || '');
        isDir[i] = item.is_dir ? 1 : 0;
        sizes[i] = Number(item.size) || 0;
        stamps[i] = Date.parse(item.mod_time) || 0;
        uniform = uniform && item.path === prefix + names[i];
    }
    // Each entry's place in the natural order of names, which every order breaks ties by.
    const byName = Array.from(names.keys()).sort(function (a, b) {
        return collator.compare(names[a], names[b]);
    });
    const rank = new Uint32Array(count);
    byName.forEach(function (id, at) {
        rank[id] = at;
    });
    folder = { count: count, isDir: isDir, sizes: sizes, stamps: stamps, rank: rank };
    return {
        share: data.share || null,
        subpath: data.subpath,
        count: count,
        names: names.join('\u0000'),
        times: times.join('\u0000'),
        // A listing of one file names it by an empty path.
        paths: uniform ? null : items.map(function (item) {
            return String(item.path || '');
        }).join('\u0000'),
        prefix: prefix,
        // Copies: the originals stay here for the orders asked for later.
        isDir: isDir.slice(),
        sizes: sizes.slice()
    };
}

// Folders first; then by the chosen key in the chosen direction, ties (and folders, which
// have no size) by name in natural order.
function order(choice) {
    const parts = choice.split(':');
    const key = parts[0];
    const direction = parts[1] === 'desc' ? -1 : 1;
    const f = folder;
    const values = key === 'size' ? f.sizes : (key === 'date' ? f.stamps : null);
    const ids = new Uint32Array(f.count);
    for (let i = 0; i < f.count; i++) {
        ids[i] = i;
    }
    return ids.sort(function (a, b) {
        if (f.isDir[a] !== f.isDir[b]) {
            return f.isDir[b] - f.isDir[a];
        }
        if (values && values[a] !== values[b]) {
            return (values[a] - values[b]) * direction;
        }
        return values ? f.rank[a] - f.rank[b] : (f.rank[a] - f.rank[b]) * direction;
    });
}

self.onmessage = function (event) {
    const message = event.data;
    try {
        if (message.buffer) {
            const columns = read(message.buffer);
            columns.order = order(message.choice);
            self.postMessage({ serial: message.serial, columns: columns },
                [columns.isDir.buffer, columns.sizes.buffer, columns.order.buffer]);
        } else {
            const ids = order(message.choice);
            self.postMessage({ serial: message.serial, order: ids }, [ids.buffer]);
        }
    } catch (err) {
        self.postMessage({ serial: message.serial, error: String(err && err.message || err) });
    }
};
