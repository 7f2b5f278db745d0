// The preview dialog: images, video, audio and PDF in their own elements, pictures only
// the server reads (HEIC, camera raw) as its screen-sized JPEG copy, anything else as
// text, of which at most the first 1 MiB is fetched.

import { apiURL, placeParams, request } from './api.js';
import { hideModal, isOpen, showModal } from './dialogs.js';
import { bindGestures } from './gestures.js';
import { formatNumber, t } from './i18n.js';
import { currentPlace, fileEntry, shownFiles, thumbnailURL } from './listing.js';
import { placeFromURL, recordPlace } from './router.js';
import { state } from './state.js';
import { elements, escapeHtml, extensionOf, formatSize, previewKind } from './ui.js';

// The text preview fetches at most this much, so that a huge log or a binary file
// cannot freeze the page.
const TEXT_PREVIEW_LIMIT = 1024 * 1024;

// Counts previews, so that a slow text reply cannot fill a newer preview.
let previewSerial = 0;

// The file on show, and whether opening it added a history entry (closing goes Back).
let showing = null;
let pushedEntry = false;

// A picture up to this size is shown as it is; a larger one as a copy the size of the
// screen, with the original a tap away.
const ORIGINAL_UP_TO = 256 * 1024;

// The long edges the viewer asks for: screens of about one size share a cached copy.
const SCREEN_SIZES = [512, 1024, 1600, 2048, 2560, 3200, 4096];

// How long the slideshow shows each picture.
const SLIDE_MS = 4000;

let gestures = null;
let slideTimer = 0;

// Screen-sized pictures being fetched or held, by address: only the one on show and its
// neighbours are kept; a picture swiped past stops downloading.
const pictures = new Map();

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
    elements.previewBody.innerHTML = `<p>${escapeHtml(t('preview.loading'))}</p>`;
    elements.previewOriginalBtn.classList.add('hidden');
    const previewURL = apiURL('/api/preview', params, true);
    const kind = previewKind(name);
    const picture = isPicture(name);
    elements.previewBody.classList.toggle('picture-stage', picture);
    showModal(elements.previewModal, closePreview);

    const source = escapeHtml(previewURL);
    if (picture) {
        showPicture(shareId, subpath || '', name, kind === 'image' ? previewURL : '', serial);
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
            if (serial === previewSerial && !media.classList.contains('placeholder')) {
                showNoPreview(0);
            }
        });
    }
    gestures.zoom(picture ? media : null);
    if (slideTimer) {
        scheduleSlide();
    }
}

// The listing's record of a file of the folder on screen, if it has one.
function entryAt(shareId, subpath) {
    if (shareId !== state.currentShareId) {
        return null;
    }
    return fileEntry(subpath);
}

// Whether the viewer shows the file as a picture: the browser's own, or the server's copy
// of one the browser cannot read.
function isPicture(name) {
    return ['image', 'rendition'].includes(previewKind(name));
}

// The address of a screen-sized copy of the entry's picture; empty when the original
// itself is as quick (small, or a copy would lose its animation) or the server cannot
// make one. The copy is all there is of a picture the browser cannot read.
function screenPictureURL(shareId, entry) {
    if (!entry) {
        return '';
    }
    const copyOnly = previewKind(entry.name) === 'rendition';
    if (!copyOnly && (Number(entry.size) <= ORIGINAL_UP_TO || extensionOf(entry.name) === 'gif')) {
        return '';
    }
    const needed = Math.max(window.screen.width, window.screen.height) *
        (window.devicePixelRatio || 1);
    const size = SCREEN_SIZES.find(function (step) {
        return step >= needed;
    }) || SCREEN_SIZES[SCREEN_SIZES.length - 1];
    return thumbnailURL(shareId, entry, size);
}

// Starts fetching a picture, or finds the fetch under way; resolves to an object URL.
function fetchPicture(url) {
    let held = pictures.get(url);
    if (!held) {
        const controller = new AbortController();
        held = { controller: controller, objectURL: '' };
        held.promise = fetch(url, { signal: controller.signal }).then(function (response) {
            if (!response.ok) {
                throw new Error('status ' + response.status);
            }
            return response.blob();
        }).then(function (blob) {
            held.objectURL = URL.createObjectURL(blob);
            return held.objectURL;
        });
        held.promise.catch(function () {});
        pictures.set(url, held);
    }
    return held.promise;
}

// Stops and forgets every picture but those at `urls`.
function keepPictures(urls) {
    pictures.forEach(function (held, url) {
        if (!urls.includes(url)) {
            held.controller.abort();
            if (held.objectURL) {
                URL.revokeObjectURL(held.objectURL);
            }
            pictures.delete(url);
        }
    });
}

// A picture: the original when it is small; otherwise the card's thumbnail at once (the
// browser holds it already), replaced by a screen-sized copy when that has arrived, with
// the neighbours' copies fetched meanwhile.
function showPicture(shareId, subpath, name, originalURL, serial) {
    const entry = entryAt(shareId, subpath);
    const screenURL = screenPictureURL(shareId, entry);
    const image = document.createElement('img');
    image.alt = name;
    elements.previewBody.textContent = '';
    elements.previewBody.appendChild(image);
    const around = neighbours();
    const wanted = [screenURL].concat([around.previous, around.next].map(function (item) {
        return item && isPicture(item.name) ?
            screenPictureURL(shareId, item) : '';
    })).filter(Boolean);
    keepPictures(wanted);
    if (!screenURL) {
        image.src = originalURL || thumbnailURL(shareId, { name: name, path: subpath }, 4096);
        return;
    }
    image.src = thumbnailURL(shareId, entry);
    image.classList.add('placeholder');
    fetchPicture(screenURL).then(function (objectURL) {
        if (serial === previewSerial) {
            image.src = objectURL;
            image.classList.remove('placeholder');
        }
    }, function () {
        // No copy to be had (a picture the server cannot read): the original, if the
        // browser can show it.
        if (serial === previewSerial) {
            if (originalURL) {
                image.src = originalURL;
            } else {
                showNoPreview(0);
            }
        }
    });
    wanted.slice(1).forEach(fetchPicture);
    if (!originalURL) {
        return;
    }
    elements.previewOriginalBtn.classList.remove('hidden');
    elements.previewOriginalBtn.onclick = function () {
        elements.previewOriginalBtn.classList.add('hidden');
        image.classList.remove('placeholder');
        image.src = originalURL;
    };
}

function setSlideshow(on) {
    clearTimeout(slideTimer);
    slideTimer = 0;
    elements.previewSlideshowBtn.setAttribute('aria-pressed', String(on));
    if (on) {
        scheduleSlide();
    }
}

function scheduleSlide() {
    clearTimeout(slideTimer);
    slideTimer = setTimeout(function () {
        const next = nextPicture();
        if (next && isOpen(elements.previewModal)) {
            openPreview(state.currentShareId, next.path, next.name, 'replace');
        } else {
            setSlideshow(false);
        }
    }, SLIDE_MS);
}

// The next picture after the file on show, for the slideshow.
function nextPicture() {
    const files = shownFiles();
    const index = showing ? files.findIndex(function (item) {
        return item.path === showing.subpath;
    }) : -1;
    if (index < 0) {
        return null;
    }
    return files.slice(index + 1).find(function (item) {
        return isPicture(item.name);
    }) || null;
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
                const limit = formatSize(TEXT_PREVIEW_LIMIT);
                note = total > TEXT_PREVIEW_LIMIT ?
                    t('preview.cutOf', { limit: limit, total: formatSize(total) }) :
                    t('preview.cut', { limit: limit });
            }
        }
    } catch (err) {
        if (serial === previewSerial) {
            elements.previewBody.innerHTML = `<p>${escapeHtml(t('preview.textFailed'))}</p>`;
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
        `<p class="no-preview-title">${escapeHtml(t('preview.none'))}</p>` +
        `<p>${escapeHtml(size ? formatSize(size) : '')}</p>` +
        `<a class="btn-primary-lg" href="${escapeHtml(download)}" ` +
            `download>${escapeHtml(t('common.download'))}</a></div>`;
}

// The files of the folder on screen around the one shown.
function neighbours() {
    const none = { previous: null, next: null, files: [], index: -1 };
    if (!showing || showing.shareId !== state.currentShareId) {
        return none;
    }
    const files = shownFiles();
    const index = files.findIndex(function (item) {
        return item.path === showing.subpath;
    });
    if (index < 0) {
        return none;
    }
    return { previous: files[index - 1] || null, next: files[index + 1] || null, files: files,
        index: index };
}

// The arrows, the "n / N" counter and the slideshow's switch, for the file on show.
function updateNavigation() {
    const around = neighbours();
    elements.previewPrev.classList.toggle('hidden', !around.previous);
    elements.previewNext.classList.toggle('hidden', !around.next);
    const files = around.files;
    elements.previewCounter.classList.toggle('hidden', files.length < 2);
    elements.previewCounter.textContent = t('preview.counter',
        { index: formatNumber(around.index + 1), total: formatNumber(files.length) });
    const pictures = files.filter(function (item) {
        return isPicture(item.name);
    }).length;
    elements.previewSlideshowBtn.classList.toggle('hidden', pictures < 2);
}

// Steps by hand: the slideshow, if on, stops.
export function step(offset) {
    setSlideshow(false);
    const around = neighbours();
    const target = offset < 0 ? around.previous : around.next;
    if (target && isOpen(elements.previewModal)) {
        openPreview(state.currentShareId, target.path, target.name, 'replace');
    }
}

export function closePreview() {
    stopPlayback();
    hideModal(elements.previewModal);
    leavePreview();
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
    leavePreview();
    pushedEntry = false;
}

function leavePreview() {
    showing = null;
    setSlideshow(false);
    keepPictures([]);
    gestures.zoom(null);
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
        // Right to left, the next file lies to the left.
        const forward = document.documentElement.dir === 'rtl' ? 'ArrowLeft' : 'ArrowRight';
        if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
            step(event.key === forward ? 1 : -1);
        }
    });
    elements.previewSlideshowBtn.addEventListener('click', function () {
        setSlideshow(!slideTimer);
    });
    gestures = bindGestures(elements.previewBody, { step: step, close: closePreview });
}
