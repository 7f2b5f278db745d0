// The list of shares and the folder view: loading a place, the trail, sorting, search,
// the cards (with thumbnails and selection), the view mode and unsharing.

import { apiURL, getHeaders, handleRefusal, placeParams, request } from './api.js';
import { confirmAction } from './dialogs.js';
import { serverText, t } from './i18n.js';
import { placeURL, recordPlace } from './router.js';
import { runSearch, searchShowing, searchState, stopSearch } from './search.js';
import { bindPicking, clearSelection, isPicking, pick, pickedNames, pickNames, setPickable,
    updateSelectionBar } from './selection.js';
import { state } from './state.js';
import { GLYPHS, elements, escapeHtml, fileType, formatDate, formatSize, hasThumbnail,
    isMedia, readStored, showToast, writeStored } from './ui.js';
import { showCards } from './windowed.js';

const SORT_KEY = 'zent_sort';

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Set by the page: what opening a file does, and what follows a change of place.
const hooks = { openPreview: function () {}, placeShown: function () {} };

// Counts navigations: only the reply to the latest one is shown.
let navigation = 0;

// Whether any place has been shown yet: until then nothing is said to be empty.
let placeLoaded = false;

// A place that takes longer than this to arrive says that it is loading.
const LOADING_SHOWN_AFTER_MS = 300;

// The folder on screen as columns (see folder_worker.js): names, kinds, sizes and times by
// entry number, the entry numbers shown for the current sort choice and search text, and
// the entries as records, made when first shown.
let folder = emptyFolder();

// The entry numbers as shown (sorted and filtered), for ranges and the gallery.
let shownIds = [];

// Reading, sorting and filtering a folder's listing run off the page's thread.
const worker = new Worker('folder_worker.js');
const waiting = new Map();
let workerSerial = 0;
worker.onmessage = function (event) {
    const resolve = waiting.get(event.data.serial);
    waiting.delete(event.data.serial);
    if (resolve) {
        resolve(event.data);
    }
};

function askWorker(message, transfer) {
    workerSerial += 1;
    message.serial = workerSerial;
    return new Promise(function (resolve) {
        waiting.set(message.serial, resolve);
        worker.postMessage(message, transfer || []);
    });
}

// The value numbered id of a text of values as folder_worker.js joins them.
function valueAt(joined, id) {
    return joined.text.slice(joined.starts[id], joined.starts[id + 1] - 1);
}

function emptyFolder() {
    const none = { text: '', starts: new Uint32Array(1) };
    return folderOf({ count: 0, names: none, paths: null, prefix: '', isDir: new Uint8Array(0),
        sizes: new Float64Array(0), stamps: new Float64Array(0), ids: new Uint32Array(0) }, '');
}

function folderOf(columns, key) {
    return {
        count: columns.count,
        names: columns.names,
        stamps: columns.stamps,
        paths: columns.paths,
        prefix: columns.prefix,
        isDir: columns.isDir,
        sizes: columns.sizes,
        // The entries shown for the sort choice and search text of key.
        shown: { key: key, ids: columns.ids },
        entries: [],
        nameOf: function (id) {
            return valueAt(this.names, id);
        }
    };
}

// The entry numbered id as the listing's reply described it.
function entryOf(id) {
    let entry = folder.entries[id];
    if (!entry) {
        const name = folder.nameOf(id);
        const dot = name.lastIndexOf('.');
        entry = {
            name: name,
            path: folder.paths ? valueAt(folder.paths, id) : folder.prefix + name,
            is_dir: folder.isDir[id] === 1,
            size: folder.sizes[id],
            mod_time: new Date(folder.stamps[id]).toISOString(),
            ext: dot >= 0 ? name.slice(dot) : ''
        };
        folder.entries[id] = entry;
    }
    return entry;
}

// The record of the file at subpath in the share on screen: an entry of the folder, or a
// result of the search on screen; null when there is none.
export function fileEntry(subpath) {
    if (searchShowing()) {
        return searchState().results.find(function (item) {
            return item.path === subpath && !item.is_dir;
        }) || null;
    }
    const name = subpath.split('/').pop();
    for (let id = 0; id < folder.count; id++) {
        if (folder.isDir[id] === 0 && folder.nameOf(id) === name) {
            return entryOf(id).path === subpath ? entryOf(id) : null;
        }
    }
    return null;
}

// The names of the files (not folders) in the folder on screen.
export function folderFileNames() {
    const names = new Set();
    for (let id = 0; id < folder.count; id++) {
        if (folder.isDir[id] === 0) {
            names.add(folder.nameOf(id));
        }
    }
    return names;
}

// The sort choice and search text that the entries shown follow.
function shownKey() {
    return state.sortKey + ':' + state.sortDir + '\u0000' + state.searchQuery;
}

export function setListingHooks(given) {
    Object.assign(hooks, given);
}

export function readSortChoice() {
    const stored = readStored(SORT_KEY).split(':');
    state.sortKey = ['name', 'size', 'date'].includes(stored[0]) ? stored[0] : 'name';
    state.sortDir = stored[1] === 'desc' ? 'desc' : 'asc';
    elements.sortSelect.value = state.sortKey + ':' + state.sortDir;
}

export function setSort(choice) {
    const parts = choice.split(':');
    state.sortKey = parts[0];
    state.sortDir = parts[1];
    writeStored(SORT_KEY, choice);
    renderItems();
}

// Folders first; then by the chosen key in the chosen direction, ties (and folders, which
// have no size) by name in natural order.
function compareEntries(a, b) {
    if (Boolean(a.is_dir) !== Boolean(b.is_dir)) {
        return a.is_dir ? -1 : 1;
    }
    const direction = state.sortDir === 'desc' ? -1 : 1;
    let order = 0;
    if (state.sortKey === 'size') {
        order = (Number(a.size) || 0) - (Number(b.size) || 0);
    } else if (state.sortKey === 'date') {
        order = (Date.parse(a.mod_time) || 0) - (Date.parse(b.mod_time) || 0);
    }
    if (order !== 0) {
        return order * direction;
    }
    const byName = collator.compare(String(a.name || ''), String(b.name || ''));
    return state.sortKey === 'name' ? byName * direction : byName;
}

// Files in the order shown, for the preview's previous and next.
export function shownFiles() {
    if (searchShowing()) {
        return shownResults().filter(function (item) {
            return !item.is_dir;
        });
    }
    const files = [];
    for (let i = 0; i < shownIds.length; i++) {
        if (folder.isDir[shownIds[i]] === 0) {
            files.push(entryOf(shownIds[i]));
        }
    }
    return files;
}

function samePlace(shareId, subpath) {
    return state.currentShareId === shareId && state.currentSubpath === (subpath || '');
}

// Shows a place: the list of shares (shareId null) or a folder, and afterwards the file
// named by place.file in the preview. how: 'push' records a new history entry, 'replace'
// rewrites the current one, 'none' leaves history alone (Back and Forward).
export async function goTo(place, how) {
    navigation += 1;
    const serial = navigation;
    const loading = setTimeout(function () {
        elements.loadingState.classList.remove('hidden');
    }, LOADING_SHOWN_AFTER_MS);
    elements.itemContainer.setAttribute('aria-busy', 'true');
    const outcome = place.shareId === null ?
        await fetchShares(serial) : await fetchFolder(serial, place);
    if (serial !== navigation) {
        return;
    }
    clearTimeout(loading);
    elements.loadingState.classList.add('hidden');
    elements.itemContainer.removeAttribute('aria-busy');
    if (outcome === 'refused') {
        // The PIN dialog is up; the address keeps the place for when it is given.
        return;
    }
    if (outcome !== 'shown') {
        if (!placeLoaded && place.shareId !== null) {
            // A link to a place that is gone: the list of shares instead.
            goTo({ shareId: null, subpath: '', file: null }, 'replace');
            return;
        }
        // The address names a place not on screen; put back the one that is.
        recordPlace(currentPlace(), true);
        return;
    }
    if (how !== 'none') {
        recordPlace(Object.assign(currentPlace(), { file: place.file || null }),
            how === 'replace');
    }
    if (place.file !== null && place.file !== undefined) {
        hooks.openPreview(state.currentShareId, place.file, fileName(place.file), 'none');
    }
}

function fileName(subpath) {
    const share = state.shares.find(function (entry) {
        return entry.id === state.currentShareId;
    });
    return subpath ? subpath.split('/').pop() : (share ? share.name : '');
}

export function currentPlace() {
    return { shareId: state.currentShareId, subpath: state.currentSubpath, file: null,
        search: searchShowing() ? searchState().query : null };
}

export function loadShares() {
    return goTo({ shareId: null, subpath: '', file: null }, 'push');
}

export function browseDirectory(shareId, subpath) {
    return goTo({ shareId: shareId, subpath: subpath || '', file: null }, 'push');
}

// Loads the folder on screen again, keeping the view where it is.
export function refresh() {
    return goTo(currentPlace(), 'none');
}

async function fetchShares(serial) {
    try {
        const response = await request('/api/shares');
        if (response.refused) {
            return 'refused';
        }
        const data = await response.json();
        if (serial !== navigation) {
            return 'failed';
        }
        state.shares = Array.isArray(data) ? data : [];
        commitPlace(null, '', '', null);
        return 'shown';
    } catch (err) {
        if (serial === navigation) {
            showToast(t('toast.sharesFailed'), 'error');
        }
        return 'failed';
    }
}

async function fetchFolder(serial, place) {
    const shareId = place.shareId;
    const subpath = place.subpath || '';
    const query = samePlace(shareId, subpath) && !place.search ? state.searchQuery : '';
    try {
        const reply = await askWorker({
            url: apiURL('/api/browse', placeParams(shareId, subpath)),
            headers: getHeaders(),
            choice: state.sortKey + ':' + state.sortDir,
            query: query
        });
        // Taking in the reply and building the cards are separate tasks, so that neither
        // holds the page for long.
        await new Promise(function (resolve) {
            setTimeout(resolve, 0);
        });
        if (serial !== navigation) {
            return 'failed';
        }
        if (reply.error) {
            throw new Error(reply.error);
        }
        if (reply.failed) {
            const failed = new Response(reply.failed.text,
                { status: reply.failed.status, headers: reply.failed.headers });
            if (handleRefusal(failed)) {
                return 'refused';
            }
            showToast(t('toast.error', { message: serverText(reply.failed.text.trim()) }),
                'error');
            return 'failed';
        }
        const columns = reply.columns;
        const picked = samePlace(shareId, subpath) ? pickedNames() : [];
        folder = folderOf(columns, state.sortKey + ':' + state.sortDir + '\u0000' + query);
        pickNames(picked);
        commitPlace(shareId, subpath, columns.share && columns.share.name ?
            columns.share.name : '', place.search || null);
        return 'shown';
    } catch (err) {
        if (serial === navigation) {
            showToast(t('toast.browseFailed'), 'error');
        }
        return 'failed';
    }
}

// The reply has arrived: the place it names is now the one on screen, with the results of
// a search of its subfolders for search when that is set.
function commitPlace(shareId, subpath, name, search) {
    const moved = !samePlace(shareId, subpath);
    placeLoaded = true;
    const searching = searchShowing();
    state.currentShareId = shareId;
    state.currentSubpath = subpath;
    state.currentShareName = name;
    if (moved) {
        clearSelection();
        window.scrollTo(0, 0);
    }
    if (search !== null && (moved || !searching || searchState().query !== search)) {
        clearSelection();
        setSearchText(search);
        runSearch(shareId, subpath, search, scheduleResults);
    } else if (search === null && searching) {
        stopSearch();
        setSearchText('');
    } else if (moved) {
        setSearchText('');
    }
    updateBreadcrumbs();
    renderItems();
    hooks.placeShown();
}

function addTrailLink(text, place, isCurrent) {
    const link = document.createElement('a');
    link.className = 'breadcrumb-item';
    link.href = placeURL(place);
    link.textContent = text;
    // A name is read in its own direction (".profile" stays so in a right-to-left page).
    link.dir = 'auto';
    if (isCurrent) {
        link.setAttribute('aria-current', 'page');
    }
    link.addEventListener('click', function (event) {
        event.preventDefault();
        goTo(place, 'push');
    });
    elements.breadcrumbs.appendChild(link);
}

function addTrailSeparator() {
    const separator = document.createElement('span');
    separator.className = 'breadcrumb-separator';
    separator.setAttribute('aria-hidden', 'true');
    separator.textContent = '/';
    elements.breadcrumbs.appendChild(separator);
}

export function updateBreadcrumbs() {
    elements.breadcrumbs.textContent = '';
    const root = state.currentShareId === null;
    addTrailLink(t('trail.root'), { shareId: null, subpath: '', file: null }, root);
    if (root) {
        return;
    }
    const shareId = state.currentShareId;
    const pieces = state.currentSubpath.split('/').filter(function (piece) {
        return piece !== '';
    });
    addTrailSeparator();
    addTrailLink(state.currentShareName, { shareId: shareId, subpath: '', file: null },
        pieces.length === 0);
    pieces.forEach(function (piece, index) {
        addTrailSeparator();
        addTrailLink(piece, { shareId: shareId, subpath: pieces.slice(0, index + 1).join('/'),
            file: null }, index === pieces.length - 1);
    });
}

const touchOnly = window.matchMedia('(hover: none) and (pointer: coarse)');

// The empty state speaks of what is empty, and of what can be done on this device.
function describeEmpty() {
    const heading = elements.emptyState.querySelector('h3');
    const text = elements.emptyState.querySelector('p');
    if (searchShowing()) {
        heading.textContent = searchState().done ? t('empty.noMatchTitle') : 'Searching...';
        text.textContent = searchState().done ?
            t('empty.noMatchText', { query: elements.searchInput.value.trim() }) : '';
    } else if (state.searchQuery) {
        heading.textContent = t('empty.noMatchTitle');
        text.textContent = t('empty.noMatchText', { query: elements.searchInput.value.trim() });
    } else if (state.currentShareId === null) {
        heading.textContent = t('empty.sharesTitle');
        // The menu keeps its own name, in bold, whatever the language.
        text.innerHTML = escapeHtml(t(touchOnly.matches ? 'empty.sharesTouch' :
            'empty.sharesDesktop')).replace('{menu}', '<b>ZENT Share File -&gt; Share</b>');
    } else {
        heading.textContent = t('empty.folderTitle');
        text.textContent = t(touchOnly.matches ? 'empty.folderTouch' : 'empty.folderDesktop');
    }
}

function prepareContainer(count) {
    elements.itemContainer.className = state.viewMode === 'list' ? 'item-list' : 'item-grid';
    elements.itemContainer.classList.toggle('selecting', isPicking());
    if (count === 0) {
        describeEmpty();
    }
    elements.emptyState.classList.toggle('hidden', count > 0 || !placeLoaded);
}

function matchesSearch(entry) {
    return String(entry.name || '').toLowerCase().includes(state.searchQuery);
}

// Builds one card; every text from the server is escaped before it enters the markup, and
// the name is isolated so that it reads in its own direction whatever the page's.
// The title is a button, so cards are reached by Tab and opened by Enter; a click
// anywhere on the card outside its actions opens it too.
function createCard(options) {
    const card = document.createElement('div');
    card.className = 'item-card' + (options.thumbnail ? ' has-thumb' : '') +
        (options.video ? ' is-video' : '');
    const name = escapeHtml(options.name);
    card.innerHTML =
        (options.selectable ? `<input type="checkbox" class="item-select" ` +
            `aria-label="${escapeHtml(t('card.select', { name: options.name }))}">` : '') +
        '<div class="item-left">' +
            `<div class="item-icon ${options.tint}">${options.glyph}` +
                (options.thumbnail ? `<img class="item-thumb" loading="lazy" alt="" ` +
                    `src="${escapeHtml(options.thumbnail)}">` : '') +
            '</div>' +
            '<div class="item-details">' +
                `<button type="button" class="item-title" title="${name}"><bdi>${name}</bdi>` +
                    '</button>' +
                '<div class="item-meta">' +
                    `<span>${escapeHtml(options.meta)}</span>` +
                    `<span>${escapeHtml(options.detail)}</span>` +
                '</div>' +
            '</div>' +
        '</div>' +
        `<div class="item-actions">${options.actions}</div>`;
    card.addEventListener('click', options.onClick);
    // A link or button of the card does its own job; the space around them
    // (a card stretched by a taller neighbour) still opens the entry.
    card.querySelector('.item-actions').addEventListener('click', function (event) {
        if (event.target.closest('a, button')) {
            event.stopPropagation();
        }
    });
    const thumb = card.querySelector('.item-thumb');
    if (thumb) {
        thumb.addEventListener('load', function () {
            card.classList.add('thumb-loaded');
            if (options.video) {
                showDuration(card, thumb.src);
            }
        });
        thumb.addEventListener('error', function () {
            card.classList.remove('has-thumb');
            thumb.remove();
        });
    }
    return card;
}

// A video's length as the clock shows it: 0:07, 12:34, 1:02:03.
function formatDuration(seconds) {
    const whole = Math.round(seconds);
    const h = Math.floor(whole / 3600);
    const m = Math.floor(whole / 60) % 60;
    const s = String(whole % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// The poster's reply tells the video's length. The picture has just loaded, so the
// browser answers this from its cache (or the server from its own).
function showDuration(card, url) {
    fetch(url).then(function (response) {
        const seconds = parseFloat(response.headers.get('X-Video-Duration'));
        if (response.ok && seconds >= 0) {
            const meta = card.querySelector('.item-meta');
            const span = document.createElement('span');
            span.className = 'item-duration';
            span.textContent = formatDuration(seconds);
            meta.insertBefore(span, meta.children[1] || null);
        }
    }).catch(function () {});
}

function actionLink(href, word, tooltip, label, glyph) {
    return `<a class="btn-xs" href="${escapeHtml(href)}" title="${tooltip}" ` +
        `aria-label="${escapeHtml(label)}">${glyph || ''}<span>${word}</span></a>`;
}

function shareCard(share) {
    const params = [['share_id', share.id]];
    const actions = (share.is_dir ?
        actionLink(apiURL('/api/zip', params, true), t('card.zip'), t('card.downloadZip'),
            t('card.downloadZipOf', { name: share.name }), GLYPHS.download) :
        actionLink(apiURL('/api/download', params, true), t('common.download'),
            t('card.downloadFile'), t('card.downloadOf', { name: share.name }),
            GLYPHS.download)) +
        `<button class="btn-xs btn-danger-xs unshare-btn" title="${t('card.unshare')}" ` +
            `aria-label="${escapeHtml(t('card.unshareOf', { name: share.name }))}">` +
            `${t('card.unshare')}</button>`;
    const card = createCard({
        tint: share.is_dir ? 'folder' : 'file',
        glyph: share.is_dir ? GLYPHS.folder : GLYPHS.file,
        name: share.name,
        meta: share.is_dir ? t('card.folder') : formatSize(share.size),
        detail: t('card.sharedRoot'),
        actions: actions,
        onClick: function () {
            if (share.is_dir) {
                browseDirectory(share.id, '');
            } else {
                hooks.openPreview(share.id, '', share.name, 'push');
            }
        }
    });
    card.querySelector('.unshare-btn').addEventListener('click', function (event) {
        event.stopPropagation();
        unsharePath(share);
    });
    return card;
}

function renderShares() {
    const shown = state.shares.filter(matchesSearch).sort(compareEntries);
    shownIds = [];
    setPickable([], folder);
    prepareContainer(shown.length);
    showCards(shown.length, function (i) {
        return shareCard(shown[i]);
    });
}

// The picture of a file from the thumbnail route, with `size` as its long edge (none: a
// card's); empty for a file the server cannot make one of.
export function thumbnailURL(shareId, item, size) {
    if (item.is_dir || !hasThumbnail(item.name)) {
        return '';
    }
    // The file's time in the URL: a changed photo gets a new thumbnail, never the one the
    // browser keeps for a day.
    const params = placeParams(shareId, item.path).concat(size ? [['size', String(size)]] : []);
    return apiURL('/api/thumbnail', params.concat([['v', item.mod_time]]), true);
}

// The card of a folder entry or a search result; index is its place in the list shown,
// where picking counts (folder entries only).
function entryCard(shareId, item, index, options) {
    const params = placeParams(shareId, item.path || '');
    const card = createCard({
        tint: item.is_dir ? 'folder' : (isMedia(item.name) ? 'media' : 'file'),
        glyph: item.is_dir ? GLYPHS.folder : GLYPHS.file,
        thumbnail: thumbnailURL(shareId, item),
        video: !item.is_dir && (fileType(item.name) || {}).kind === 'video',
        selectable: options.selectable,
        name: item.name,
        meta: item.is_dir ? t('card.folder') : formatSize(item.size),
        detail: options.detail,
        actions: item.is_dir ?
            actionLink(apiURL('/api/zip', params, true), t('card.zip'),
                t('card.downloadFolderZip'), t('card.downloadZipOf', { name: item.name })) :
            actionLink(apiURL('/api/download', params, true), t('common.download'),
                t('card.downloadFile'), t('card.downloadOf', { name: item.name })),
        onClick: function (event) {
            if (options.selectable &&
                (isPicking() || event.shiftKey || event.ctrlKey || event.metaKey)) {
                event.preventDefault();
                pick(index, event.shiftKey);
            } else if (item.is_dir) {
                browseDirectory(shareId, item.path);
            } else {
                hooks.openPreview(shareId, item.path, item.name, 'push');
            }
        }
    });
    if (options.selectable) {
        bindPicking(card, index);
    }
    return card;
}

export function renderItems() {
    if (state.currentShareId === null) {
        renderShares();
        updateSelectionBar();
        showSearchStatus();
        return;
    }
    if (searchShowing()) {
        renderResults();
        return;
    }
    showSearchStatus();
    const key = shownKey();
    if (folder.shown.key !== key) {
        // Sorting and filtering run off the page's thread; the list shows what it showed
        // until they are done.
        const asked = folder;
        askWorker({ choice: state.sortKey + ':' + state.sortDir, query: state.searchQuery })
            .then(function (reply) {
                if (asked === folder && reply.ids && shownKey() === key) {
                    folder.shown = { key: key, ids: reply.ids };
                    renderItems();
                }
            });
        return;
    }
    const shareId = state.currentShareId;
    shownIds = folder.shown.ids;
    setPickable(shownIds, folder);
    prepareContainer(shownIds.length);
    showCards(shownIds.length, function (index) {
        const item = entryOf(shownIds[index]);
        return entryCard(shareId, item, index,
            { selectable: true, detail: formatDate(item.mod_time) });
    });
    updateSelectionBar();
}

// The search results shown: those whose names hold the filter text, in the chosen order.
function shownResults() {
    return searchState().results.filter(matchesSearch).sort(compareEntries);
}

function renderResults() {
    const shareId = state.currentShareId;
    const shown = shownResults();
    shownIds = [];
    setPickable([], folder);
    prepareContainer(shown.length);
    showCards(shown.length, function (index) {
        const item = shown[index];
        const at = item.rel_path.lastIndexOf('/');
        return entryCard(shareId, item, index, {
            selectable: false,
            detail: at > 0 ? 'in ' + item.rel_path.slice(0, at) : 'in this folder'
        });
    });
    updateSelectionBar();
    showSearchStatus();
}

// Results come in pieces; the list is built again at most once a frame.
let resultsFrame = 0;
function scheduleResults() {
    if (!resultsFrame) {
        resultsFrame = window.requestAnimationFrame(function () {
            resultsFrame = 0;
            if (searchShowing()) {
                renderItems();
            }
        });
    }
}

// The line above a search's results: how far it has come, and whether it was cut short.
function showSearchStatus() {
    const line = elements.searchStatus;
    const search = searchState();
    line.classList.toggle('hidden', !searchShowing());
    elements.searchDeepBtn.classList.toggle('hidden', state.currentShareId === null);
    elements.searchDeepBtn.setAttribute('aria-pressed', String(searchShowing()));
    if (!searchShowing()) {
        line.textContent = '';
        return;
    }
    const count = search.results.length;
    const found = count === 1 ? '1 match' : `${count} matches`;
    let text = search.done ?
        `${found} for "${search.query}" in this folder and its subfolders.` :
        `Searching this folder and its subfolders for "${search.query}"... ${found} so far.`;
    if (search.cut === 'count') {
        text += ' The search stopped there; a longer text finds fewer.';
    } else if (search.cut === 'time') {
        text += ' The search stopped after a few seconds; a longer text or a folder further' +
            ' down searches the rest.';
    } else if (search.failure && search.failure !== 'refused') {
        text = `The search failed: ${search.failure}`;
    }
    line.textContent = text;
}

function setSearchText(text) {
    elements.searchInput.value = text;
    state.searchQuery = text.toLowerCase().trim();
}

// Searches the open folder and its subfolders for the text of the search field; the
// search gets an address of its own, so that a reload shows it again and Back leaves it.
export function searchSubfolders() {
    const text = elements.searchInput.value.trim();
    if (state.currentShareId === null || !text) {
        return;
    }
    goTo(Object.assign(currentPlace(), { search: text }), searchShowing() ? 'replace' : 'push');
}

export function setViewMode(mode) {
    state.viewMode = mode;
    elements.viewGrid.classList.toggle('active', mode === 'grid');
    elements.viewList.classList.toggle('active', mode === 'list');
    elements.viewGrid.setAttribute('aria-pressed', String(mode === 'grid'));
    elements.viewList.setAttribute('aria-pressed', String(mode === 'list'));
    renderItems();
}

export function setSearch(text) {
    state.searchQuery = text.toLowerCase().trim();
    renderItems();
}

async function unsharePath(share) {
    const confirmed = await confirmAction(t('unshare.title', { name: share.name }),
        t('unshare.text'), t('card.unshare'));
    if (!confirmed) {
        return;
    }
    try {
        const response = await request('/api/unshare', [], {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ path: share.path })
        });
        if (response.refused) {
            return;
        }
        if (response.ok) {
            showToast(t('toast.unshared'));
            loadShares();
        } else {
            showToast(t('toast.unshareFailed'), 'error');
        }
    } catch (err) {
        showToast(t('toast.unshareFailed'), 'error');
    }
}
