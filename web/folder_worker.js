// Reads a folder's listing off the page's thread: /api/browse is asked and its reply parsed
// here, and handed to the page as columns (the names joined into one text with where each
// begins; kinds, sizes and times as typed arrays), which cost the page little to take
// in however many entries there are. The entries in the order of each sort choice, and
// those whose names hold a search text, are found here too, on request.

'use strict';

// The last folder read, which the requests for orders refer to.
let folder = null;

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// One text of all values, each followed by a NUL (which no name holds), and where each
// begins (one more at the end).
function joined(values) {
    const starts = new Uint32Array(values.length + 1);
    let at = 0;
    values.forEach(function (value, i) {
        starts[i] = at;
        at += value.length + 1;
    });
    starts[values.length] = at;
    return { text: values.join('\u0000') + '\u0000', starts: starts };
}

function read(data) {
    const items = Array.isArray(data.items) ? data.items : [];
    const count = items.length;
    const names = new Array(count);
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
    folder = {
        count: count, isDir: isDir, sizes: sizes, stamps: stamps, rank: rank,
        lower: names.map(function (name) {
            return name.toLowerCase();
        }),
        orders: {}
    };
    return {
        share: data.share || null,
        subpath: data.subpath,
        count: count,
        names: joined(names),
        // A listing of one file names it by an empty path.
        paths: uniform ? null : joined(items.map(function (item) {
            return String(item.path || '');
        })),
        prefix: prefix,
        // Copies: the originals stay here for the orders asked for later.
        isDir: isDir.slice(),
        sizes: sizes.slice(),
        stamps: stamps.slice()
    };
}

// Folders first; then by the chosen key in the chosen direction, ties (and folders, which
// have no size) by name in natural order.
function order(choice) {
    if (folder.orders[choice]) {
        return folder.orders[choice];
    }
    const parts = choice.split(':');
    const key = parts[0];
    const direction = parts[1] === 'desc' ? -1 : 1;
    const f = folder;
    const values = key === 'size' ? f.sizes : (key === 'date' ? f.stamps : null);
    const ids = new Uint32Array(f.count);
    for (let i = 0; i < f.count; i++) {
        ids[i] = i;
    }
    f.orders[choice] = ids.sort(function (a, b) {
        if (f.isDir[a] !== f.isDir[b]) {
            return f.isDir[b] - f.isDir[a];
        }
        if (values && values[a] !== values[b]) {
            return (values[a] - values[b]) * direction;
        }
        return values ? f.rank[a] - f.rank[b] : (f.rank[a] - f.rank[b]) * direction;
    });
    return f.orders[choice];
}

// The entries in the order of choice whose names, lower-cased, hold query (all when it is
// empty), as a new array the page may take.
function shown(choice, query) {
    const ids = order(choice);
    if (!query) {
        return ids.slice();
    }
    const kept = [];
    for (let i = 0; i < ids.length; i++) {
        if (folder.lower[ids[i]].includes(query)) {
            kept.push(ids[i]);
        }
    }
    return Uint32Array.from(kept);
}

// Asks the server for the listing; a reply other than 200 goes to the page as it came.
async function load(message) {
    const response = await fetch(message.url, { headers: message.headers });
    if (!response.ok) {
        return {
            failed: {
                status: response.status,
                text: await response.text(),
                headers: Array.from(response.headers.entries())
            }
        };
    }
    const columns = read(await response.json());
    columns.ids = shown(message.choice, message.query);
    return { columns: columns };
}

function transfers(columns) {
    const list = [columns.names.starts.buffer, columns.isDir.buffer, columns.sizes.buffer,
        columns.stamps.buffer, columns.ids.buffer];
    if (columns.paths) {
        list.push(columns.paths.starts.buffer);
    }
    return list;
}

self.onmessage = async function (event) {
    const message = event.data;
    try {
        if (message.url) {
            const reply = await load(message);
            reply.serial = message.serial;
            self.postMessage(reply, reply.columns ? transfers(reply.columns) : []);
        } else {
            const ids = shown(message.choice, message.query);
            self.postMessage({ serial: message.serial, ids: ids }, [ids.buffer]);
        }
    } catch (err) {
        self.postMessage({ serial: message.serial, error: String(err && err.message || err) });
    }
};
