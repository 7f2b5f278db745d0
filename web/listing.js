// The root view (the list of shares) and the folder view: loading, the trail, the cards,
// search, the view mode and unsharing.

import { apiURL, placeParams, request } from './api.js';
import { state } from './state.js';
import { GLYPHS, elements, escapeHtml, formatDate, formatSize, showToast } from './ui.js';

const MEDIA_EXTENSIONS = [
    '.png', '.jpg', '.jpeg', '.gif', '.webp', '.mp4', '.webm', '.mp3', '.wav', '.ogg', '.pdf'
];

// Set by the page at start-up: what opening a file card does.
const hooks = { openPreview: function () {}, locationChanged: function () {} };

export function setListingHooks(given) {
    Object.assign(hooks, given);
}

export async function loadShares() {
    state.currentShareId = null;
    state.currentSubpath = '';
    state.currentShareName = '';
    updateBreadcrumbs();
    hooks.locationChanged();
    try {
        const response = await request('/api/shares', [], {}, { showError: true });
        if (response.refused) {
            return;
        }
        const data = await response.json();
        state.shares = Array.isArray(data) ? data : [];
        renderShares();
    } catch (err) {
        showToast('Failed to load shared items', 'error');
    }
}

export async function browseDirectory(shareId, subpath) {
    subpath = subpath || '';
    state.currentShareId = shareId;
    state.currentSubpath = subpath;
    hooks.locationChanged();
    try {
        const response = await request('/api/browse', placeParams(shareId, subpath));
        if (response.refused) {
            return;
        }
        if (!response.ok) {
            const errText = (await response.text()).trim();
            showToast(`Error: ${errText}`, 'error');
            return;
        }
        const data = await response.json();
        state.currentShareName = data.share && data.share.name ? data.share.name : '';
        state.items = Array.isArray(data.items) ? data.items : [];
        updateBreadcrumbs();
        renderItems();
    } catch (err) {
        showToast('Failed to browse folder', 'error');
    }
}

function addTrailLink(text, onClick) {
    const link = document.createElement('a');
    link.className = 'breadcrumb-item';
    link.href = '#';
    link.textContent = text;
    link.addEventListener('click', function (event) {
        event.preventDefault();
        onClick();
    });
    elements.breadcrumbs.appendChild(link);
}

function addTrailSeparator() {
    const separator = document.createElement('span');
    separator.className = 'breadcrumb-separator';
    separator.textContent = '/';
    elements.breadcrumbs.appendChild(separator);
}

export function updateBreadcrumbs() {
    elements.breadcrumbs.textContent = '';
    addTrailLink('Root Shares', loadShares);
    if (state.currentShareId === null) {
        return;
    }
    const shareId = state.currentShareId;
    addTrailSeparator();
    addTrailLink(state.currentShareName, function () {
        browseDirectory(shareId, '');
    });
    const pieces = state.currentSubpath.split('/').filter(function (piece) {
        return piece !== '';
    });
    pieces.forEach(function (piece, index) {
        const target = pieces.slice(0, index + 1).join('/');
        addTrailSeparator();
        addTrailLink(piece, function () {
            browseDirectory(shareId, target);
        });
    });
}

function prepareContainer(count) {
    elements.itemContainer.className = state.viewMode === 'list' ? 'item-list' : 'item-grid';
    elements.itemContainer.textContent = '';
    elements.emptyState.classList.toggle('hidden', count > 0);
}

function matchesSearch(entry) {
    return String(entry.name || '').toLowerCase().includes(state.searchQuery);
}

// Builds one card; every text from the server is escaped before it enters the markup.
function createCard(options) {
    const card = document.createElement('div');
    card.className = 'item-card';
    card.innerHTML =
        '<div class="item-left">' +
            `<div class="item-icon ${options.tint}">${options.glyph}</div>` +
            '<div class="item-details">' +
                `<div class="item-title" title="${escapeHtml(options.name)}">` +
                    `${escapeHtml(options.name)}</div>` +
                '<div class="item-meta">' +
                    `<span>${escapeHtml(options.meta)}</span>` +
                    `<span>${escapeHtml(options.detail)}</span>` +
                '</div>' +
            '</div>' +
        '</div>' +
        `<div class="item-actions">${options.actions}</div>`;
    card.addEventListener('click', options.onOpen);
    card.querySelector('.item-actions').addEventListener('click', function (event) {
        event.stopPropagation();
    });
    return card;
}

function actionLink(href, word, tooltip, glyph) {
    return `<a class="btn-xs" href="${escapeHtml(href)}" title="${tooltip}">` +
        `${glyph || ''}${word}</a>`;
}

function renderShares() {
    const shown = state.shares.filter(matchesSearch);
    prepareContainer(shown.length);
    shown.forEach(function (share) {
        const params = [['share_id', share.id]];
        const actions = (share.is_dir ?
            actionLink(apiURL('/api/zip', params, true), 'ZIP', 'Download ZIP',
                GLYPHS.download) :
            actionLink(apiURL('/api/download', params, true), 'Download', 'Download File',
                GLYPHS.download)) +
            '<button class="btn-xs btn-danger-xs unshare-btn" title="Unshare">Unshare</button>';
        const card = createCard({
            tint: share.is_dir ? 'folder' : 'file',
            glyph: share.is_dir ? GLYPHS.folder : GLYPHS.file,
            name: share.name,
            meta: share.is_dir ? 'Folder' : formatSize(share.size),
            detail: 'Shared Root',
            actions: actions,
            onOpen: function () {
                if (share.is_dir) {
                    browseDirectory(share.id, '');
                } else {
                    hooks.openPreview(share.id, '', share.name);
                }
            }
        });
        card.querySelector('.unshare-btn').addEventListener('click', function (event) {
            event.stopPropagation();
            unsharePath(share.path);
        });
        elements.itemContainer.appendChild(card);
    });
}

export function renderItems() {
    if (state.currentShareId === null) {
        renderShares();
        return;
    }
    const shareId = state.currentShareId;
    const shown = state.items.filter(matchesSearch);
    prepareContainer(shown.length);
    shown.forEach(function (item) {
        const params = placeParams(shareId, item.path || '');
        const isMedia = MEDIA_EXTENSIONS.includes(String(item.ext || '').toLowerCase());
        const card = createCard({
            tint: item.is_dir ? 'folder' : (isMedia ? 'media' : 'file'),
            glyph: item.is_dir ? GLYPHS.folder : GLYPHS.file,
            name: item.name,
            meta: item.is_dir ? 'Folder' : formatSize(item.size),
            detail: formatDate(item.mod_time),
            actions: item.is_dir ?
                actionLink(apiURL('/api/zip', params, true), 'ZIP', 'Download Folder ZIP') :
                actionLink(apiURL('/api/download', params, true), 'Download', 'Download File'),
            onOpen: function () {
                if (item.is_dir) {
                    browseDirectory(shareId, item.path);
                } else {
                    hooks.openPreview(shareId, item.path, item.name);
                }
            }
        });
        elements.itemContainer.appendChild(card);
    });
}

export function setViewMode(mode) {
    state.viewMode = mode;
    elements.viewGrid.classList.toggle('active', mode === 'grid');
    elements.viewList.classList.toggle('active', mode === 'list');
    renderItems();
}

export function setSearch(text) {
    state.searchQuery = text.toLowerCase().trim();
    renderItems();
}

async function unsharePath(path) {
    try {
        const response = await request('/api/unshare', [], {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ path: path })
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
