// The list of shares and the folder view: loading a place, the trail, sorting, search,
// the cards (with thumbnails and selection), the view mode and unsharing.

import { apiURL, placeParams, request } from './api.js';
import { confirmAction } from './dialogs.js';
import { placeURL, recordPlace } from './router.js';
import { bindPicking, clearSelection, isPicking, pick, setPickable, updateSelectionBar }
    from './selection.js';
import { state } from './state.js';
import { GLYPHS, elements, escapeHtml, extensionOf, formatDate, formatSize, readStored,
    showToast, writeStored } from './ui.js';

const SORT_KEY = 'zent_sort';

// The files whose cards take the media tint: pictures (drawings excepted), sound,
// video and PDF.
const MEDIA_EXTENSIONS = [
    'png', 'jpg', 'jpeg', 'jfif', 'gif', 'webp', 'bmp', 'avif', 'mp4', 'm4v', 'mov', 'webm',
    'ogv', 'mp3', 'wav', 'ogg', 'oga', 'opus', 'm4a', 'flac', 'aac', 'pdf'
];

// What the server can make a thumbnail of; anything it cannot decode keeps its icon.
// A video's thumbnail is its poster, which also tells the video's length.
const VIDEO_EXTENSIONS = ['mp4', 'm4v', 'mov', '3gp', 'mkv', 'webm', 'avi'];
const THUMBNAIL_EXTENSIONS = ['jpg', 'jpeg', 'jfif', 'png', 'gif', 'bmp', 'webp']
    .concat(VIDEO_EXTENSIONS);

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Set by the page: what opening a file does, and what follows a change of place.
const hooks = { openPreview: function () {}, placeShown: function () {} };

// Counts navigations: only the reply to the latest one is shown.
let navigation = 0;

// Whether any place has been shown yet: until then nothing is said to be empty.
let placeLoaded = false;

// A place that takes longer than this to arrive says that it is loading.
const LOADING_SHOWN_AFTER_MS = 300;

// The entries as shown (sorted and filtered), for ranges and the gallery.
let shownItems = [];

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
    return shownItems.filter(function (item) {
        return !item.is_dir;
    });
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
        await fetchShares(serial) : await fetchFolder(serial, place.shareId, place.subpath);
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
    const item = state.items.find(function (entry) {
        return entry.path === subpath;
    });
    if (item) {
        return item.name;
    }
    const share = state.shares.find(function (entry) {
        return entry.id === state.currentShareId;
    });
    return subpath ? subpath.split('/').pop() : (share ? share.name : '');
}

export function currentPlace() {
    return { shareId: state.currentShareId, subpath: state.currentSubpath, file: null };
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
        commitPlace(null, '', '');
        return 'shown';
    } catch (err) {
        if (serial === navigation) {
            showToast('Failed to load shared items', 'error');
        }
        return 'failed';
    }
}

async function fetchFolder(serial, shareId, subpath) {
    try {
        const response = await request('/api/browse', placeParams(shareId, subpath || ''));
        if (response.refused) {
            return 'refused';
        }
        if (!response.ok) {
            const errText = (await response.text()).trim();
            if (serial === navigation) {
                showToast(`Error: ${errText}`, 'error');
            }
            return 'failed';
        }
        const data = await response.json();
        if (serial !== navigation) {
            return 'failed';
        }
        state.items = Array.isArray(data.items) ? data.items : [];
        commitPlace(shareId, subpath || '', data.share && data.share.name ? data.share.name : '');
        return 'shown';
    } catch (err) {
        if (serial === navigation) {
            showToast('Failed to browse folder', 'error');
        }
        return 'failed';
    }
}

// The reply has arrived: the place it names is now the one on screen.
function commitPlace(shareId, subpath, name) {
    const moved = !samePlace(shareId, subpath);
    placeLoaded = true;
    state.currentShareId = shareId;
    state.currentSubpath = subpath;
    state.currentShareName = name;
    if (moved) {
        elements.searchInput.value = '';
        state.searchQuery = '';
        clearSelection();
        window.scrollTo(0, 0);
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
    addTrailLink('Root Shares', { shareId: null, subpath: '', file: null }, root);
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
    if (state.searchQuery) {
        heading.textContent = 'No Matching Files';
        text.textContent = 'Nothing in this list has a name that contains "' +
            elements.searchInput.value.trim() + '".';
    } else if (state.currentShareId === null) {
        heading.textContent = 'No Shared Files Found';
        text.innerHTML = touchOnly.matches ?
            'Nothing is shared yet. On the computer that runs ZENT Share, right-click a file ' +
                'or folder and choose <b>ZENT Share File -&gt; Share</b>; it shows up here.' :
            'Right-click any file or folder on your Windows PC and click ' +
                '<b>ZENT Share File -&gt; Share</b> to make it accessible here.';
    } else {
        heading.textContent = 'This Folder Is Empty';
        text.textContent = touchOnly.matches ?
            'Tap Upload to add files from this device.' :
            'Drop files here, or use Upload, to add them to this folder.';
    }
}

function prepareContainer(count) {
    elements.itemContainer.className = state.viewMode === 'list' ? 'item-list' : 'item-grid';
    elements.itemContainer.classList.toggle('selecting', isPicking());
    elements.itemContainer.textContent = '';
    if (count === 0) {
        describeEmpty();
    }
    elements.emptyState.classList.toggle('hidden', count > 0 || !placeLoaded);
}

function matchesSearch(entry) {
    return String(entry.name || '').toLowerCase().includes(state.searchQuery);
}

// Builds one card; every text from the server is escaped before it enters the markup.
// The title is a button, so cards are reached by Tab and opened by Enter; a click
// anywhere on the card outside its actions opens it too.
function createCard(options) {
    const card = document.createElement('div');
    card.className = 'item-card' + (options.thumbnail ? ' has-thumb' : '') +
        (options.video ? ' is-video' : '');
    const name = escapeHtml(options.name);
    card.innerHTML =
        (options.selectable ? `<input type="checkbox" class="item-select" ` +
            `aria-label="Select ${name}">` : '') +
        '<div class="item-left">' +
            `<div class="item-icon ${options.tint}">${options.glyph}` +
                (options.thumbnail ? `<img class="item-thumb" loading="lazy" alt="" ` +
                    `src="${escapeHtml(options.thumbnail)}">` : '') +
            '</div>' +
            '<div class="item-details">' +
                `<button type="button" class="item-title" title="${name}">${name}</button>` +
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

function renderShares() {
    const shown = state.shares.filter(matchesSearch).sort(compareEntries);
    shownItems = [];
    setPickable(shownItems);
    prepareContainer(shown.length);
    shown.forEach(function (share) {
        const params = [['share_id', share.id]];
        const actions = (share.is_dir ?
            actionLink(apiURL('/api/zip', params, true), 'ZIP', 'Download ZIP',
                'Download ' + share.name + ' as ZIP', GLYPHS.download) :
            actionLink(apiURL('/api/download', params, true), 'Download', 'Download File',
                'Download ' + share.name, GLYPHS.download)) +
            '<button class="btn-xs btn-danger-xs unshare-btn" title="Unshare" ' +
                `aria-label="Unshare ${escapeHtml(share.name)}">Unshare</button>`;
        const card = createCard({
            tint: share.is_dir ? 'folder' : 'file',
            glyph: share.is_dir ? GLYPHS.folder : GLYPHS.file,
            name: share.name,
            meta: share.is_dir ? 'Folder' : formatSize(share.size),
            detail: 'Shared Root',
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
        elements.itemContainer.appendChild(card);
    });
}

// The picture of a file from the thumbnail route, with `size` as its long edge (none: a
// card's); empty for a file the server cannot make one of.
export function thumbnailURL(shareId, item, size) {
    if (item.is_dir || !THUMBNAIL_EXTENSIONS.includes(extensionOf(item.name))) {
        return '';
    }
    // The file's time in the URL: a changed photo gets a new thumbnail, never the one the
    // browser keeps for a day.
    const params = placeParams(shareId, item.path).concat(size ? [['size', String(size)]] : []);
    return apiURL('/api/thumbnail', params.concat([['v', item.mod_time]]), true);
}

export function renderItems() {
    if (state.currentShareId === null) {
        renderShares();
        updateSelectionBar();
        return;
    }
    const shareId = state.currentShareId;
    shownItems = state.items.filter(matchesSearch).sort(compareEntries);
    setPickable(shownItems);
    prepareContainer(shownItems.length);
    shownItems.forEach(function (item, index) {
        const params = placeParams(shareId, item.path || '');
        const isMedia = MEDIA_EXTENSIONS.includes(extensionOf(item.name));
        const card = createCard({
            tint: item.is_dir ? 'folder' : (isMedia ? 'media' : 'file'),
            glyph: item.is_dir ? GLYPHS.folder : GLYPHS.file,
            thumbnail: thumbnailURL(shareId, item),
            video: !item.is_dir && VIDEO_EXTENSIONS.includes(extensionOf(item.name)),
            selectable: true,
            name: item.name,
            meta: item.is_dir ? 'Folder' : formatSize(item.size),
            detail: formatDate(item.mod_time),
            actions: item.is_dir ?
                actionLink(apiURL('/api/zip', params, true), 'ZIP', 'Download Folder ZIP',
                    'Download ' + item.name + ' as ZIP') :
                actionLink(apiURL('/api/download', params, true), 'Download', 'Download File',
                    'Download ' + item.name),
            onClick: function (event) {
                if (isPicking() || event.shiftKey || event.ctrlKey || event.metaKey) {
                    event.preventDefault();
                    pick(index, event.shiftKey);
                } else if (item.is_dir) {
                    browseDirectory(shareId, item.path);
                } else {
                    hooks.openPreview(shareId, item.path, item.name, 'push');
                }
            }
        });
        bindPicking(card, index);
        elements.itemContainer.appendChild(card);
    });
    updateSelectionBar();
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
    const confirmed = await confirmAction(`Stop sharing "${share.name}"?`,
        'It disappears from this list for everyone; the files stay on the computer.',
        'Unshare');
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
            showToast('Unshared item');
            loadShares();
        } else {
            showToast('Failed to unshare item', 'error');
        }
    } catch (err) {
        showToast('Failed to unshare item', 'error');
    }
}
