// Small pieces every part of the page uses: the element handles, stored settings,
// escaping, toasts, file types, and (from the language's module) the way sizes and dates
// are written.

import { FILE_TYPES } from './filetypes.js';
export { formatDate, formatSize } from './i18n.js';

const ELEMENT_IDS = [
    'networkBadge', 'networkIpText', 'qrBtn', 'themeToggle', 'breadcrumbs', 'searchInput',
    'searchDeepBtn', 'searchStatus',
    'viewGrid', 'viewList', 'sortSelect', 'uploadBtn', 'uploadInput', 'uploadFolderBtn',
    'uploadFolderInput', 'uploadProgress', 'selectionBar', 'selectionCount', 'selectionDownload',
    'selectionAll', 'selectionClear',
    'previewPrev', 'previewNext', 'dropZone', 'itemContainer', 'loadingState', 'emptyState',
    'previewModal',
    'previewTitle', 'previewCounter', 'previewOriginalBtn', 'previewSlideshowBtn',
    'previewDownloadBtn', 'closePreviewBtn', 'previewBody', 'qrModal',
    'qrImage', 'qrUrlBox', 'qrLocalUrl', 'qrLocalUrlText', 'closeQrBtn', 'pinModal', 'pinForm', 'pinInput', 'pinError',
    'toastContainer'
];

export const elements = {};
ELEMENT_IDS.forEach(function (id) {
    elements[id] = document.getElementById(id);
});

const TOAST_MS = 3500;

export function readStored(key) {
    try {
        return window.localStorage.getItem(key) || '';
    } catch (err) {
        return '';
    }
}

export function writeStored(key, value) {
    try {
        window.localStorage.setItem(key, value);
    } catch (err) {
        // Storage can be switched off; the value then lasts until the page is left.
    }
}

export function escapeHtml(text) {
    if (text === undefined || text === null) {
        return '';
    }
    return String(text)
        .replace(/&/g, '&amp;')
        .replace(/</g, '&lt;')
        .replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;');
}

export function showToast(message, kind) {
    const toast = document.createElement('div');
    toast.className = kind === 'error' ? 'toast toast-error' : 'toast';
    toast.textContent = message;
    elements.toastContainer.appendChild(toast);
    setTimeout(function () {
        toast.remove();
    }, TOAST_MS);
}

// The extension of a file name, lower-cased and without its dot; empty for a name without
// one, one whose only dot comes first, and one that ends in a dot.
// What the program knows of a file's type by its extension (generated from the server's
// table), or null.
export function fileType(name) {
    return Object.hasOwn(FILE_TYPES, extensionOf(name)) ? FILE_TYPES[extensionOf(name)] : null;
}

// How the preview shows a file: in the browser's own element where it can; as the
// server's rendition where only the server reads it (a HEIC photo, a camera's raw file);
// anything else is read as text. The browser has the last word: what it cannot decode
// shows the download instead.
export function previewKind(name) {
    const type = fileType(name);
    if (type && type.preview) {
        return type.preview;
    }
    return type && type.thumbnail ? 'rendition' : 'text';
}

// Whether the server makes thumbnails of the file; anything it cannot decode keeps its
// icon.
export function hasThumbnail(name) {
    const type = fileType(name);
    return Boolean(type && type.thumbnail);
}

// Whether the file's card takes the media tint: pictures, sound, video and PDF.
export function isMedia(name) {
    const type = fileType(name);
    return Boolean(type && (['image', 'video', 'audio'].includes(type.kind) ||
        type.preview === 'pdf'));
}

export function extensionOf(name) {
    const text = String(name || '');
    const dot = text.lastIndexOf('.');
    if (dot <= 0 || dot === text.length - 1) {
        return '';
    }
    return text.slice(dot + 1).toLowerCase();
}

const SVG_OPEN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"';

export const GLYPHS = {
    folder: SVG_OPEN + ' width="24" height="24"><path d="M22 19a2 2 0 0 1-2 2H4a2 2 0 0 ' +
        '1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z"/></svg>',
    file: SVG_OPEN + ' width="24" height="24"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 ' +
        '2 2h12a2 2 0 0 0 2-2V8z"/><polyline points="14 2 14 8 20 8"/></svg>',
    download: SVG_OPEN + ' width="14" height="14"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 ' +
        '0 1-2-2v-4"/><polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" ' +
        'y2="3"/></svg>'
};

export function removeStored(key) {
    try {
        window.localStorage.removeItem(key);
    } catch (err) {
        // Nothing was stored, then.
    }
}
