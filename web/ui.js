// Small pieces every part of the page uses: the element handles, stored settings,
// escaping, toasts and the way sizes and dates are written.

const ELEMENT_IDS = [
    'networkBadge', 'networkIpText', 'qrBtn', 'themeToggle', 'breadcrumbs', 'searchInput',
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
const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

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

export function formatSize(bytes) {
    if (!bytes || bytes <= 0) {
        return '0 B';
    }
    // Sizes from 1024^5 on (and those just below whose logarithm already rounds to 5)
    // stay in the largest unit.
    const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), SIZE_UNITS.length - 1);
    const value = parseFloat((bytes / Math.pow(1024, index)).toFixed(1));
    return value + ' ' + SIZE_UNITS[index];
}

export function formatDate(text) {
    const date = new Date(text);
    return isNaN(date.getTime()) ? '' : date.toLocaleDateString();
}

// The extension of a file name, lower-cased and without its dot; empty for a name without
// one, one whose only dot comes first, and one that ends in a dot.
// How the preview shows a file, by its extension; anything else is read as text. The
// browser has the last word: what it cannot decode shows the download instead.
const PREVIEW_KINDS = {
    png: 'image', jpg: 'image', jpeg: 'image', jfif: 'image', gif: 'image', webp: 'image',
    svg: 'image', bmp: 'image', avif: 'image', ico: 'image',
    mp4: 'video', m4v: 'video', mov: 'video', webm: 'video', ogv: 'video',
    mp3: 'audio', wav: 'audio', ogg: 'audio', oga: 'audio', opus: 'audio', m4a: 'audio',
    flac: 'audio', aac: 'audio',
    pdf: 'pdf'
};

export function previewKind(name) {
    return PREVIEW_KINDS[extensionOf(name)] || 'text';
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
