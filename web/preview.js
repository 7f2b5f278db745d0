// The preview dialog: images, video, audio and PDF in their own elements, pictures only
// the server reads (HEIC, camera raw) as its JPEG rendition, anything else as text, of
// which at most the first 1 MiB is fetched.

import { apiURL, placeParams, request } from './api.js';
import { hideModal, isOpen, showModal } from './dialogs.js';
import { currentPlace, shownFiles } from './listing.js';
import { placeFromURL, recordPlace } from './router.js';
import { state } from './state.js';
import { elements, escapeHtml, formatSize, previewKind } from './ui.js';

// A horizontal swipe of at least this many CSS pixels moves to the next or previous file.
const SWIPE_PX = 50;

// The text preview fetches at most this much, so that a huge log or a binary file
// cannot freeze the page.
const TEXT_PREVIEW_LIMIT = 1024 * 1024;

// The long edge of the server's rendition of a picture the browser cannot show: the
// largest the thumbnail route makes.
const RENDITION_SIZE = 1024;

// Counts previews, so that a slow text reply cannot fill a newer preview.
let previewSerial = 0;

// The file on show, and whether opening it added a history entry (closing goes Back).
let showing = null;
let pushedEntry = false;

// how: 'push' adds a history entry for the preview, 'replace' rewrites the current one,
// 'none' leaves history alone.
export function openPreview(shareId, subpath, name, how) {
    showing = { shareId: shareId, subpath: subpath || '' };
    // A file inside the folder on screen has an address; a shared file opened from the
    // list of shares has none of its own.
    if ((how === 'push' || how === 'replace') && shareId === state.currentShareId) {
        recordPlace(Object.assign(currentPlace(), { file: subpath || '' }), how === 'replace');
        pushedEntry = pushedEntry || how === 'push';
    }
    updateNavigation();
    previewSerial += 1;
    const serial = previewSerial;
    stopPlayback();
    elements.previewTitle.textContent = name;
    const params = placeParams(shareId, subpath || '');
    elements.previewDownloadBtn.href = apiURL('/api/download', params, true);
    elements.previewBody.innerHTML = '<p>Loading preview...</p>';
    const previewURL = apiURL('/api/preview', params, true);
    const kind = previewKind(name);
    showModal(elements.previewModal, closePreview);

    const source = escapeHtml(previewURL);
    if (kind === 'image' || kind === 'rendition') {
        const picture = kind === 'image' ? source : escapeHtml(apiURL('/api/thumbnail',
            params.concat([['size', String(RENDITION_SIZE)]]), true));
        elements.previewBody.innerHTML = `<img src="${picture}" alt="${escapeHtml(name)}">`;
    } else if (kind === 'video') {
        elements.previewBody.innerHTML = `<video src="${source}" controls autoplay></video>`;
    } else if (kind === 'audio') {
        elements.previewBody.innerHTML = `<audio src="${source}" controls autoplay></audio>`;
    } else if (kind === 'pdf') {
        elements.previewBody.innerHTML =
            `<iframe src="${source}" title="${escapeHtml(name)}"></iframe>`;
    } else {
        loadTextPreview(params, serial);
    }
    const media = elements.previewBody.querySelector('img, video, audio');
    if (media) {
        // A format or codec this browser cannot decode: the download instead.
        media.addEventListener('error', function () {
            if (serial === previewSerial) {
                showNoPreview(0);
            }
        });
    }
}

async function loadTextPreview(params, serial) {
    let text;
    let note = '';
    try {
        const response = await request('/api/preview', params,
            { headers: { Range: 'bytes=0-' + (TEXT_PREVIEW_LIMIT - 1) } }, { pinInURL: true });
        if (response.status === 416) {
            // An empty file has no first byte to send.
            text = '';
        } else {
            const result = await readTextLimited(response, TEXT_PREVIEW_LIMIT);
            text = result.text;
            const range = /\/(\d+)\s*$/.exec(response.headers.get('Content-Range') || '');
            const total = range ? Number(range[1]) :
                Number(response.headers.get('Content-Length')) || 0;
            if (response.ok && result.binary) {
                if (serial === previewSerial) {
                    showNoPreview(total);
                }
                return;
            }
            if (result.cut || total > TEXT_PREVIEW_LIMIT) {
                note = total > TEXT_PREVIEW_LIMIT ?
                    `Showing the first 1 MB of ${formatSize(total)}. ` +
                        'Download the file to see the rest.' :
                    'Showing the first 1 MB. Download the file to see the rest.';
            }
        }
    } catch (err) {
        if (serial === previewSerial) {
            elements.previewBody.innerHTML = '<p>Unable to preview text content.</p>';
        }
        return;
    }
    if (serial !== previewSerial) {
        return;
    }
    elements.previewBody.innerHTML =
        (note ? `<p class="preview-note">${escapeHtml(note)}</p>` : '') +
        `<pre>${escapeHtml(text)}</pre>`;
}

// Reads at most limit bytes of the body as UTF-8; a server that ignores the Range
// header is cut off here instead.
async function readTextLimited(response, limit) {
    if (!response.body || typeof response.body.getReader !== 'function') {
        const whole = await response.text();
        return { text: whole, cut: false };
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let received = 0;
    let text = '';
    for (;;) {
        const chunk = await reader.read();
        if (chunk.done) {
            text += decoder.decode();
            return { text: text, cut: false, binary: false };
        }
        // A NUL byte in the first chunk means the file is not text.
        if (received === 0 && chunk.value.includes(0)) {
            reader.cancel().catch(function () {});
            return { text: '', cut: true, binary: true };
        }
        const room = limit - received;
        if (chunk.value.length > room) {
            text += decoder.decode(chunk.value.subarray(0, room), { stream: true });
            reader.cancel().catch(function () {});
            return { text: text, cut: true, binary: false };
        }
        received += chunk.value.length;
        text += decoder.decode(chunk.value, { stream: true });
    }
}

function stopPlayback() {
    elements.previewBody.querySelectorAll('video, audio').forEach(function (media) {
        media.pause();
    });
}

// A file the browser cannot show: its size and a way to download it.
function showNoPreview(size) {
    const download = elements.previewDownloadBtn.getAttribute('href');
    elements.previewBody.innerHTML = '<div class="no-preview">' +
        '<p class="no-preview-title">No preview</p>' +
        `<p>${escapeHtml(size ? formatSize(size) : '')}</p>` +
        `<a class="btn-primary-lg" href="${escapeHtml(download)}" ` +
            'download>Download</a></div>';
}

// The files of the folder on screen around the one shown.
function neighbours() {
    if (!showing || showing.shareId !== state.currentShareId) {
        return { previous: null, next: null };
    }
    const files = shownFiles();
    const index = files.findIndex(function (item) {
        return item.path === showing.subpath;
    });
    if (index < 0) {
        return { previous: null, next: null };
    }
    return { previous: files[index - 1] || null, next: files[index + 1] || null };
}

function updateNavigation() {
    const around = neighbours();
    elements.previewPrev.classList.toggle('hidden', !around.previous);
    elements.previewNext.classList.toggle('hidden', !around.next);
}

export function step(offset) {
    const around = neighbours();
    const target = offset < 0 ? around.previous : around.next;
    if (target && isOpen(elements.previewModal)) {
        openPreview(state.currentShareId, target.path, target.name, 'replace');
    }
}

export function closePreview() {
    stopPlayback();
    hideModal(elements.previewModal);
    showing = null;
    if (placeFromURL().file !== null) {
        if (pushedEntry) {
            window.history.back();
        } else {
            recordPlace(currentPlace(), true);
        }
    }
    pushedEntry = false;
}

// Back or Forward reached a place without a preview: close it without touching history.
export function dismissPreview() {
    stopPlayback();
    hideModal(elements.previewModal);
    showing = null;
    pushedEntry = false;
}

export function previewShowing() {
    return showing;
}

export function bindPreview() {
    elements.previewPrev.addEventListener('click', function () {
        step(-1);
    });
    elements.previewNext.addEventListener('click', function () {
        step(1);
    });
    elements.previewModal.addEventListener('keydown', function (event) {
        const target = event.target;
        if (target && (target.tagName === 'VIDEO' || target.tagName === 'AUDIO')) {
            return;
        }
        if (event.key === 'ArrowLeft') {
            step(-1);
        } else if (event.key === 'ArrowRight') {
            step(1);
        }
    });
    let start = null;
    elements.previewBody.addEventListener('touchstart', function (event) {
        start = event.touches.length === 1 ?
            { x: event.touches[0].clientX, y: event.touches[0].clientY } : null;
    }, { passive: true });
    elements.previewBody.addEventListener('touchend', function (event) {
        if (!start || event.changedTouches.length !== 1) {
            return;
        }
        const dx = event.changedTouches[0].clientX - start.x;
        const dy = event.changedTouches[0].clientY - start.y;
        start = null;
        if (Math.abs(dx) >= SWIPE_PX && Math.abs(dx) > 2 * Math.abs(dy)) {
            step(dx < 0 ? 1 : -1);
        }
    });
}
